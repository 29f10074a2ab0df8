// Storing samples costs time linear in their total size: the cost per sample stays flat as
// the archive grows from a few thousand samples to 20,000 of 50 KB or 2,000 of 500 KB. The
// one-commit-per-sample run shows the quadratic cost the batched commits avoid.
// BM_StoreManySmallSamples stores as many samples as a large music collection gives, at most
// 10,000 a second (a scan finds them no faster), under bare names that repeat as track names do,
// with the default commit policy, and reports the process's peak memory (run it alone, with
// --benchmark_filter, for that peak to be its own); the target is at most 32 MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/archive/LorvaneArchive.h"

namespace {

// A tag of about `size` bytes as taggers write them: a few text frames, then cover art that
// does not compress.
std::vector<uint8_t> MakeSample(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes;
  const std::string text = "TIT2 A title of some length TPE1 An artist TALB An album COMM a comment ";
  while (bytes.size() < size / 20) bytes.insert(bytes.end(), text.begin(), text.end());
  while (bytes.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<uint8_t>(seed >> 24));
  }
  return bytes;
}

class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// Stores range(1) samples of range(0) bytes in a new archive and closes it.
void StoreSamples(benchmark::State& state, bool commitEach) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int64_t count = state.range(1);
  std::vector<std::vector<uint8_t>> samples;
  for (uint32_t i = 0; i < 8; ++i) samples.push_back(MakeSample(size, i));
  int64_t stored = 0;
  for (auto _ : state) {
    ScratchDir dir;
    TSampleArchive archive(dir.Path() + "/ID3.0.zip");
    for (int64_t i = 0; i < count; ++i) {
      const std::vector<uint8_t>& sample = samples[static_cast<size_t>(i) % samples.size()];
      TmoxMemoryStream stream(sample.data(), sample.size());
      archive.Add(stream, static_cast<int64_t>(sample.size()),
                  TSample{"/music/" + std::to_string(i) + ".mp3", {u"ZZZZ"}});
      if (commitEach) archive.Flush();
    }
    archive.Close();
    stored = archive.Stored();
  }
  if (stored != count) state.SkipWithError("not every sample was stored");
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(size));
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StoreSamples(benchmark::State& state) { StoreSamples(state, false); }

// Stores range(0) samples of 1 to 3 KB with the default commit policy; checks the archive with
// unzip and Python's zipfile.
void BM_StoreManySmallSamples(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::vector<std::vector<uint8_t>> samples;
  for (uint32_t i = 0; i < 16; ++i) samples.push_back(MakeSample(1024 + i * 128, i));
  int64_t stored = 0, bytes = 0;
  bool readable = false;
  for (auto _ : state) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/ID3.0.zip";
    TSampleArchive archive(path, {}, TCommitPolicy{}, {}, "/music/");
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < count; ++i) {
      if (i % 1000 == 0) std::this_thread::sleep_until(start + std::chrono::microseconds(100 * i));
      const std::vector<uint8_t>& sample = samples[static_cast<size_t>(i) % samples.size()];
      TmoxMemoryStream stream(sample.data(), sample.size());
      archive.Add(stream, static_cast<int64_t>(sample.size()),
                  TSample{"/music/" + std::to_string(i) + "/" + std::to_string(i % 20000) + ".mp3", {u"ZZZZ"}});
      bytes += static_cast<int64_t>(sample.size());
    }
    archive.Close();
    stored = archive.Stored();
    state.PauseTiming();
    readable = std::system(("unzip -tqq '" + path +
                            "' && python3 -c 'import sys, zipfile; "
                            "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" +
                            path + "'")
                               .c_str()) == 0;
    state.ResumeTiming();
  }
  if (stored != count) state.SkipWithError("not every sample was stored");
  if (!readable) state.SkipWithError("unzip or Python's zipfile refused the archive");
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(bytes);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
void BM_StoreSamplesCommitEach(benchmark::State& state) { StoreSamples(state, true); }

}  // namespace

BENCHMARK(BM_StoreSamples)
    ->ArgsProduct({{50 << 10}, {2500, 5000, 10000, 20000}})
    ->ArgsProduct({{500 << 10}, {250, 500, 1000, 2000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreManySmallSamples)->Arg(230000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSamplesCommitEach)
    ->ArgsProduct({{50 << 10}, {100, 200, 400}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
