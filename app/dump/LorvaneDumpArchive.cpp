#include "app/dump/LorvaneDumpArchive.h"

#include <zip.h>

#include <cstring>
#include <memory>

#include "mediainfo/moxStream.h"

namespace {

// No sample is longer than a tag can be: a header and the largest syncsafe body.
constexpr zip_uint64_t kEntryMost = 10 + 0x0FFFFFFF;

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The entry's bytes, up to kEntryMost; false with why when they cannot be read.
bool ReadEntry(zip_t* za, zip_uint64_t index, std::vector<uint8_t>& bytes, std::string& why) {
  zip_stat_t st;
  zip_stat_init(&st);
  const std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
  if (zip_stat_index(za, index, 0, &st) != 0 || !file) {
    why = std::string("cannot read the entry: ") + zip_strerror(za);
    return false;
  }
  // Grown as the bytes come, so a size the directory overstates costs nothing up front.
  bytes.resize(static_cast<size_t>((st.valid & ZIP_STAT_SIZE) ? std::min<zip_uint64_t>(st.size, 1 << 20) : 0));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() >= kEntryMost) break;
      bytes.resize(std::min<size_t>(kEntryMost, bytes.size() * 2 + 4096));
    }
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      why = std::string("cannot read the entry: ") + zip_file_strerror(file.get());
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return true;
}

// The first line of the entry's comment: the path of the file its sample came from.
std::optional<std::string> OriginOf(zip_t* za, zip_uint64_t index) {
  zip_uint32_t length = 0;
  const char* comment = zip_file_get_comment(za, index, &length, ZIP_FL_ENC_GUESS);
  if (!comment || length == 0) return std::nullopt;
  const std::string text(comment, length);
  return text.substr(0, text.find('\n'));
}

TDumpTag ExamineEntry(zip_t* za, zip_uint64_t index, const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  TDumpTag tag;
  if (ReadEntry(za, index, bytes, why)) {
    TmoxMemoryStream stream(bytes.data(), bytes.size());
    tag = ExamineStream(stream, path);
  } else {
    tag.File = path;
    tag.Error = why;
  }
  tag.InArchive = true;
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  if (name) tag.Entry = name;
  tag.Origin = OriginOf(za, index);
  return tag;
}

}  // namespace

bool IsZipArchive(const std::string& path) {
  try {
    TmoxFileStream stream(path);
    uint8_t head[4];
    if (stream.Read(head, 4) != 4) return false;
    return head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
  } catch (const EmoxError&) {
    return false;
  }
}

bool ExamineArchive(const std::string& path, const std::function<void(const TDumpTag&)>& take, std::string& why) {
  int code = 0;
  const std::unique_ptr<zip_t, ZipCloser> za(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    why = std::string("cannot read the ZIP archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) take(ExamineEntry(za.get(), static_cast<zip_uint64_t>(i), path));
  return true;
}
