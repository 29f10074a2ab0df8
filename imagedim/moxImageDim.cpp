/*
 * Identifies an image format from its first bytes and reads width, height and bit depth from the
 * header alone. GetImageDim peeks up to 12 bytes, rewinds, and hands off to one reader per format.
 * Each reader first resets the result and sets its format name through Start, then walks the
 * header with the stream's typed reads. Readers stop quietly on anything unexpected. An EmoxError
 * thrown during a read is caught by GetImageDim, so the fields set before it remain. JPEG 2000 is
 * read as nested boxes, each walk bounded by the end of the box that holds it.
 */
#include "imagedim/moxImageDim.h"

#include <cstring>
#include <vector>

#include "mediainfo/moxSwap.h"

namespace {

// Numbers as the formats store them; a short read fails and ends the probe.
uint8_t ReadU8(TmoxStream& s) { return s.ReadByte(); }

// Clears every field before setting the format, so nothing from an earlier probe survives.
void Start(TmoxImageDim& dim, const char16_t* format) {
  dim = TmoxImageDim{};
  dim.Format = format;
}

void ReadBmp(TmoxStream& s, TmoxImageDim& dim) {
  Start(dim, u"bmp");
  uint8_t header[54];
  s.ReadBuffer(header, sizeof header);
  // Width sits at offset 18, height at 22 and bit count at 28, counted over the 14-byte file
  // header followed by the info header.
  const auto width = static_cast<int32_t>(LoadLE32(header + 18));
  const auto height = static_cast<int32_t>(LoadLE32(header + 22));
  const uint16_t bits = LoadLE16(header + 28);
  dim.Width = width;
  // A top-down bitmap stores a negative height; the one height without a positive twin is
  // no real image.
  dim.Height = height == INT32_MIN ? 0 : (height < 0 ? -height : height);
  dim.BitsPerPixel = bits;
}

void ReadGif(TmoxStream& s, TmoxImageDim& dim) {
  Start(dim, u"gif");
  uint8_t header[10];
  s.ReadBuffer(header, sizeof header);
  // The logical screen width and height follow the 6-byte signature, little-endian. The bit depth
  // is fixed at 8.
  dim.Width = LoadLE16(header + 6);
  dim.Height = LoadLE16(header + 8);
  dim.BitsPerPixel = 8;
}

// Start-of-frame markers C0 to CF carry the frame size, except C4, C8 and CC, which hold other
// segments.
bool IsJpegFrameHeader(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void ReadJpeg(TmoxStream& s, TmoxImageDim& dim) {
  Start(dim, u"jpg");
  // Skips the FF D8 start-of-image marker. From here on, each segment must begin with FF and a
  // marker byte.
  s.Skip(2);
  for (;;) {
    if (ReadU8(s) != 0xFF) return;
    const uint8_t marker = ReadU8(s);
    // Start of scan ends the header segments, so reaching it without a frame header leaves no
    // dimensions.
    if (marker == 0xDA) return;
    // The length counts its own two bytes, hence the skip of length - 2 below. A length under 2
    // ends the walk.
    const uint16_t length = ReadBE16(s);
    if (IsJpegFrameHeader(marker)) {
      const uint8_t precision = ReadU8(s);
      // The frame header holds precision, height, width, then the component count. For example,
      // precision 8 with 3 components gives 24 bits per pixel.
      dim.Height = ReadBE16(s);
      if (dim.Height == 0) return;
      dim.Width = ReadBE16(s);
      if (dim.Width == 0) return;
      if (precision == 0) return;
      dim.BitsPerPixel = ReadU8(s) * precision;
      return;
    }
    if (length < 2) return;
    s.Skip(length - 2);
  }
}

void ReadPng(TmoxStream& s, TmoxImageDim& dim) {
  Start(dim, u"png");
  // Skips the 8-byte signature. Each chunk is a length, a four-character type, the data, then a
  // 4-byte CRC.
  s.Skip(8);
  for (;;) {
    const uint32_t length = ReadBE32(s);
    char type[4];
    s.ReadBuffer(type, sizeof type);
    if (std::memcmp(type, "IHDR", 4) == 0) {
      const uint32_t width = ReadBE32(s);
      const uint32_t height = ReadBE32(s);
      const uint8_t depth = ReadU8(s);
      const uint8_t colourType = ReadU8(s);
      dim.Width = static_cast<int32_t>(width);
      dim.Height = static_cast<int32_t>(height);
      // Colour types 0 (grey) and 3 (palette) use the sample depth once, and type 2 (RGB) uses it
      // three times. Types 4 and 6 add an alpha sample of the same depth, kept apart in AlphaBits.
      // For example, type 6 at depth 8 gives 24 colour bits and 8 alpha bits.
      switch (colourType) {
        case 0:
        case 3: dim.BitsPerPixel = depth; break;
        case 2: dim.BitsPerPixel = 3 * depth; break;
        case 4:
          dim.BitsPerPixel = depth;
          dim.AlphaBits = depth;
          break;
        case 6:
          dim.BitsPerPixel = 3 * depth;
          dim.AlphaBits = depth;
          break;
        default: break;
      }
      return;
    }
    // Skips the data and the 4-byte CRC. IEND ends the walk, so nothing past the image is read.
    s.Skip(static_cast<int64_t>(length) + 4);
    if (std::memcmp(type, "IEND", 4) == 0) return;
  }
}

// One JPEG 2000 box: its type, where its contents start and where it ends.
struct Jp2Box {
  uint32_t type = 0;
  int64_t contents = 0;
  int64_t end = 0;
  // The box runs to the end of what holds it (LBox 0).
  bool toEnd = false;
};

// Packs a four-character code big-endian, as box headers store it, so box types compare as
// integers.
constexpr uint32_t BoxType(const char (&t)[5]) {
  const uint8_t bytes[4] = {uint8_t(t[0]), uint8_t(t[1]), uint8_t(t[2]), uint8_t(t[3])};
  return LoadBE32(bytes);
}

// Reads the box header at `pos`, below `limit`; false when its length (0) cannot move the walk
// forward. A box reaching past `limit`, however far, ends there.
bool ReadBox(TmoxStream& s, int64_t pos, int64_t limit, Jp2Box& box) {
  s.Seek(pos);
  // An LBox of 1 means an 8-byte extended length follows the type. The length counts the whole box
  // from `pos`, header included.
  const uint32_t lbox = ReadBE32(s);
  box.type = ReadBE32(s);
  uint64_t length = lbox;
  if (lbox == 1) length = ReadBE64(s);
  box.contents = s.Position();
  box.toEnd = lbox == 0;
  if (box.toEnd) {
    box.end = limit;
    return true;
  }
  if (length == 0) return false;
  // Example: with pos 20 and limit 100, length 200 gives end 100 and length 30 gives end 50. The
  // comparison is made in unsigned 64 bits before pos is added, so a huge extended length cannot
  // overflow.
  box.end = length >= uint64_t(limit - pos) ? limit : pos + static_cast<int64_t>(length);
  return true;
}

// Bits per pixel from a bits-per-component box: one byte per component, each in BPC form.
void ReadBitsPerComponent(TmoxStream& s, int64_t pos, int64_t limit, uint16_t components, TmoxImageDim& dim) {
  while (pos < limit) {
    Jp2Box box;
    if (!ReadBox(s, pos, limit, box)) return;
    if (box.type == BoxType("bpcc")) {
      // A box too small to hold one byte per component is left alone.
      if (box.end - box.contents < components) return;
      std::vector<uint8_t> depths(components);
      s.ReadBuffer(depths.data(), depths.size());
      int32_t bits = 0;
      // Each byte stores the depth minus one in its low seven bits, and the top bit marks the
      // component as signed. For example, bytes 7, 7, 7 give 24.
      for (uint8_t d : depths) bits += (d & 0x7F) + 1;
      dim.BitsPerPixel = bits;
      return;
    }
    if (box.toEnd) return;
    pos = box.end;
  }
}

void ReadJp2Header(TmoxStream& s, int64_t pos, int64_t limit, TmoxImageDim& dim) {
  while (pos < limit) {
    Jp2Box box;
    if (!ReadBox(s, pos, limit, box)) return;
    if (box.type == BoxType("ihdr")) {
      // ihdr stores height before width, then the component count and one shared
      // bits-per-component byte. A value of 0xFF there means the depths differ and are listed in a
      // bpcc box after ihdr.
      dim.Height = static_cast<int32_t>(ReadBE32(s));
      dim.Width = static_cast<int32_t>(ReadBE32(s));
      const uint16_t components = ReadBE16(s);
      const uint8_t bpc = ReadU8(s);
      // An ihdr box that runs to the end leaves nothing after it in which to find a bpcc box.
      if (bpc != 0xFF)
        dim.BitsPerPixel = ((bpc & 0x7F) + 1) * components;
      else if (!box.toEnd)
        ReadBitsPerComponent(s, box.end, limit, components, dim);
      return;
    }
    if (box.toEnd) return;
    pos = box.end;
  }
}

void ReadJp2(TmoxStream& s, TmoxImageDim& dim) {
  Start(dim, u"jp2");
  const int64_t limit = s.Size();
  // Skips the 12-byte signature box that GetImageDim already matched.
  int64_t pos = s.Position() + 12;
  while (pos < limit) {
    Jp2Box box;
    if (!ReadBox(s, pos, limit, box)) return;
    // Only the jp2h superbox is entered, and its ihdr and bpcc children are searched within its
    // bounds.
    if (box.type == BoxType("jp2h")) {
      ReadJp2Header(s, box.contents, box.end, dim);
      return;
    }
    if (box.toEnd) return;
    pos = box.end;
  }
}

bool Matches(const uint8_t* head, size_t have, const char* signature, size_t size) {
  return have >= size && std::memcmp(head, signature, size) == 0;
}

}  // namespace

void GetImageDim(TmoxStream& Data, TmoxImageDim& Dim) {
  // Cleared first, so an unrecognised or empty stream returns an empty Format.
  Dim = TmoxImageDim{};
  // The guard restores the position even when a reader throws or returns early.
  StreamPositionGuard guard(Data);
  const int64_t start = Data.Position();
  try {
    uint8_t head[12];
    const size_t have = Data.Read(head, sizeof head);
    // Fewer than 4 bytes end the probe with nothing found.
    if (have < 4) return;
    // Readers parse from the image's start, signature included.
    Data.Seek(start);
    if (Matches(head, have, "BM", 2))
      ReadBmp(Data, Dim);
    else if (Matches(head, have, "GIF89a", 6) || Matches(head, have, "GIF87a", 6))
      ReadGif(Data, Dim);
    else if (Matches(head, have, "\xFF\xD8\xFF", 3))
      ReadJpeg(Data, Dim);
    else if (Matches(head, have, "\x89PNG", 4))
      ReadPng(Data, Dim);
    else if (Matches(head, have,
                     "\x00\x00\x00\x0C"
                     "jP  \r\n\x87\n",
                     12))
      ReadJp2(Data, Dim);
  } catch (const EmoxError&) {
    // A header cut short or malformed ends the probe with what it found.
  }
}
