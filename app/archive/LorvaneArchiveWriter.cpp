#include "app/archive/LorvaneArchiveWriter.h"

#include <QString>

#include <fcntl.h>
#include <zip.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/archive/LorvaneArchive.h"
#include "app/archive/LorvaneArchiveFile.h"
#include "app/scan/LorvaneFolders.h"
#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

// zlib's default level, named because some ZIP writers take "default" to mean 9.
constexpr zip_uint32_t kDeflateLevel = 6;
// Samples a pass of an appending commit hands to libzip, which holds about 2 KiB for each
// until the pass is written.
constexpr size_t kEntriesAPass = 256;

// Releases a libzip archive that was neither closed nor discarded.
struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using TZip = std::unique_ptr<zip_t, ZipDiscard>;

// A libzip archive over the source make gives (with libzip's error to set), opened with flags;
// nullptr, with the libzip error code and its text set, when either fails.
TZip OpenZip(const std::function<zip_source_t*(zip_error_t*)>& make, int flags, TCommitAttempt& attempt) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = make(&error);
  TZip za(source ? zip_open_from_source(source, flags, &error) : nullptr);
  if (!za) {
    if (source) zip_source_free(source);
    attempt.Code = zip_error_code_zip(&error);
    attempt.Failure = zip_error_strerror(&error);
  }
  zip_error_fini(&error);
  return za;
}

// Writes and releases the archive, or sets the libzip error code and its text.
void CloseZip(TZip& za, TCommitAttempt& attempt) {
  if (zip_close(za.get()) != 0) {
    attempt.Code = zip_error_code_zip(zip_get_error(za.get()));
    attempt.Failure = zip_strerror(za.get());
    return;
  }
  za.release();
}

// The comment of the sample's entry, its path relative to root.
std::string CommentOf(const TSample& sample, const std::string& root) {
  const bool inRoot = !root.empty() && sample.Path.starts_with(root);
  return TSampleArchive::EntryComment(std::string_view(sample.Path).substr(inRoot ? root.size() : 0),
                                      JoinUnknownReport(sample.Report), sample.Where);
}

// The most bytes CommentOf can give for the sample.
int64_t CommentBound(const TSample& sample) {
  // Each UTF-16 unit of the comment takes at most three bytes of UTF-8.
  size_t units = sample.Path.size() + sample.Where.size() + 2;
  for (const std::u16string& item : sample.Report) units += item.size() + 2;
  return static_cast<int64_t>(std::min<size_t>(3 * units, 0xFFFF));
}

// A name key as the name it was numbered from and its number: "SONG (2).MP3" is SONG.MP3's 2;
// any other name is its own base's 1. Only the numbers NumberedName writes (2 and up, without a
// leading zero) count, so that two names never have both base and number alike.
struct TNameParts {
  std::u16string Base;
  uint32_t Number = 1;
};

TNameParts PartsOf(std::u16string key) {
  const size_t dot = key.rfind(u'.');
  const size_t stemEnd = dot == std::u16string::npos || dot == 0 ? key.size() : dot;
  if (stemEnd < 4 || key[stemEnd - 1] != u')') return {std::move(key), 1};
  size_t open = stemEnd - 1;
  while (open > 0 && key[open - 1] >= u'0' && key[open - 1] <= u'9') --open;
  const size_t digits = stemEnd - 1 - open;
  if (digits == 0 || digits > 9 || key[open] == u'0' || open < 2 || key[open - 1] != u'(' || key[open - 2] != u' ')
    return {std::move(key), 1};
  uint32_t number = 0;
  for (size_t i = open; i < stemEnd - 1; ++i) number = number * 10 + static_cast<uint32_t>(key[i] - u'0');
  if (number < 2) return {std::move(key), 1};
  return {key.substr(0, open - 2) + key.substr(stemEnd), number};
}

// Chooses each new entry's name: the bare name, numbered past the names taken. Of the names taken
// it keeps only the numbers, per name they were numbered from, of the names a sample still to
// come could be tried under; of the samples to come, a count per such name. Both are kept by
// hash, so that it holds a few bytes for each name: a hash that only collides gives a number
// past the first free one, never a name taken twice.
class TEntryNames {
public:
  // Counts a sample to come whose bare entry name is name.
  void Expect(const std::string& name) {
    for (const size_t base : BasesTried(name)) ++expected_[base];
  }
  // Notes a name the archive already holds.
  void Taken(std::string_view name) {
    TNameParts parts = PartsOf(EntryNameKey(name));
    const size_t base = Hash(parts.Base);
    if (expected_.count(base)) Insert(taken_[base], parts.Number);
  }
  // The name of the next sample, whose bare entry name is bare, and its number (1 for bare).
  int32_t Choose(const std::string& bare, std::string& name) {
    const std::array<size_t, 2> bases = BasesTried(bare);
    name = bare;
    int32_t n = 1;
    for (;; name = TSampleArchive::NumberedName(bare, ++n)) {
      const TNameParts parts = PartsOf(EntryNameKey(name));
      const auto numbers = taken_.find(Hash(parts.Base));
      if (numbers == taken_.end() ||
          !std::binary_search(numbers->second.begin(), numbers->second.end(), parts.Number)) {
        if (expected_.count(Hash(parts.Base))) Insert(taken_[Hash(parts.Base)], parts.Number);
        break;
      }
    }
    // Numbers of a name no sample to come can be tried under are no longer needed.
    for (const size_t base : bases) {
      const auto expected = expected_.find(base);
      if (expected != expected_.end() && --expected->second == 0) {
        expected_.erase(expected);
        taken_.erase(base);
      }
    }
    return n;
  }

private:
  static size_t Hash(const std::u16string& key) { return std::hash<std::u16string>()(key); }
  // The names a sample with this bare name is tried under: its first try's own base, and the
  // name its numbered tries are numbered from: the bare name itself, or for a name too long to
  // take every number, the bare name cut as NumberedName cuts it for all of them. For most names
  // the two are the same.
  static std::array<size_t, 2> BasesTried(const std::string& bare) {
    const TNameParts first = PartsOf(EntryNameKey(bare));
    const TNameParts numbered = PartsOf(EntryNameKey(TSampleArchive::NumberedName(bare, 2)));
    return {Hash(first.Base), Hash(numbered.Base)};
  }
  static void Insert(std::vector<uint32_t>& numbers, uint32_t number) {
    const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (at == numbers.end() || *at != number) numbers.insert(at, number);
  }

  std::unordered_map<size_t, uint32_t> expected_;
  std::unordered_map<size_t, std::vector<uint32_t>> taken_;
};

// Adds item of batch, its bytes at spool, to the libzip archive; sets its number, or counts it
// failed.
void AddEntry(zip_t* archive, const TSpoolBatch& batch, TSpooledSample& item, const std::string& spool,
              TEntryNames& names, const std::string& root, TCommitAttempt& attempt) {
  // Made only now: libzip holds a copy of every comment of the pass anyway.
  const TSample sample = batch.SampleOf(item);
  const std::string comment = CommentOf(sample, root);
  std::string name;
  const int32_t number = names.Choose(TSampleArchive::EntryName(sample.Path), name);
  item.Number = 0;
  zip_source_t* source =
      item.Held       ? zip_source_buffer(archive, item.Held->Bytes.data(), item.Held->Bytes.size(), 0)
      : item.Size > 0 ? zip_source_file(archive, spool.c_str(), static_cast<zip_uint64_t>(item.Offset), item.Size)
                      : zip_source_buffer(archive, nullptr, 0, 0);
  const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
  const auto at = static_cast<zip_uint64_t>(index);
  if (index < 0 || zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_mtime(archive, at, item.Added, 0) != 0 ||
      zip_file_set_comment(archive, at, comment.data(), static_cast<zip_uint16_t>(comment.size()), ZIP_FL_ENC_UTF_8) !=
          0) {
    attempt.Failure = zip_strerror(archive);
    if (index < 0 && source) zip_source_free(source);
    if (index >= 0) zip_delete(archive, at);
    ++attempt.Failed;
    return;
  }
  item.Number = number;
  ++attempt.Added;
}

// Adds up to count uncommitted samples of spool, from the next-th on (in order, counted across
// the batches), to the libzip archive; next moves past them.
void AddEntries(zip_t* archive, TSampleSpool& spool, TEntryNames& names, const std::string& root,
                TCommitAttempt& attempt, size_t& next, size_t count) {
  size_t first = next;
  for (const std::unique_ptr<TSpoolBatch>& batch : spool.Uncommitted()) {
    if (count == 0) return;
    if (first >= batch->Items.size()) {
      first -= batch->Items.size();
      continue;
    }
    // libzip reads each entry's bytes from the spool only while closing the archive.
    const std::string path = "/proc/self/fd/" + std::to_string(batch->Fd);
    for (; first < batch->Items.size() && count > 0; ++first, --count, ++next)
      AddEntry(archive, *batch, batch->Items[first], path, names, root, attempt);
    first = 0;
  }
}

// Counts every uncommitted sample of spool in names; the most bytes their entries can take.
int64_t ExpectSamples(TSampleSpool& spool, TEntryNames& names) {
  int64_t bound = 0;
  for (const std::unique_ptr<TSpoolBatch>& batch : spool.Uncommitted())
    for (const TSpooledSample& item : batch->Items) {
      const TSample sample = batch->SampleOf(item);
      const std::string name = TSampleArchive::EntryName(sample.Path);
      names.Expect(name);
      // A local header, a directory record and Deflate's worst case (5 bytes a 16 KiB block).
      bound +=
          128 + 2 * static_cast<int64_t>(name.size()) + CommentBound(sample) + item.Size + (item.Size / 16384 + 1) * 5;
    }
  return bound;
}

// Whether an archive of layout with bound more bytes of entries still needs no 64-bit offset.
bool FitsAppend(const TArchiveLayout& layout, int64_t bound) {
  constexpr int64_t kZip32Limit = 0xFFFFFFFF;
  const uint64_t end = layout.DirectoryOffset + layout.DirectorySize + kArchiveEndRecords + layout.Comment.size();
  return static_cast<int64_t>(end) + bound < kZip32Limit;
}

}  // namespace

std::u16string EntryNameKey(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && name[1] == ':' && letter(name[0])) name.remove_prefix(2);
  // ASCII folds to lower case, as the general way below folds it.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u16string key(name.size(), u'\0');
    for (size_t i = 0; i < name.size(); ++i)
      key[i] = static_cast<char16_t>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 0x20 : name[i]);
    return key;
  }
  QString text = QString::fromStdU16String(Utf8ToText(name)).normalized(QString::NormalizationForm_C);
  // Upper-cased first as earlier versions compared names, so that no name they took for the same
  // is told apart now (a dotless i and "I").
  for (QChar& c : text) c = QChar(UpperChar(c.unicode()));
  return text.toCaseFolded().toStdU16String();
}

std::string NumberedEntryName(const std::string& name, int32_t number) {
  return number > 1 ? TSampleArchive::NumberedName(name, number) : name;
}

bool TAppendingWriter::Write(const std::string& from, const std::string& path, bool createOnly,
                             TCommitAttempt& attempt) {
  // A new archive of its own starts with no entries and no file to read.
  const bool fresh = createOnly && from == path;
  FileDescriptorGuard file(fresh ? -1 : ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fresh && file.get() < 0) return false;
  TEntryNames names;
  const int64_t bound = ExpectSamples(spool_, names);
  TArchiveLayout layout;
  if (!fresh && !ReadArchiveLayout(file.get(), layout, [&](std::string_view name) { names.Taken(name); })) return false;
  if (!FitsAppend(layout, bound)) return false;
  std::string spoolError;
  const int directorySpool = spool_.NewFile(spoolError);
  if (directorySpool < 0) {
    attempt.Code = ZIP_ER_TMPOPEN;
    attempt.Failure = spoolError;
    return true;
  }
  TArchiveAppend append(file.release(), layout, path, createOnly, directorySpool);
  const size_t samples = spool_.UncommittedSamples();
  for (size_t next = 0; next < samples && attempt.Code == 0;) {
    TZip za = OpenZip([&](zip_error_t* error) { return append.NextPass(error); }, ZIP_CREATE, attempt);
    if (!za) break;
    AddEntries(za.get(), spool_, names, root_, attempt, next, kEntriesAPass);
    CloseZip(za, attempt);
  }
  if (attempt.Code == 0) append.Finish(attempt.Code, attempt.Failure);
  // An archive that turned out to need 64-bit offsets is left as it was, for libzip to rewrite.
  return attempt.Code != ZIP_ER_INCONS;
}

bool TRewritingWriter::Write(const std::string& from, const std::string& path, bool createOnly,
                             TCommitAttempt& attempt) {
  // Only a new archive of its own is created exclusively; a move to a new name reads the old.
  const int flags = createOnly && from == path ? ZIP_CREATE | ZIP_EXCL : ZIP_CREATE;
  TZip za =
      OpenZip([&](zip_error_t* error) { return NewArchiveFileSource(from, path, createOnly, error); }, flags, attempt);
  if (!za) return true;
  TEntryNames names;
  ExpectSamples(spool_, names);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0)) names.Taken(name);
  size_t next = 0;
  AddEntries(za.get(), spool_, names, root_, attempt, next, SIZE_MAX);
  CloseZip(za, attempt);
  return true;
}

TCommitAttempt WriteCommit(TSampleSpool& spool, const std::string& root, const std::string& from,
                           const std::string& path, bool createOnly) {
  {
    TCommitAttempt attempt;
    if (TAppendingWriter(spool, root).Write(from, path, createOnly, attempt)) return attempt;
  }
  TCommitAttempt attempt;
  TRewritingWriter(spool, root).Write(from, path, createOnly, attempt);
  return attempt;
}
