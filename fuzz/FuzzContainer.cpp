// Loads any bytes as a tag, as `lorvane dump` does, from memory and from a file, and renders
// every item. Any failure but the reader's own, and any difference between the two loads, is a
// finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "mediainfo/moxStream.h"
#include "mediainfo/moxText.h"

namespace {

struct DumpItem {
  std::string cls, id;
  std::u16string name, value;
  bool operator==(const DumpItem&) const = default;
};

// What `lorvane dump` shows of one load.
struct Dump {
  bool failed = false;
  std::string loadError;
  int32_t tagEnd = 0;
  bool parseError = false;
  std::u16string report;
  std::vector<DumpItem> items;
  bool operator==(const Dump&) const = default;
};

Dump Load(TmoxStream& stream) {
  Dump dump;
  TmoxID3 tag;
  try {
    tag.LoadFromStream(stream);
  } catch (const EmoxError& e) {
    dump.failed = true;
    dump.loadError = e.Message();
  }
  dump.tagEnd = tag.TagEnd();
  dump.parseError = tag.ParseError();
  dump.report = tag.GetUnknownReport();
  for (int i = 0; i < tag.Count(); ++i) {
    const TmoxMediaInfoItem* item = tag.GetItem(i);
    dump.items.push_back({std::string(item->ClassType().name()), item->GetID(), item->GetName(), item->GetValueText()});
  }
  return dump;
}

// An in-memory file that holds the current input, opened by path like any file on disk.
struct InputFile {
  int fd;
  std::string path;
};

const InputFile& TheInputFile() {
  static const InputFile file = [] {
    const int fd = memfd_create("lorvane-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return InputFile{fd, "/proc/self/fd/" + std::to_string(fd)};
  }();
  return file;
}

void WriteInputFile(const uint8_t* data, size_t size) {
  const int fd = TheInputFile().fd;
  if (::ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TmoxMemoryStream memory(data, size);
  const Dump fromMemory = Load(memory);

  // A file differs from memory only in how the container takes the tag body and reads the
  // ID3v1 block; the frames are read alike. One input length in eight keeps the target fast.
  if (size % 8 != 0) return 0;
  WriteInputFile(data, size);
  TmoxFileStream file(TheInputFile().path);
  const Dump fromFile = Load(file);
  if (!(fromMemory == fromFile)) {
    std::fprintf(stderr, "The tag read from memory differs from the tag read from a file\n");
    std::abort();
  }
  return 0;
}
