// The image probe reads only header bytes: probing a 20 MB JPEG costs what a 20 KB one does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imagedim/moxImageDim.h"

namespace {

void Segment(std::vector<uint8_t>& out, uint8_t marker, size_t payload, uint8_t fill) {
  const size_t length = payload + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), payload, fill);
}

// A baseline JPEG of about `size` bytes: the usual segments, an Exif block that grows with the
// image up to the largest a segment can hold, a 640x480 frame header and entropy-coded data.
std::vector<uint8_t> MakeJpeg(size_t size) {
  std::vector<uint8_t> out{0xFF, 0xD8};
  Segment(out, 0xE0, 14, 0x4A);
  Segment(out, 0xE1, std::min<size_t>(size / 4, 0xFFFD), 0x45);
  Segment(out, 0xDB, 65, 0x01);
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 8, 0x01, 0xE0, 0x02, 0x80, 3});
  out.insert(out.end(), 9, 0x11);
  Segment(out, 0xC4, 29, 0x02);
  Segment(out, 0xDA, 10, 0x03);
  if (out.size() + 2 < size) out.resize(size - 2, 0x5A);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

void BM_ProbeJpeg(benchmark::State& state) {
  const std::vector<uint8_t> image = MakeJpeg(static_cast<size_t>(state.range(0)));
  TmoxMemoryStream stream(image.data(), image.size());
  TmoxImageDim dim;
  for (auto _ : state) {
    GetImageDim(stream, dim);
    benchmark::DoNotOptimize(dim.Width);
  }
  if (dim.Width != 640 || dim.Height != 480) state.SkipWithError("probe did not find 640x480");
  state.counters["image_bytes"] = static_cast<double>(image.size());
}

}  // namespace

BENCHMARK(BM_ProbeJpeg)->Arg(20 << 10)->Arg(20 << 20);
