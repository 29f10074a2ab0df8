// Loads any bytes as a tag, as `lorvane dump` does, from memory and from a file, and renders
// every item as UTF-8. Any failure but the reader's own, any difference between the two loads,
// and a tag found where the class-level test said there is none, is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "id3/moxID3Registry.h"
#include "mediainfo/moxStream.h"
#include "mediainfo/moxText.h"

namespace {

struct DumpItem {
  std::string cls, id, name, value;
  bool operator==(const DumpItem&) const = default;
};

// What `lorvane dump` shows of one load.
struct Dump {
  bool failed = false;
  std::string loadError;
  int32_t tagEnd = 0;
  bool parseError = false;
  std::string report;
  std::vector<DumpItem> items;
  bool operator==(const Dump&) const = default;
};

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The class-level test as `lorvane dump` takes it: a failure of the reader's own type (a
// stream too short for the test) means no tag.
template <class Test>
bool Found(Test test) {
  try {
    return test();
  } catch (const EmoxError&) {
    return false;
  }
}

// `load` reads the tag; `found` is the class-level answer for the same bytes.
template <class LoadTag>
Dump Load(bool found, LoadTag load) {
  Dump dump;
  TmoxID3 tag;
  try {
    load(tag);
  } catch (const EmoxError& e) {
    dump.failed = true;
    dump.loadError = e.Message();
  }
  if (!found && tag.Count() != 0) Fail("A tag was read where the class-level test found none");
  dump.tagEnd = tag.TagEnd();
  dump.parseError = tag.ParseError();
  dump.report = TextToUtf8(tag.GetUnknownReport());
  for (int i = 0; i < tag.Count(); ++i) {
    const TmoxMediaInfoItem* item = tag.GetItem(i);
    dump.items.push_back({std::string(item->ClassType().name()), item->GetID(), TextToUtf8(item->GetName()),
                          TextToUtf8(item->GetValueText())});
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

// Every registered class, registry after registry.
const std::vector<const ID3ItemClass*>& AllRegisteredClasses() {
  static const std::vector<const ID3ItemClass*> all = [] {
    std::vector<const ID3ItemClass*> classes;
    for (int n = 0; n < static_cast<int>(TmoxID3Registry::Count); ++n) {
      const auto& registry = RegisteredClasses(static_cast<TmoxID3Registry>(n));
      classes.insert(classes.end(), registry.begin(), registry.end());
    }
    return classes;
  }();
  return all;
}

// What a frame read on its own shows, and the failure that ended its reading.
struct LoneFrame {
  std::string error, id, name, value;
  bool operator==(const LoneFrame&) const = default;
};

// One frame of class `cls` read on its own, without a container, from the stream's position.
LoneFrame LoadLoneFrame(const ID3ItemClass& cls, TmoxStream& stream) {
  const std::unique_ptr<TmoxMediaInfoItem> frame(cls.create(nullptr));
  std::string error;
  try {
    frame->LoadFromStream(stream);
  } catch (const EmoxError& e) {
    error = e.Message();
  }
  return {error, frame->GetID(), TextToUtf8(frame->GetName()), TextToUtf8(frame->GetValueText())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TmoxMemoryStream memory(data, size);
  const bool found = Found([&] { return TmoxID3Class.CanLoadFromStream(memory); });
  if (memory.Position() != 0) Fail("The class-level test did not restore the stream position");
  const Dump fromMemory = Load(found, [&](TmoxID3& tag) { tag.LoadFromStream(memory); });

  // A file differs from memory only in how the container takes the tag body and reads the
  // ID3v1 block; the frames are read alike. One input length in eight keeps the target fast.
  if (size % 8 != 0) return 0;
  WriteInputFile(data, size);
  const std::string& path = TheInputFile().path;
  if (Found([&] { return TmoxID3Class.CanLoadFromFile(path); }) != found) Fail("The class-level test differs between memory and a file");
  const Dump fromFile = Load(found, [&](TmoxID3& tag) { tag.LoadFromFile(path); });
  if (!(fromMemory == fromFile)) Fail("The tag read from memory differs from the tag read from a file");

  // The bytes after the first two as one frame of the registered class those two pick, with
  // no container: from memory the frame takes a view of its body, from the file a copy.
  if (size < 2) return 0;
  const auto& classes = AllRegisteredClasses();
  const ID3ItemClass& cls = *classes[(data[0] | data[1] << 8) % classes.size()];
  TmoxMemoryStream frameInMemory(data, size);
  frameInMemory.Seek(2);
  TmoxFileStream frameInFile(path);
  frameInFile.Seek(2);
  if (!(LoadLoneFrame(cls, frameInMemory) == LoadLoneFrame(cls, frameInFile)))
    Fail("A frame read from memory differs from the frame read from a file");
  return 0;
}
