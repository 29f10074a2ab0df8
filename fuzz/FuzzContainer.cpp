// Loads any bytes as a tag, as `lorvane dump` does, from memory and from a file, into the
// dump's model of the tag, and renders it as text. Any failure but the reader's own, any difference between the two
// loads (or between the string readers over memory and over a file), and a tag found where the class-level test said
// there is none, is a finding. The search for tags beyond the start (scan --all-tags, and the
// dump's further tags) runs over both as well.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dump/LorvaneDumpModel.h"
#include "app/dump/LorvaneDumpText.h"
#include "fuzz/UserClasses.h"
#include "id3/moxID3.h"
#include "id3/moxID3Encoding.h"
#include "id3/moxID3Locate.h"
#include "id3/moxID3Registry.h"
#include "mediainfo/moxStream.h"
#include "mediainfo/moxText.h"

namespace {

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

// What `lorvane dump` shows of the stream (its model, which both renderers print); `found`
// is the class-level answer for the same bytes.
TDumpTag Examine(bool found, TmoxStream& stream) {
  TDumpTag dump = ExamineStream(stream, "input");
  if (!found && !dump.Items.empty()) Fail("A tag was read where the class-level test found none");
  AddOtherTags(stream, dump);
  // The text renderer lays out whatever the model holds, cut to a narrow terminal too.
  if (DumpText(dump, {true, 0}).empty() || DumpText(dump, {false, 20}).empty()) Fail("The dump rendered nothing");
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

// What the string readers take from a stream: each string and where it ended, any failure,
// the bytes after them, and the further strings of a multi-value frame read over those bytes.
struct StringReads {
  std::vector<std::u16string> strings;
  std::vector<int64_t> ends;
  std::string error;
  std::vector<uint8_t> rest;
  std::vector<std::u16string> further;
  bool operator==(const StringReads&) const = default;
};

StringReads ReadStrings(TmoxStream& stream, uint8_t encoding, int limit) {
  StringReads reads;
  try {
    for (int i = 0; i < 4 && stream.Remaining() > 0; ++i) {
      reads.strings.push_back(ReadEncodedString(stream, encoding, limit));
      reads.ends.push_back(stream.Position());
    }
    const int64_t end = stream.Position();
    AppendRemaining(stream, reads.rest);
    stream.Seek(end);
    reads.further = ReadFurtherStrings(stream, encoding);
  } catch (const EmoxError& e) {
    reads.error = e.Message();
  }
  return reads;
}

// The search for tags beyond the start, as `lorvane scan --all-tags` runs it: each tag lies
// within the input, after its start, once and in order; the search keeps the stream's position;
// each tag reads from its own bytes like any tag.
std::vector<TmoxID3Location> CheckOtherTags(TmoxStream& stream) {
  stream.Seek(stream.Size() / 2);
  const std::vector<TmoxID3Location> found = LocateOtherID3Tags(stream);
  if (stream.Position() != stream.Size() / 2) Fail("The search for further tags did not restore the stream position");
  int64_t last = 0;
  for (const TmoxID3Location& location : found) {
    if (location.Offset <= last || location.Size < 10 || location.Size > stream.Size() - location.Offset)
      Fail("A further tag lies outside the input, before its start or twice");
    last = location.Offset;
    std::vector<uint8_t> bytes(static_cast<size_t>(location.Size));
    stream.Seek(location.Offset);
    stream.ReadBuffer(bytes.data(), bytes.size());
    TmoxMemoryStream tag(bytes.data(), bytes.size());
    Examine(true, tag);
  }
  return found;
}

}  // namespace

// The registries hold a library user's classes too, registered at start-up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterUserClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TmoxMemoryStream memory(data, size);
  const bool found = Found([&] { return TmoxID3Class.CanLoadFromStream(memory); });
  if (memory.Position() != 0) Fail("The class-level test did not restore the stream position");
  const TDumpTag fromMemory = Examine(found, memory);
  const std::vector<TmoxID3Location> otherTags = CheckOtherTags(memory);
  if (fromMemory.OtherTags.size() != otherTags.size()) Fail("The dump shows other further tags than the search finds");

  // A file differs from memory only in how the container takes the tag body and reads the
  // ID3v1 block; the frames are read alike. One input length in eight keeps the target fast.
  if (size % 8 != 0) return 0;
  WriteInputFile(data, size);
  const std::string& path = TheInputFile().path;
  TmoxFileStream otherTagsInFile(TheInputFile().fd);
  if (CheckOtherTags(otherTagsInFile) != otherTags)
    Fail("The further tags found in a file differ from those in memory");
  if (Found([&] { return TmoxID3Class.CanLoadFromFile(path); }) != found)
    Fail("The class-level test differs between memory and a file");
  TmoxFileStream file(path);
  const TDumpTag fromFile = Examine(found, file);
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

  // The same bytes through the string readers, which read a stream without its bytes in memory
  // (the file, by its descriptor) unit by unit: the first two bytes pick the encoding (one
  // unknown) and the limit (-1 to 15).
  const auto encoding = static_cast<uint8_t>(data[0] % 5);
  const int limit = data[1] % 17 - 1;
  TmoxMemoryStream stringsInMemory(data, size);
  stringsInMemory.Seek(2);
  TmoxFileStream stringsInFile(TheInputFile().fd);
  stringsInFile.Seek(2);
  if (!(ReadStrings(stringsInMemory, encoding, limit) == ReadStrings(stringsInFile, encoding, limit)))
    Fail("The string readers read a file otherwise than memory");
  return 0;
}
