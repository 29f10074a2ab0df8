/*
 * Builds small GIF, BMP, JPEG, PNG and JPEG 2000 images byte by byte, then checks what GetImageDim
 * writes into a TmoxImageDim: width, height, bits per pixel, alpha bits and a format tag. The
 * table in ProbeCases pairs each image with the record it must yield. It includes truncated and
 * malformed headers, where only the format is set or some fields stay zero. Each case is probed at
 * two stream offsets with a record pre-filled with other values, so every field must be
 * overwritten and the stream position must come back to where the probe started. A last test reads
 * images written by a fixture script through a file stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagedim/moxImageDim.h"
#include "mediainfo/moxText.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FixtureScript.h"

namespace {

using namespace std::literals;

// Writes the 64-bit value as two big-endian halves, high half first, as the JPEG 2000 XLBox field
// needs.
Bytes BE64(uint64_t v) { return Cat({U32BE(uint32_t(v >> 32)), U32BE(uint32_t(v))}); }
// LE16 and LE32 write the low byte first, the order GIF and BMP headers use for their numbers.
Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Fill(size_t n, uint8_t b) { return Bytes(n, b); }
// Truncates a copy to n bytes, for cases whose data ends inside a header.
Bytes Head(Bytes bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// The version is written as given, so a six-byte signature other than GIF87a or GIF89a gives an
// image the probe rejects. The screen width and height follow it as little-endian 16-bit values.
Bytes Gif(std::string_view version, uint16_t width, uint16_t height) {
  return Cat({B(version),
              LE16(width),
              LE16(height),
              {0x80, 0x00, 0x00},
              Fill(6, 0xFF),
              B(",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;"sv)});
}

// A 14-byte file header and a 40-byte information header, 54 bytes in all. Width and height are
// stored as their 32-bit two's-complement patterns, so a negative height marks a top-down bitmap.
Bytes Bmp(int32_t width, int32_t height, uint16_t bits) {
  return Cat({B("BM"), LE32(54), Zeros(4), LE32(54),                    // file header
              LE32(40), LE32(uint32_t(width)), LE32(uint32_t(height)),  // information header
              LE16(1), LE16(bits), Zeros(24)});
}

// A JPEG marker segment: FF, marker, length (payload + 2), payload.
Bytes Seg(uint8_t marker, Bytes payload) { return Cat({{0xFF, marker}, U16BE(uint16_t(payload.size() + 2)), payload}); }
// The payload is precision, height and width, then a component count and three bytes per
// component, with ids starting at 1. The probe's bits per pixel is precision times components,
// e.g. 12 × 3 = 36 for the lossless case.
Bytes FrameHeader(uint8_t marker, uint8_t precision, uint16_t height, uint16_t width, uint8_t components) {
  Bytes payload = Cat({{precision}, U16BE(height), U16BE(width), {components}});
  for (uint8_t c = 0; c < components; ++c) payload.insert(payload.end(), {uint8_t(c + 1), 0x11, 0x00});
  return Seg(marker, payload);
}
// kApp0 is 18 bytes (FF, marker, two length bytes and 14 payload bytes), kDqt is 69 and kDht is
// 33. These sizes set the cut point in the truncated frame header case.
const Bytes kSoi{0xFF, 0xD8};
const Bytes kApp0 = Seg(0xE0, Cat({B("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}}));
const Bytes kDqt = Seg(0xDB, Fill(65, 1));
const Bytes kDht = Seg(0xC4, Fill(29, 2));
const Bytes kSos = Seg(0xDA, Fill(10, 3));

// The length counts only the data. Four 0xCC bytes fill the CRC field, and the cases still expect
// dimensions, so the probe does not check the CRC.
Bytes Chunk(std::string_view type, Bytes data) {
  return Cat({U32BE(uint32_t(data.size())), B(type), data, Fill(4, 0xCC)});
}
const Bytes kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The IHDR data is width, height, bit depth, colour type and three zero bytes.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType) {
  return Chunk("IHDR", Cat({U32BE(width), U32BE(height), {depth, colourType, 0, 0, 0}}));
}
// Every image from Png is 300x200, so those cases differ only in depth and colour type.
Bytes Png(uint8_t depth, uint8_t colourType) {
  return Cat({kPngSignature, Ihdr(300, 200, depth, colourType), Chunk("IDAT", Zeros(20)), Chunk("IEND", {})});
}

// The length field counts the 8-byte header as well as the contents.
Bytes Box(std::string_view type, Bytes contents) {
  return Cat({U32BE(uint32_t(contents.size() + 8)), B(type), contents});
}
const Bytes kJp2Signature = Cat({U32BE(12), B("jP  "), {0x0D, 0x0A, 0x87, 0x0A}});
const Bytes kFtyp = Box("ftyp", Cat({B("jp2 "), U32BE(0), B("jp2 ")}));
// bpc holds bits minus one in its low seven bits, and its top bit marks signed samples: 7 gives 8
// bits and 0x8F gives a signed 16 bits. 0xFF says the components differ, so their depths must come
// from a bpcc box.
Bytes JpIhdr(uint32_t height, uint32_t width, uint16_t components, uint8_t bpc) {
  return Box("ihdr", Cat({U32BE(height), U32BE(width), U16BE(components), {bpc, 7, 0, 0}}));
}
const Bytes kColr = Box("colr", {1, 0, 0, 0, 0, 0, 16});
const Bytes kCodestream = Box("jp2c", Cat({{0xFF, 0x4F, 0xFF, 0x51}, Zeros(40)}));

// Holds the values the probe must leave in each field. The format is compared after conversion to
// UTF-8.
struct Expected {
  int32_t width, height, bits, alpha;
  std::u16string format;
};

struct ProbeCase {
  const char* name;
  Bytes image;
  Expected expected;
};

void ExpectDim(const TmoxImageDim& dim, const Expected& e) {
  EXPECT_EQ(dim.Width, e.width);
  EXPECT_EQ(dim.Height, e.height);
  EXPECT_EQ(dim.BitsPerPixel, e.bits);
  EXPECT_EQ(dim.AlphaBits, e.alpha);
  EXPECT_EQ(TextToUtf8(dim.Format), TextToUtf8(e.format));
}

// The record for data the probe does not recognize: all numbers zero and an empty format.
const Expected kClear{0, 0, 0, 0, u""};

// clang-format off
std::vector<ProbeCase> ProbeCases() {
  const Bytes gif = Gif("GIF89a", 1, 1);
  // In the frame header cut case, 2 + 18 + 69 + 33 bytes cover SOI, APP0, DQT and DHT. Nine more
  // take FF C0, the length, precision, height and width, so the data stops before the component
  // count. Width 640 and height 480 are read, while bits stay 0.
  const Bytes baseline = Cat({kSoi, kApp0, kDqt, kDht, FrameHeader(0xC0, 8, 480, 640, 3), kDht, kSos, Fill(50, 0x5A)});
  // In the XLBox case, the ftyp box is 16 bytes of LBox, type and XLBox plus 12 zero bytes, so an
  // XLBox of 28 ends it exactly where jp2h starts. In the ihdr cut case, the outer box declares 30
  // bytes and its ihdr 22, but the data stops two bytes after the height, so only height 1080 is
  // expected.
  const Bytes jp2Header = Cat({kJp2Signature, kFtyp});
  // Head(gif, 9) keeps the 6-byte version, the width and one byte of the height. 53 bytes is one
  // short of the 54 BMP header bytes. 8 + 8 + 9 keeps the PNG signature, the IHDR length and type,
  // width, height and depth, but not the colour type. PNG bits are depth times the colour
  // channels, with alpha counted apart: colour type 2 at depth 16 gives 48, and type 6 at depth 8
  // gives 24 and 8.
  return {
      {"empty", {}, kClear},
      {"one byte", {'B'}, kClear},
      {"three bytes of a JPEG", {0xFF, 0xD8, 0xFF}, kClear},
      {"three bytes BM", B("BMx"), kClear},
      {"unknown signature", B("RIFF\0\0\0\0WEBPVP8 "sv), kClear},

      {"GIF89a 1x1", gif, {1, 1, 8, 0, u"gif"}},
      {"GIF87a 320x200", Gif("GIF87a", 320, 200), {320, 200, 8, 0, u"gif"}},
      {"GIF87b is no GIF", Gif("GIF87b", 1, 1), kClear},
      {"GIF shorter than its screen size", Head(gif, 9), {0, 0, 0, 0, u"gif"}},

      {"BMP bottom-up", Bmp(30, 100, 24), {30, 100, 24, 0, u"bmp"}},
      {"BMP top-down", Bmp(30, -100, 32), {30, 100, 32, 0, u"bmp"}},
      {"BMP of 53 bytes", Head(Bmp(30, 100, 24), 53), {0, 0, 0, 0, u"bmp"}},
      {"BMP height with no positive twin", Bmp(30, INT32_MIN, 24), {30, 0, 24, 0, u"bmp"}},

      {"JPEG baseline after APP0, DQT and DHT", baseline, {640, 480, 24, 0, u"jpg"}},
      {"JPEG progressive", Cat({kSoi, kApp0, kDqt, FrameHeader(0xC2, 8, 480, 640, 3), kDht, kSos}),
       {640, 480, 24, 0, u"jpg"}},
      {"JPEG greyscale", Cat({kSoi, kApp0, FrameHeader(0xC0, 8, 30, 50, 1), kSos}), {50, 30, 8, 0, u"jpg"}},
      {"JPEG 12-bit lossless", Cat({kSoi, FrameHeader(0xC3, 12, 7, 9, 3)}), {9, 7, 36, 0, u"jpg"}},
      {"JPEG arithmetic conditioning (CC) and JPG (C8) are no frame headers",
       Cat({kSoi, Seg(0xCC, {0, 1}), Seg(0xC8, {0, 0, 0, 0, 0}), FrameHeader(0xC1, 8, 2, 3, 3)}),
       {3, 2, 24, 0, u"jpg"}},
      {"JPEG scan before any frame header", Cat({kSoi, kApp0, kDqt, kSos, FrameHeader(0xC0, 8, 480, 640, 3)}),
       {0, 0, 0, 0, u"jpg"}},
      {"JPEG cut inside a segment", Cat({kSoi, {0xFF, 0xE1, 0x01, 0x00}, Zeros(10)}), {0, 0, 0, 0, u"jpg"}},
      {"JPEG ends after FF FF with length 2", Cat({kSoi, {0xFF, 0xFF, 0x00, 0x02}}), {0, 0, 0, 0, u"jpg"}},
      {"JPEG marker without FF", Cat({kSoi, kApp0, {0x00, 0xC0}, FrameHeader(0xC0, 8, 1, 1, 1)}), {0, 0, 0, 0, u"jpg"}},
      {"JPEG segment length below 2", Cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, FrameHeader(0xC0, 8, 1, 1, 1)}),
       {0, 0, 0, 0, u"jpg"}},
      {"JPEG height 0 stops before the width", Cat({kSoi, FrameHeader(0xC0, 8, 0, 640, 3)}), {0, 0, 0, 0, u"jpg"}},
      {"JPEG width 0 stops before the bits", Cat({kSoi, FrameHeader(0xC0, 8, 480, 0, 3)}), {0, 480, 0, 0, u"jpg"}},
      {"JPEG precision 0", Cat({kSoi, FrameHeader(0xC0, 0, 480, 640, 3)}), {640, 480, 0, 0, u"jpg"}},
      {"JPEG frame header cut after the width", Head(baseline, 2 + 18 + 69 + 33 + 9),
       {640, 480, 0, 0, u"jpg"}},

      {"PNG truecolour with alpha, 8 bits", Png(8, 6), {300, 200, 24, 8, u"png"}},
      {"PNG indexed, 4 bits", Png(4, 3), {300, 200, 4, 0, u"png"}},
      {"PNG greyscale, 16 bits", Png(16, 0), {300, 200, 16, 0, u"png"}},
      {"PNG truecolour, 16 bits", Png(16, 2), {300, 200, 48, 0, u"png"}},
      {"PNG greyscale with alpha, 8 bits", Png(8, 4), {300, 200, 8, 8, u"png"}},
      {"PNG unknown colour type", Png(8, 5), {300, 200, 0, 0, u"png"}},
      {"PNG IHDR after other chunks",
       Cat({kPngSignature, Chunk("tEXt", B("Comment\0made in a test"sv)), Chunk("gAMA", U32BE(45455)),
            Ihdr(7, 5, 8, 2)}),
       {7, 5, 24, 0, u"png"}},
      {"PNG IEND before IHDR", Cat({kPngSignature, Chunk("IEND", {}), Ihdr(7, 5, 8, 2)}), {0, 0, 0, 0, u"png"}},
      {"PNG chunk length FF FF FF F4 is unsigned",
       Cat({kPngSignature, U32BE(0xFFFFFFF4), B("tEXt"), Ihdr(7, 5, 8, 2)}), {0, 0, 0, 0, u"png"}},
      {"PNG IHDR cut before its colour type", Head(Png(8, 6), 8 + 8 + 9),
       {0, 0, 0, 0, u"png"}},

      {"JP2 1920x1080, 3 components of 8 bits",
       Cat({jp2Header, Box("jp2h", Cat({JpIhdr(1080, 1920, 3, 7), kColr})), kCodestream}), {1920, 1080, 24, 0, u"jp2"}},
      {"JP2 one signed component of 16 bits", Cat({jp2Header, Box("jp2h", JpIhdr(10, 20, 1, 0x8F))}),
       {20, 10, 16, 0, u"jp2"}},
      {"JP2 differing depths without a bits-per-component box",
       Cat({jp2Header, Box("jp2h", Cat({JpIhdr(1080, 1920, 3, 0xFF), kColr})), kCodestream}),
       {1920, 1080, 0, 0, u"jp2"}},
      {"JP2 differing depths from the bits-per-component box",
       Cat({jp2Header, Box("jp2h", Cat({JpIhdr(1080, 1920, 3, 0xFF), Box("bpcc", {7, 7, 0x8F}), kColr}))}),
       {1920, 1080, 32, 0, u"jp2"}},
      {"JP2 bits-per-component box shorter than the components",
       Cat({jp2Header, Box("jp2h", Cat({JpIhdr(1080, 1920, 3, 0xFF), Box("bpcc", {7, 7})}))}),
       {1920, 1080, 0, 0, u"jp2"}},
      {"JP2 ihdr after another sub-box", Cat({jp2Header, Box("jp2h", Cat({kColr, JpIhdr(4, 3, 4, 7)}))}),
       {3, 4, 32, 0, u"jp2"}},
      {"JP2 header box without ihdr ends the walk",
       Cat({jp2Header, Box("jp2h", kColr), Box("jp2h", JpIhdr(4, 3, 4, 7))}), {0, 0, 0, 0, u"jp2"}},
      {"JP2 box with LBox 0 runs to the end",
       Cat({kJp2Signature, U32BE(0), B("ftyp"), Zeros(12), Box("jp2h", JpIhdr(4, 3, 1, 7))}), {0, 0, 0, 0, u"jp2"}},
      {"JP2 header box with LBox 0", Cat({jp2Header, U32BE(0), B("jp2h"), JpIhdr(4, 3, 1, 7)}),
       {3, 4, 8, 0, u"jp2"}},
      {"JP2 box with LBox 1 and an XLBox", Cat({kJp2Signature, U32BE(1), B("ftyp"), BE64(28), Zeros(12),
                                                Box("jp2h", JpIhdr(4, 3, 1, 7))}),
       {3, 4, 8, 0, u"jp2"}},
      {"JP2 box with LBox 1 and an XLBox of 0",
       Cat({kJp2Signature, U32BE(1), B("ftyp"), BE64(0), Box("jp2h", JpIhdr(4, 3, 1, 7))}), {0, 0, 0, 0, u"jp2"}},
      {"JP2 XLBox of 2 to the 63",
       Cat({kJp2Signature, U32BE(1), B("ftyp"), BE64(uint64_t(1) << 63), Box("jp2h", JpIhdr(4, 3, 1, 7))}),
       {0, 0, 0, 0, u"jp2"}},
      {"JP2 box running past the end of the data",
       Cat({kJp2Signature, U32BE(0x7FFFFFFF), B("ftyp"), Box("jp2h", JpIhdr(4, 3, 1, 7))}), {0, 0, 0, 0, u"jp2"}},
      {"JP2 data ending inside ihdr", Cat({jp2Header, U32BE(30), B("jp2h"), U32BE(22), B("ihdr"), U32BE(1080), {0, 0}}),
       {0, 1080, 0, 0, u"jp2"}},
      {"JP2 signature box only", kJp2Signature, {0, 0, 0, 0, u"jp2"}},
  };
}
// clang-format on

TEST(ImageDim, ProbesHeadersAndRestoresThePosition) {
  for (const ProbeCase& c : ProbeCases()) {
    SCOPED_TRACE(c.name);
    // Each case runs at offset 0 and again after five 0xEE bytes, so header offsets must count
    // from the position the stream holds on entry, not from the start of the data.
    for (size_t offset : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE("image at offset " + std::to_string(offset));
      const Bytes data = Cat({Fill(offset, 0xEE), c.image});
      TmoxMemoryStream stream(data.data(), data.size());
      stream.Seek(static_cast<int64_t>(offset));
      // Sevens and "old" in every field show that the probe overwrites the whole record, even when
      // the result is clear.
      TmoxImageDim dim{7, 7, 7, 7, u"old"};
      GetImageDim(stream, dim);
      ExpectDim(dim, c.expected);
      // Whatever the probe read, it must return the stream to its starting position.
      EXPECT_EQ(stream.Position(), static_cast<int64_t>(offset));
    }
  }
}

TEST(ImageDim, PositionPastTheEndGivesAClearRecord) {
  const Bytes gif = Gif("GIF89a", 1, 1);
  TmoxMemoryStream stream(gif.data(), gif.size());
  // With the position beyond the data, no signature can be read. The record must be cleared, and
  // the position must stay at 1000.
  stream.Seek(1000);
  TmoxImageDim dim{1, 2, 3, 4, u"gif"};
  GetImageDim(stream, dim);
  ExpectDim(dim, kClear);
  EXPECT_EQ(stream.Position(), 1000);
}

// Images made by ImageMagick in a temporary folder.
TEST(ImageDim, ReadsImagesMadeByARealEncoder) {
  const FixtureScriptFiles files("make_picture_fixtures.sh");
  // A non-empty Failure() stops the test before any image is opened.
  ASSERT_EQ(files.Failure(), "");
  const std::filesystem::path& dir = files.Dir();

  struct RealCase {
    const char* file;
    Expected expected;
  };
  const RealCase cases[] = {
      {"cover.jpg", {600, 400, 24, 0, u"jpg"}}, {"progressive.jpg", {320, 240, 24, 0, u"jpg"}},
      {"grey.jpg", {50, 30, 8, 0, u"jpg"}},     {"rgba.png", {300, 200, 24, 8, u"png"}},
      {"palette.png", {40, 20, 4, 0, u"png"}},  {"grey16.png", {16, 16, 16, 0, u"png"}},
      {"one.gif", {1, 1, 8, 0, u"gif"}},        {"bitmap.bmp", {33, 17, 24, 0, u"bmp"}},
      {"picture.jp2", {64, 48, 48, 0, u"jp2"}},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.file);
    TmoxFileStream stream((dir / "images" / c.file).string());
    TmoxImageDim dim;
    GetImageDim(stream, dim);
    ExpectDim(dim, c.expected);
    // Each file stream must be back at 0 after its probe.
    EXPECT_EQ(stream.Position(), 0);
  }
}

}  // namespace
