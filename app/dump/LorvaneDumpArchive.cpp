#include "app/dump/LorvaneDumpArchive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "app/dump/LorvaneDumpLocalEntries.h"
#include "mediainfo/moxStream.h"

namespace {

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The entry's bytes, up to kDumpEntryMost; false with why when they cannot be read.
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
      if (bytes.size() >= kDumpEntryMost) break;
      bytes.resize(std::min<size_t>(kDumpEntryMost, bytes.size() * 2 + 4096));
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

// What an entry's comment says of its sample: lines of the path of the file it came from, the
// report, and for a tag beyond the start of its file where it stood.
struct TEntryComment {
  std::optional<std::string> Origin;  // nullopt without comment
  std::string Where;                  // empty for the tag at the start
  int64_t Offset = 0;                 // the offset Where names
};

// The offset a place "… at offset N" names; nullopt for other text.
std::optional<int64_t> OffsetNamedIn(const std::string& where) {
  const std::string at = " at offset ";
  const size_t from = where.rfind(at);
  if (from == std::string::npos) return std::nullopt;
  const std::string digits = where.substr(from + at.size());
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(digits);
}

TEntryComment CommentOf(zip_t* za, zip_uint64_t index) {
  zip_uint32_t length = 0;
  const char* comment = zip_file_get_comment(za, index, &length, ZIP_FL_ENC_GUESS);
  if (!comment || length == 0) return {};
  const std::string text(comment, length);
  TEntryComment result;
  result.Origin = text.substr(0, text.find('\n'));
  const size_t reportEnd = text.find('\n', text.find('\n') + 1);
  if (reportEnd == std::string::npos) return result;
  const std::string where = text.substr(reportEnd + 1);
  if (const std::optional<int64_t> offset = OffsetNamedIn(where)) {
    result.Where = where;
    result.Offset = *offset;
  }
  return result;
}

TDumpTag ExamineEntry(zip_t* za, zip_uint64_t index, const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  TDumpTag tag;
  const TEntryComment comment = CommentOf(za, index);
  if (ReadEntry(za, index, bytes, why)) {
    TmoxMemoryStream stream(bytes.data(), bytes.size());
    tag = comment.Where.empty() ? ExamineStream(stream, path)
                                : ExamineFurtherTag(stream, path, comment.Where, comment.Offset);
  } else {
    tag.File = path;
    tag.Error = why;
    tag.Where = comment.Where;
    tag.Offset = comment.Offset;
  }
  tag.InArchive = true;
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  if (name) tag.Entry = name;
  tag.Origin = comment.Origin;
  return tag;
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Whether the file's last bytes hold an end record, as an archive's end does: its 22 bytes and a
// comment of at most 0xFFFF bytes, known by its signature.
bool HoldsEndRecord(const std::string& path) {
  constexpr int64_t kEndRecordSize = 22;
  try {
    TmoxFileStream file(path);
    const int64_t from = std::max<int64_t>(0, file.Size() - (kEndRecordSize + 0xFFFF));
    const std::vector<uint8_t> tail = BytesAt(file, from, file.Size());
    if (tail.size() < kEndRecordSize) return false;
    const uint8_t signature[] = {'P', 'K', 5, 6};
    // A signature with fewer than 22 bytes from it to the end is a record cut short.
    const auto last = tail.end() - (kEndRecordSize - int64_t(sizeof signature));
    return std::search(tail.begin(), last, std::begin(signature), std::end(signature)) != last;
  } catch (const EmoxError&) {
    return false;
  }
}

// An archive libzip cannot open (code): the entries its local headers hold whole. Without such an
// entry, the file is not an archive.
TArchiveRead ExamineLocalEntries(const std::string& path, int code, const std::function<void(const TDumpTag&)>& take,
                                 std::string& why) {
  const TLocalWalk walk = ReadLocalEntries(path, [&](const TLocalEntry& entry) {
    TmoxMemoryStream stream(entry.Bytes.data(), entry.Bytes.size());
    TDumpTag tag = ExamineStream(stream, path);
    tag.InArchive = true;
    tag.Entry = entry.Name;
    take(tag);
  });
  if (walk.Entries == 0) return TArchiveRead::NotAnArchive;
  const bool endMissing = code == ZIP_ER_NOZIP && !HoldsEndRecord(path);
  why = endMissing ? "the archive's end is missing" : "cannot read the ZIP archive: " + ZipErrorText(code);
  why += "; " + std::to_string(walk.Entries) + (walk.Entries == 1 ? " entry" : " entries") +
         " read from local headers, without comments; " + walk.Stop;
  return TArchiveRead::Failed;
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

TArchiveRead ExamineArchive(const std::string& path, const std::function<void(const TDumpTag&)>& take,
                            std::string& why) {
  int code = 0;
  const std::unique_ptr<zip_t, ZipCloser> za(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!za) return ExamineLocalEntries(path, code, take, why);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) take(ExamineEntry(za.get(), static_cast<zip_uint64_t>(i), path));
  return TArchiveRead::Read;
}
