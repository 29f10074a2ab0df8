/*
 * Reads a ZIP file from front to back by its local headers alone, without the central directory.
 * ReadHeader parses each header and the ZIP64 sizes in its extra field. ReadData then copies or
 * inflates the data, reads any data descriptor that follows it, and checks the CRC-32 and both
 * sizes. The end ReadData reports becomes the next header's offset. ReadLocalEntries repeats this
 * from offset 0 until a header or an entry fails, records why in the walk's Stop, and hands only
 * checked entries to take.
 */
#include "app/dump/LorvaneDumpLocalEntries.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/archive/LorvaneZipRecords.h"
#include "mediainfo/moxError.h"
#include "mediainfo/moxStream.h"
#include "mediainfo/moxSwap.h"

namespace {

constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kHasDescriptor = 0x0008;
// This is the header ID of the ZIP64 extra record. It is compared against extra-field IDs, not
// against flags, so sharing the value 1 with kEncrypted does not clash.
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kStored = 0, kDeflated = 8;
// Compressed input is read in pieces of this size, so a large entry never needs its whole
// compressed data in memory.
constexpr size_t kInflateChunk = 64 * 1024;

// What a local header says of its entry.
struct TLocalHeader {
  uint16_t Flags = 0, Method = 0;
  uint32_t Crc = 0;
  uint64_t Compressed = 0, Size = 0;
  bool Zip64 = false;  // sizes in the ZIP64 extra, and so in a data descriptor
  std::string Name;
  int64_t DataStart = 0;
};

// The count bytes at `at`; false when the file holds fewer.
bool ReadAt(TmoxStream& file, int64_t at, void* into, size_t count) {
  // Seek comes before every Read, so each caller reads from an absolute offset whatever position
  // the stream had before.
  file.Seek(at);
  return file.Read(into, count) == count;
}

std::string Quoted(const TLocalHeader& header, int64_t offset) {
  return "entry \"" + header.Name + "\" at offset " + std::to_string(offset);
}

// The sizes a ZIP64 extra holds for the header's 32-bit sizes that point to it.
void ReadZip64Sizes(const std::vector<uint8_t>& extra, TLocalHeader& header) {
  // Each extra record is a 2-byte ID and a 2-byte size, followed by that many bytes. A size that
  // runs past the extra is clipped to its end, and a tail shorter than 4 bytes is skipped.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = LoadLE16(&extra[at]), size = LoadLE16(&extra[at + 2]);
    const size_t end = std::min(extra.size(), at + 4 + size);
    if (id == kZip64Extra) {
      header.Zip64 = true;
      size_t field = at + 4;
      // The ZIP64 record holds 8 bytes only for each size whose 32-bit field is kZipInZip64,
      // uncompressed size first. For example, if only Compressed is marked, the first 8 bytes of
      // the record are the compressed size.
      for (uint64_t* value : {&header.Size, &header.Compressed}) {
        if (*value != kZipInZip64 || field + 8 > end) continue;
        *value = LoadLE64(&extra[field]);
        field += 8;
      }
    }
    at = end;
  }
}

// The local header at offset; nullopt with stop set when there is none to read.
std::optional<TLocalHeader> ReadHeader(TmoxStream& file, int64_t offset, std::string& stop) {
  const std::string at = "offset " + std::to_string(offset);
  // A header offset exactly at the file's end means the previous entry finished the file. This is
  // reported as a plain end, not as a cut-short header.
  if (offset == file.Size()) {
    stop = "the file ends at " + at + ", after the last entry";
    return std::nullopt;
  }
  // The buffer is zeroed so that a short read still gives a defined magic. The directory
  // signatures are tested before whole, so a directory record too short to fill a local header's
  // fixed part still counts as the directory.
  uint8_t fixed[kZipLocalSize] = {};
  const bool whole = ReadAt(file, offset, fixed, sizeof fixed);
  const uint32_t magic = LoadLE32(fixed);
  if (magic == kZipCentralMagic || magic == kZipEndMagic || magic == kZip64EndMagic)
    stop = "its directory begins at " + at;
  else if (!whole)
    stop = "the header at " + at + " is cut short";
  else if (magic != kZipLocalMagic)
    stop = at + " holds no local header";
  if (!stop.empty()) return std::nullopt;
  // Offsets 26 and 28 of the fixed part hold the name and extra lengths. Both are needed before
  // the rest of the header can be read.
  const uint16_t nameSize = LoadLE16(fixed + 26), extraSize = LoadLE16(fixed + 28);
  std::vector<uint8_t> rest(size_t(nameSize) + extraSize);
  if (!ReadAt(file, offset + int64_t(kZipLocalSize), rest.data(), rest.size())) {
    stop = "the header at " + at + " is cut short";
    return std::nullopt;
  }
  TLocalHeader header;
  header.Flags = LoadLE16(fixed + 6);
  header.Method = LoadLE16(fixed + 8);
  header.Crc = LoadLE32(fixed + 14);
  header.Compressed = LoadLE32(fixed + 18);
  header.Size = LoadLE32(fixed + 22);
  header.Name.assign(rest.begin(), rest.begin() + nameSize);
  // The extra field follows the name directly, so it starts nameSize bytes into rest.
  ReadZip64Sizes({rest.begin() + nameSize, rest.end()}, header);
  // The data begins right after the fixed part, the name and the extra. ReadHeader has read all
  // three whole, so DataStart is never past the file's end.
  header.DataStart = offset + int64_t(kZipLocalSize) + int64_t(rest.size());
  return header;
}

struct InflateEnder {
  void operator()(z_stream* z) const { inflateEnd(z); }
};

// Inflates the deflated data from `from` into out, taking at most `most` compressed bytes; sets
// used to those it took. Empty when it inflated, else why not.
std::string Inflate(TmoxStream& file, int64_t from, uint64_t most, std::vector<uint8_t>& out, uint64_t& used) {
  // Zero-initialising the stream leaves zalloc, zfree and the input and output fields at their
  // zlib defaults before inflateInit2.
  z_stream z{};
  // A negative window size makes zlib expect raw deflate data with no zlib header or trailer,
  // which is how ZIP stores method 8.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "does not inflate: zlib cannot start";
  const std::unique_ptr<z_stream, InflateEnder> ender(&z);
  std::vector<uint8_t> chunk(kInflateChunk);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // total_in counts the compressed bytes taken so far, so left is what the bound still allows.
      // Running out of it before Z_STREAM_END means the stream has no end inside its data.
      const uint64_t left = most - z.total_in;
      if (left == 0) return "does not inflate: its data ends before its deflate stream";
      // The input is refilled only when all of it has been taken, so total_in marks the next
      // unread byte. For example, from 100 after 65536 bytes taken, the read starts at 65636.
      file.Seek(from + int64_t(z.total_in));
      z.avail_in = uInt(file.Read(chunk.data(), size_t(std::min<uint64_t>(left, chunk.size()))));
      z.next_in = chunk.data();
      if (z.avail_in == 0) return "is cut short";
    }
    // The output grows to twice its size plus 4096: 0, 4096, 12288, 28672 and so on, capped at
    // kDumpEntryMost. A full buffer at the cap means the data is larger than any tag.
    if (out.size() == z.total_out) {
      if (out.size() >= kDumpEntryMost) return "is larger than any tag";
      out.resize(size_t(std::min<uint64_t>(kDumpEntryMost, out.size() * 2 + 4096)));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(out.size() - z.total_out);
    result = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means inflate could make no progress with the current buffers. The loop
    // goes round again to refill the input or grow the output.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
      return std::string("does not inflate: ") + (z.msg ? z.msg : "zlib error " + std::to_string(result));
  }
  out.resize(z.total_out);
  // used lets ReadData find where the compressed data ends, which matters when a descriptor leaves
  // the compressed size unknown.
  used = z.total_in;
  return {};
}

// The CRC-32 and sizes of the data descriptor at `at`, into header; the bytes it takes, 0 when
// it is cut short.
int64_t ReadDescriptor(TmoxStream& file, int64_t at, TLocalHeader& header) {
  uint8_t bytes[4 + 4 + 8 + 8];
  // A ZIP64 entry's descriptor carries 8-byte sizes, so the descriptor is 8 bytes longer.
  const size_t sizeBytes = header.Zip64 ? 8 : 4;
  if (!ReadAt(file, at, bytes, 4)) return 0;
  // The descriptor's signature is optional. Without it, the first four bytes are already the
  // CRC-32, and the descriptor takes 12 bytes (20 for ZIP64) instead of 16 (24).
  const size_t magic = LoadLE32(bytes) == kZipDescriptorMagic ? 4 : 0;
  if (!ReadAt(file, at + int64_t(magic), bytes, 4 + 2 * sizeBytes)) return 0;
  header.Crc = LoadLE32(bytes);
  header.Compressed = header.Zip64 ? LoadLE64(bytes + 4) : LoadLE32(bytes + 4);
  header.Size = header.Zip64 ? LoadLE64(bytes + 12) : LoadLE32(bytes + 8);
  return int64_t(magic + 4 + 2 * sizeBytes);
}

// The entry's bytes and where its data ends; empty when read, else why not.
std::string ReadData(TmoxStream& file, TLocalHeader& header, std::vector<uint8_t>& bytes, int64_t& end) {
  // An encrypted entry is refused before any of its data is read.
  if (header.Flags & kEncrypted) return "is encrypted";
  const bool descriptor = (header.Flags & kHasDescriptor) != 0;
  uint64_t used = 0;
  if (header.Method == kDeflated) {
    // With a descriptor the local header's sizes do not describe the entry. Inflate may therefore
    // read up to the file's end, and the deflate stream's own end decides where the data stops.
    const uint64_t most = descriptor ? uint64_t(file.Size() - header.DataStart) : header.Compressed;
    if (std::string why = Inflate(file, header.DataStart, most, bytes, used); !why.empty()) return why;
  } else if (header.Method == kStored) {
    if (descriptor) return "is stored with a data descriptor: where its data ends is not recorded";
    if (header.Compressed > kDumpEntryMost) return "is larger than any tag";
    // The size is checked against the bytes left before the resize, so a huge declared size cannot
    // allocate more than the file could hold.
    if (header.Compressed > uint64_t(file.Size() - header.DataStart)) return "is cut short";
    bytes.resize(size_t(header.Compressed));
    if (!ReadAt(file, header.DataStart, bytes.data(), bytes.size())) return "is cut short";
    used = header.Compressed;
  } else {
    return "is compressed with method " + std::to_string(header.Method) + ", which dump does not read";
  }
  // end is the caller's offset, so this moves the walk to the byte after the data (and after any
  // descriptor below).
  end = header.DataStart + int64_t(used);
  if (descriptor) {
    const int64_t length = ReadDescriptor(file, end, header);
    if (length == 0) return "is cut short";
    end += length;
  }
  // The check runs after the descriptor is read, so for descriptor entries it compares against the
  // descriptor's CRC and sizes. For stored entries used equals Compressed by construction, which
  // leaves the size and CRC to catch a mismatch.
  if (used != header.Compressed || bytes.size() != header.Size ||
      crc32(0, bytes.data(), uInt(bytes.size())) != header.Crc)
    return "fails its check: its CRC-32 or sizes are not those its header gives";
  return {};
}

}  // namespace

TLocalWalk ReadLocalEntries(const std::string& path, const std::function<void(const TLocalEntry&)>& take) {
  TLocalWalk walk;
  try {
    TmoxFileStream file(path);
    // offset is advanced only through ReadData's end argument. Each turn therefore starts where
    // the previous entry's data (and descriptor) ended.
    for (int64_t offset = 0;;) {
      std::optional<TLocalHeader> header = ReadHeader(file, offset, walk.Stop);
      if (!header) break;
      // The header's offset is copied into the entry before ReadData overwrites offset with the
      // data's end. This is how Stop can name the offset of the entry that failed.
      TLocalEntry entry{header->Name, offset, {}};
      if (std::string why = ReadData(file, *header, entry.Bytes, offset); !why.empty()) {
        walk.Stop = Quoted(*header, entry.Offset) + " " + why;
        break;
      }
      ++walk.Entries;
      // The count goes up before take runs, so Entries matches the number of entries handed on.
      take(entry);
    }
  } catch (const EmoxError& e) {
    // A stream error ends the walk with its message. The entries already handed to take stay
    // counted.
    walk.Stop = "cannot be read: " + e.Message();
  }
  return walk;
}
