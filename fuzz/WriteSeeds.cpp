// Writes the seed corpora of the fuzz targets: typical tags of every version and frame family,
// one small tag per registered frame class in each text encoding, built from the registries
// themselves, and small images of every format the probe knows. Then loads every tag seed back
// and fails unless each registered class was created by some seed.
// Usage: lorvane_fuzz_seeds TAG_DIR IMAGE_DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/UserClasses.h"
#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Escapes.h"
#include "id3/moxID3Frame.h"
#include "id3/moxID3GenreFrames.h"
#include "id3/moxID3Header.h"
#include "id3/moxID3IdentifierFrames.h"
#include "id3/moxID3PictureFrames.h"
#include "id3/moxID3PrivateFrames.h"
#include "id3/moxID3Registry.h"
#include "id3/moxID3StructuredFrames.h"
#include "id3/moxID3TextFrames.h"
#include "id3/moxID3v1.h"
#include "mediainfo/moxText.h"
#include "tests/support/ByteBuilder.h"

namespace {

using namespace std::literals;

// The big-endian helpers write the most significant byte first, so BE32(12) gives 00 00 00 0C; the
// little-endian helpers reverse the order, so LE32(54) gives 36 00 00 00.
Bytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A 1×1 GIF89a whose packed screen byte 0x80 turns on a global colour table of two entries (the
// six 0xFF bytes), followed by one image descriptor, its small data block and the ';' trailer.
Bytes Gif() {
  return Cat(
      {B("GIF89a"), LE16(1), LE16(1), {0x80, 0, 0}, Bytes(6, 0xFF), B(",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;"sv)});
}
// The default height uint32_t(-17) is a negative signed height, which BMP reads as a top-down
// image 17 rows tall; 0x80000000, used for lowest-height.bmp, is the most negative int32. The
// offset 54 is the 14-byte file header plus the 40-byte info header.
Bytes Bmp(uint32_t height = uint32_t(-17)) {
  return Cat({B("BM"), LE32(54), Zeros(4), LE32(54), LE32(40), LE32(33), LE32(height), LE16(1), LE16(24), Zeros(24)});
}
// The segment length counts its own two bytes but not the marker, so a 15-byte payload is written
// with length 17.
Bytes Seg(uint8_t marker, const Bytes& payload) {
  return Cat({{0xFF, marker}, BE16(uint16_t(payload.size() + 2)), payload});
}
// Start of image, a JFIF APP0, a quantisation table, a Huffman table, a baseline frame header
// (0xC0), a scan header and end of image; the table and scan bytes are filler.
Bytes Jpeg() {
  return Cat({{0xFF, 0xD8},
              Seg(0xE0, Cat({B("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}})),
              Seg(0xDB, Bytes(65, 1)),
              Seg(0xC4, Bytes(29, 2)),
              Seg(0xC0, {8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}),
              Seg(0xDA, Bytes(10, 3)),
              {0xFF, 0xD9}});
}
// A PNG chunk: big-endian data length, the four-letter type, the data, then four 0xCC bytes where
// the CRC goes.
Bytes Chunk(std::string_view type, const Bytes& data) {
  return Cat({BE32(uint32_t(data.size())), B(type), data, Bytes(4, 0xCC)});
}
// IHDR follows a gAMA chunk here, so the probe has to step over a chunk before it reaches the
// header with 300 by 200 pixels.
Bytes Png() {
  return Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
              Chunk("gAMA", BE32(45455)),
              Chunk("IHDR", Cat({BE32(300), BE32(200), {8, 6, 0, 0, 0}})),
              Chunk("IDAT", Zeros(20)),
              Chunk("IEND", {})});
}
// The box length counts the 8 header bytes, so a bpcc box with 3 content bytes is written with
// length 11.
Bytes Box(std::string_view type, const Bytes& contents) {
  return Cat({BE32(uint32_t(contents.size() + 8)), B(type), contents});
}
// Signature box (length 12), file type box, a header box holding ihdr, bpcc and colr, and a
// codestream box; ihdr's bits-per-component byte 0xFF leaves the component depths to the bpcc box.
Bytes Jp2() {
  return Cat({BE32(12),
              B("jP  "),
              {0x0D, 0x0A, 0x87, 0x0A},
              Box("ftyp", Cat({B("jp2 "), BE32(0), B("jp2 ")})),
              Box("jp2h", Cat({Box("ihdr", Cat({BE32(1080), BE32(1920), BE16(3), {0xFF, 7, 0, 0}})),
                               Box("bpcc", {7, 7, 0x8F}), Box("colr", {1, 0, 0, 0, 0, 0, 16})})),
              Box("jp2c", Cat({{0xFF, 0x4F, 0xFF, 0x51}, Zeros(20)}))});
}
// A box with a 64-bit length of 0 at the top level, first in the header box, or after the
// header box that leaves its bits per component to another box: each ends the walk.
Bytes Jp2ZeroLength(int where) {
  // Length field 1 announces a 64-bit length, whose two words here are both 0.
  const Bytes zero = Cat({BE32(1), B("res "), BE32(0), BE32(0)});
  const Bytes header = Box("ihdr", Cat({BE32(64), BE32(48), BE16(3), {0xFF, 7, 0, 0}}));
  // where 0 puts the zero-length box at the top level, 1 makes it the whole content of jp2h, and 2
  // places it after ihdr, whose 0xFF depth byte leaves the depths to a box the walk never reaches.
  const Bytes top = where == 0 ? zero : Box("jp2h", where == 1 ? zero : Cat({header, zero}));
  return Cat({BE32(12), B("jP  "), {0x0D, 0x0A, 0x87, 0x0A}, Box("ftyp", Cat({B("jp2 "), BE32(0), B("jp2 ")})), top});
}
// The header box with a 64-bit length, and a last box that runs to the end.
Bytes Jp2LongBoxes() {
  const Bytes header = Box("ihdr", Cat({BE32(64), BE32(48), BE16(1), {7, 7, 0, 0}}));
  // jp2h uses length 1 and a 64-bit length of header.size() + 16, counting 4 length, 4 type and 8
  // extended-length bytes (22 + 16 = 38); jp2c has length 0, which JPEG 2000 reads as running to
  // the end of the file.
  return Cat({BE32(12),
              B("jP  "),
              {0x0D, 0x0A, 0x87, 0x0A},
              Box("ftyp", Cat({B("jp2 "), BE32(0), B("jp2 ")})),
              BE32(1),
              B("jp2h"),
              BE32(0),
              BE32(uint32_t(header.size() + 16)),
              header,
              BE32(0),
              B("jp2c"),
              Zeros(8)});
}

// A 128-byte ID3v1 block with a track number.
Bytes ID3v1Block() {
  // 3 + 30 + 30 + 30 + 4 + 28 + 3 = 128 bytes: the comment field is 28 bytes, then a zero byte and
  // track 7 in the ID3v1.1 layout, then genre 17.
  return Cat({B("TAG"),
              B("Title"),
              Zeros(25),
              B("Artist"),
              Zeros(24),
              B("Album"),
              Zeros(25),
              B("2001"),
              B("Comment"),
              Zeros(21),
              {0, 7, 17}});
}
// A 128-byte ID3v1.0 block: fields padded with spaces, a comment of all 30 bytes, no track.
Bytes ID3v10Block() {
  // resize pads short texts with spaces to the field width and would cut longer ones.
  const auto field = [](std::string_view text, size_t width) {
    Bytes bytes = B(text);
    bytes.resize(width, ' ');
    return bytes;
  };
  // 3 + 4 × 30 + 4 + 1 = 128; the comment text is exactly 30 characters, so the byte before the
  // last comment byte is not zero and no track number can be read.
  return Cat({B("TAG"),
              field("Title", 30),
              field("Artist", 30),
              field("Album", 30),
              B("1999"),
              field("A comment that fills its field", 30),
              {12}});
}
// An ID3v1 block after a little audio, and the same with the 227-byte enhanced block before it.
Bytes ID3v1() { return Cat({Bytes(16, 0xFF), ID3v1Block()}); }
// The enhanced block is 'TAG+' and 223 bytes, 227 in all, set directly before the 128-byte block.
Bytes EnhancedID3v1() { return Cat({Bytes(16, 0xFF), B("TAG+"), Bytes(223, 'x'), ID3v1Block()}); }

// Hand-written seeds, each named for the file it becomes: every frame family of the three
// versions, header flags, and layouts that are damaged or lie beyond the tag.
std::vector<std::pair<std::string, Bytes>> Tags() {
  // clang-format off
  const Bytes png = Png(), jpeg = Jpeg();
  // Encoding byte 1, the FF FE byte order mark, the text in UTF-16LE and a two-byte terminator;
  // TPE1 and the ID3v2.2 TP1 share it.
  const Bytes utf16 = Cat({{1, 0xFF, 0xFE}, UTF16LE(u"Titel \u00E4"), {0, 0}});
  // Frames of most ID3v2.3 families, with known, unknown and lowercase-free identifiers and
  // several TXXX, COMM and PRIV keys; the 16 closing zero bytes stand where padding follows the
  // frames.
  const Bytes v23 = Cat({
      Frame23("TIT2", B("\0Title"sv)), Frame23("TPE1", utf16), Frame23("TALB", Cat({{2}, {0, 'A', 0, 'l'}})),
      Frame23("TRCK", B("\0" "3/12"sv)), Frame23("TCON", B("\0(4)(17)Eurodisco((x)"sv)), Frame23("TYER", B("\0" "2001"sv)),
      Frame23("TDRC", B("\x03" "2001-02-28T13:45"sv)), Frame23("TXXX", B("\0MusicBrainz Album Id\0abc"sv)),
      Frame23("TXXX", B("\0CUE_TRACK01_ISRC\0x"sv)), Frame23("TXXX", B("\0Own description\0value"sv)), Frame23("COMM", B("\0engiTunNORM\0 000001"sv)),
      Frame23("COMM", Cat({{1}, B("eng"), {0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 't', 0, 0, 0}})),
      Frame23("USLT", B("\0eng\0Lyrics"sv)), Frame23("PRIV", B("WM/MediaClassPrimaryID\0\xBC}`\xD1#\xE3\xE2K\x86\xA1H\xA4*(D\x1E"sv)),
      Frame23("PRIV", B("AverageLevel\0\x10\0\0\0"sv)), Frame23("PRIV", B("unknown.owner\0\x01\x02"sv)),
      Frame23("APIC", Cat({B("\0image/png\0\x03" "Cover\0"sv), png})), Frame23("APIC", Cat({B("\0image/jpeg\0\x04\0"sv), jpeg})),
      Frame23("GEOB", B("\0application/x\0file.bin\0desc\0\x01\x02\x03"sv)), Frame23("UFID", B("http://musicbrainz.org\0id-1"sv)),
      Frame23("PCNT", B("\0\0\0\x07"sv)), Frame23("POPM", B("a@b.c\0\xC4\0\0\0\x02"sv)), Frame23("PCST", B("\0\0\0\x01"sv)),
      Frame23("RGAD", B("\0\0\x80\0\x2C\x0A\x4C\x0A"sv)), Frame23("MCDI", Bytes(20, 0xAA)),
      Frame23("IPLS", B("\0producer\0Someone\0guitar\0Other\0"sv)), Frame23("SYLT", B("\0eng\x02\x01" "desc\0la\0\0\0\0\x10li\0\0\0\x01\0"sv)),
      Frame23("TLAN", B("\0eng\0ger"sv)), Frame23("TFLT", B("\0/3"sv)), Frame23("WOAR", B("http://a.example"sv)),
      Frame23("WXXX", B("\0http://b.example\0"sv)), Frame23("TCP ", B("\0" "1"sv)), Frame23("XYZW", B("raw")),
      Frame23("TXYZ", B("\0text"sv)), Frame23("TCMP", B("\0" "1"sv), 0x00, 0x80), Frame23("TENC", B("\0x"sv), 0x00, 0x40),
      Frame23("TCOP", B("\0x"sv), 0x00, 0x20), Zeros(16)});
  // ID3v2.4 bodies in encodings 0 and 3, including a TPE1 with two null-separated values and UTF-8
  // text outside Latin-1.
  const Bytes v24 = Cat({
      Frame24("TIT2", B("\x03Title \xC3\xA4"sv)), Frame24("TPE1", B("\x03One\0Two"sv)), Frame24("TDRC", B("\0" "2010-05"sv)),
      Frame24("TXXX", B("\x03" "REPLAYGAIN_TRACK_GAIN\0-6.5 dB"sv)), Frame24("TIT3", B("\0\xFF\0sub"sv), 0x00, 0x02),
      Frame24("TIT1", Cat({{0, 0, 0, 4}, B("\0abc"sv)}), 0x00, 0x01), Frame24("TOAL", Cat({{0, 0, 0, 4}, B("\0\xFF\0x"sv)}), 0x00, 0x03),
      Frame24("TPE2", B("\0x"sv), 0x00, 0x04), Frame24("TPE3", B("\0x"sv), 0x00, 0x08), Frame24("TPE4", B("\0x"sv), 0x00, 0x40),
      Frame24("APIC", Cat({B("\x03image/gif\0\x00\0"sv), Gif()})), Frame24("COMM", B("\x03" "eng\0comment"sv)),
      Frame24("TCON", B("\x03" "Rock\0(12)"sv)),
      Frame24("TXXX", Cat({{3}, B(TextToUtf8(u"\u03C9\u03C3\u03C2 \u017E\u00FF")), {0}, B("value")})), Frame24("TSRC", B("\0USRC17607839"sv))});
  // ID3v2.2 frames with three-letter identifiers, and PIC bodies that name their image by a
  // three-character format instead of a MIME type.
  const Bytes v22 = Cat({
      Frame22("TT2", B("\0Title"sv)), Frame22("TP1", utf16), Frame22("TRK", B("\0" "1/2"sv)), Frame22("TCO", B("\0(13)"sv)),
      Frame22("COM", B("\0engiTunSMPB\0 00000000"sv)), Frame22("COM", B("\0eng\0plain"sv)),
      Frame22("PIC", Cat({B("\0PNG\x03" "d\0"sv), png})), Frame22("PIC", Cat({B("\0BMP\x00\0"sv), Bmp()})),
      Frame22("UFI", B("owner\0\x01id"sv)), Frame22("PCS", B("\0\0\0\x01"sv)), Frame22("ULT", B("\0eng\0lyr"sv)),
      Frame22("TDA", B("\0" "0102"sv)), Frame22("XYZ", B("raw")), Frame22("TXY", B("\0x"sv)), Zeros(8)});
  // clang-format on
  const Bytes extended = Cat({BE32(10), {0x80, 0}, BE32(0), BE32(0x12345678)});
  // Bodies holding FF 00 pairs, as unsynchronisation writes them, for a tag with header flag 0x80,
  // the unsynchronisation bit.
  const Bytes unsynchronised =
      Cat({Frame23("TIT2", B("\0\xFF\0\xE0x"sv)),
           Frame23("APIC", Cat({B("\0image/jpeg\0\x03\0"sv), {0xFF, 0, 0xD8, 0xFF, 0, 0xE0}}))});
  // The extended header's size 10 counts its 2 flag bytes, 4 padding-size bytes and 4 CRC bytes,
  // the CRC being present by flag 0x80; header flag 0x40 announces it, and in v24-footer flag 0x10
  // announces the footer that follows the tag.
  return {
      {"v23-families", Tag(3, v23)},
      {"v24-flags", Tag(4, v24)},
      {"v22-families", Tag(2, v22)},
      {"v23-extended-header", Tag(3, Cat({extended, Frame23("TIT2", B("\0x"sv))}), 0x40)},
      {"v24-footer", Cat({Tag(4, Frame24("TIT2", B("\0x"sv)), 0x10), B("3DI\x04\0\x10\0\0\0\x0B"sv)})},
      {"v23-unsynchronised", Tag(3, unsynchronised, 0x80)},
      {"v23-garbage-between-frames",
       Tag(3, Cat({Frame23("TIT2", B("\0x"sv)), B("abc"), Frame23("tit2", B("\0y"sv)), Frame23("TALB", B("\0z"sv))}))},
      {"v23-frame-past-the-end", Cat({Tag(3, Frame23("TIT2", B("\0x"sv))), Frame23("TALB", B("\0zzzz"sv))})},
      {"v23-with-id3v1", Cat({Tag(3, Frame23("TIT2", B("\0x"sv))), ID3v1()})},
      {"v22-with-enhanced-id3v1", Cat({Tag(2, Frame22("TT2", B("\0x"sv))), EnhancedID3v1()})},
      {"id3v1-only", ID3v1()},
      {"id3v10-only", Cat({Bytes(16, 0xFF), ID3v10Block()})},
      {"enhanced-block-without-id3v1", Cat({Bytes(16, 0xFF), B("TAG+"), Bytes(223, 'y'), Zeros(128)})},
      {"v5-unknown-version", Tag(5, Frame23("TIT2", B("\0x"sv)))},
      {"header-only", B({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0})},
  };
}

// The pictures of the image corpus, with the MIME type and ID3v2.2 format that name each.
struct Picture {
  // file names the image in the image corpus; mimeType serves APIC bodies and the three-character
  // format serves ID3v2.2 PIC bodies.
  std::string file, mimeType, format;
  Bytes bytes;
};

// clang-format off
std::vector<Picture> Pictures() {
  // PictureBodies reads this same list, so each picture frame seed carries every image here,
  // including the JPEG 2000 boxes that end early.
  return {{"1x1.gif", "image/gif", "GIF", Gif()},
          {"top-down.bmp", "image/bmp", "BMP", Bmp()},
          {"baseline.jpg", "image/jpeg", "JPG", Jpeg()},
          {"rgba.png", "image/png", "PNG", Png()},
          {"bpcc.jp2", "image/jp2", "JP2", Jp2()},
          {"long-boxes.jp2", "image/jp2", "JP2", Jp2LongBoxes()},
          {"zero-length-box.jp2", "image/jp2", "JP2", Jp2ZeroLength(0)},
          {"zero-length-in-header.jp2", "image/jp2", "JP2", Jp2ZeroLength(1)},
          {"zero-length-after-header.jp2", "image/jp2", "JP2", Jp2ZeroLength(2)},
          {"lowest-height.bmp", "image/bmp", "BMP", Bmp(0x80000000)}};
}
// clang-format on

// Text in encoding 0 (Latin-1), 1 (UTF-16 with byte order mark), 2 (UTF-16BE) or 3 (UTF-8),
// with the encoding's terminator when `terminated`.
Bytes Encoded(uint8_t encoding, std::u16string_view text, bool terminated = false) {
  // width is the code unit size, which sets the terminator length below.
  Bytes out;
  size_t width = 1;
  switch (encoding) {
    case 0: out = B(TextToAnsi(text)); break;
    case 1:
      out = Cat({{0xFF, 0xFE}, UTF16LE(text)});
      width = 2;
      break;
    case 2:
      // Encoding 2 writes each UTF-16 unit high byte first, with no byte order mark.
      for (char16_t c : text) out.insert(out.end(), {uint8_t(c >> 8), uint8_t(c)});
      width = 2;
      break;
    default: out = B(TextToUtf8(text)); break;
  }
  // One zero for Latin-1 and UTF-8, two for the UTF-16 encodings: Encoded(1, u"la", true) gives FF
  // FE 6C 00 61 00 00 00.
  if (terminated) out.insert(out.end(), width, 0);
  return out;
}

// The bodies of a frame class family in one encoding; `key` is the description or owner.
using BodyMaker = std::vector<Bytes> (*)(uint8_t e, std::u16string_view key);

// Puts the encoding byte in front of the concatenated parts, the layout the encoded-text bodies
// here start with.
Bytes WithEncoding(uint8_t e, std::initializer_list<Bytes> parts) { return Cat({{e}, Cat(parts)}); }
// The text is a template argument, so each instantiation has the plain BodyMaker signature and can
// stand in the table without a capture.
template <const char16_t* Value>
std::vector<Bytes> TextBody(uint8_t e, std::u16string_view) {
  return {WithEncoding(e, {Encoded(e, Value)})};
}

// One value shape per text family: free text, a number, a number pair, a date and time, a list
// with an empty element, a day and month, a file type.
constexpr char16_t kText[] = u"Text \u00E4 (x)", kNumber[] = u"12", kNumberPair[] = u"3/12",
                   kDateTime[] = u"2001-02-28T13:45", kList[] = u"One/Two//Three", kDayMonth[] = u"0102",
                   kFileType[] = u"/3";

// Genre references of every numeric form, one text per encoding.
std::vector<Bytes> GenreBodies(uint8_t e, std::u16string_view) {
  // Four texts indexed by the encoding byte, so e must stay below 4, as the loop in
  // RegisteredClassTags keeps it.
  static constexpr const char16_t* kGenres[] = {u"(4)(0x11)(RX)Eurodisco((x)", u"(0X1F)($10)(x2)(X3)Pop",
                                                u"(-3)(+4)(255)(CR)", u"(99999999999)(-2147483649)(2147483648)Rock"};
  return {WithEncoding(e, {Encoded(e, kGenres[e])})};
}

// One body per corpus picture: format or zero-terminated MIME type, picture type 3, the key
// terminated in encoding e, then the image bytes.
std::vector<Bytes> PictureBodies(uint8_t e, std::u16string_view key, bool v22) {
  std::vector<Bytes> bodies;
  for (const Picture& p : Pictures())
    bodies.push_back(
        WithEncoding(e, {v22 ? B(p.format) : Cat({B(p.mimeType), {0}}), {3}, Encoded(e, key, true), p.bytes}));
  return bodies;
}

// Private frames of the owner `key`, one per data.
std::vector<Bytes> Private(std::u16string_view key, std::initializer_list<Bytes> data) {
  std::vector<Bytes> bodies;
  // The owner is written as Latin-1 with a single zero and no encoding byte, since a PRIV body
  // begins with its owner.
  for (const Bytes& d : data) bodies.push_back(Cat({B(TextToAnsi(key)), {0}, d}));
  return bodies;
}

// Families of frame classes, most derived first: a registered class takes the bodies of the
// first family it inherits from.
struct Family {
  // Compared with inheritsFrom, so a family also takes every class derived from its base.
  const ItemClass* base;
  BodyMaker bodies;
};

// clang-format off
const Family kFamilies[] = {
    {&TmoxID3v22PICTagClass, [](uint8_t e, std::u16string_view key) { return PictureBodies(e, key, true); }},
    {&TmoxID3v23APICTagClass, [](uint8_t e, std::u16string_view key) { return PictureBodies(e, key, false); }},
    {&TmoxID3v23GEOBTagClass,
     [](uint8_t e, std::u16string_view key) {
       // The MIME type stays Latin-1 with one zero whatever e is; the file name and the key follow
       // in encoding e, then three data bytes.
       return std::vector<Bytes>{WithEncoding(e, {B("application/x-bin\0"sv), Encoded(e, u"file.bin", true), Encoded(e, key, true), {1, 2, 3}})};
     }},
    {&TmoxID3v23SYLTTagClass,
     [](uint8_t e, std::u16string_view key) {
       // Language, then two format bytes, the key, and each syllable followed by its big-endian
       // 32-bit time: "la" at 0x10 and "li" at 0x100.
       return std::vector<Bytes>{WithEncoding(e, {B("eng\x02\x01"sv), Encoded(e, key, true), Encoded(e, u"la", true), BE32(0x10),
                                           Encoded(e, u"li", true), BE32(0x100)})};
     }},
    {&TmoxID3v23USERTagClass, [](uint8_t e, std::u16string_view) { return std::vector<Bytes>{WithEncoding(e, {B("eng"), Encoded(e, kText)})}; }},
    {&TmoxID3v22CustomEncodingLangTagClass,
     [](uint8_t e, std::u16string_view key) { return std::vector<Bytes>{WithEncoding(e, {B("eng"), Encoded(e, key, true), Encoded(e, kText)})}; }},
    {&TmoxID3v23CustomEncodingLangTagClass,
     [](uint8_t e, std::u16string_view key) { return std::vector<Bytes>{WithEncoding(e, {B("eng"), Encoded(e, key, true), Encoded(e, kText)})}; }},
    {&TmoxID3v23IPLSTagClass,
     [](uint8_t e, std::u16string_view) {
       // Alternating role and person, each terminated except the last, which ends with the body.
       return std::vector<Bytes>{WithEncoding(e, {Encoded(e, u"producer", true), Encoded(e, u"Someone", true), Encoded(e, u"guitar", true),
                                           Encoded(e, u"Other")})};
     }},
    {&TmoxID3v23TLANTagClass,
     [](uint8_t e, std::u16string_view) { return std::vector<Bytes>{WithEncoding(e, {Encoded(e, u"eng", true), Encoded(e, u"ger")})}; }},
    {&TmoxID3v23TFLTTagClass, TextBody<kFileType>},
    {&TmoxID3v22TCOTagClass, GenreBodies},
    {&TmoxID3v23TCONTagClass, GenreBodies},
    {&TmoxID3v23WXXXTagClass,
     [](uint8_t e, std::u16string_view key) { return std::vector<Bytes>{WithEncoding(e, {Encoded(e, key, true), B("http://b.example")})}; }},
    {&TmoxID3v23TXXXExVideoKindTagClass,
     [](uint8_t e, std::u16string_view key) {
       // Every value the renderer names, and some it does not, spread over the encodings.
       static const std::vector<std::u16string> kValues[] = {
           {kText, u"1", u"-1"}, {u"+2", u"5", u"+"}, {u"6", u"9", u"1234567890"}, {u"10", u"11", u"14"}};
       std::vector<Bytes> bodies;
       // Three values per encoding, so the twelve values are spread over encodings 0 to 3 and each
       // becomes its own seed.
       for (const std::u16string& value : kValues[e]) bodies.push_back(WithEncoding(e, {Encoded(e, key, true), Encoded(e, value)}));
       return bodies;
     }},
    {&TmoxID3v23TXXXExDateTimeTagClass,
     [](uint8_t e, std::u16string_view key) { return std::vector<Bytes>{WithEncoding(e, {Encoded(e, key, true), Encoded(e, kDateTime)})}; }},
    {&TmoxID3v23TXXXTagClass,
     [](uint8_t e, std::u16string_view key) { return std::vector<Bytes>{WithEncoding(e, {Encoded(e, key, true), Encoded(e, kText)})}; }},
    {&TmoxID3v23CustomTextTagClass,
     [](uint8_t, std::u16string_view) { return std::vector<Bytes>{B("http://a.example"), B("HTTPS://B.EXAMPLE/x")}; }},
    {&TmoxID3v22UFITagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{B("owner\0id-1"sv)}; }},
    {&TmoxID3v23UFIDTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{B("http://musicbrainz.org\0id-1"sv)}; }},
    {&TmoxID3v23POPMTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{B("a@b.c\0\xC4\0\0\x01\x02"sv)}; }},
    {&TmoxID3v23PCNTTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{BE32(7), Cat({BE32(1), {2}})}; }},
    {&TmoxID3v22PCSTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{BE32(1)}; }},
    {&TmoxID3v23PCSTTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{BE32(1)}; }},
    {&TmoxID3v23RGADTagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{B("\0\0\x80\0\x2C\x0A\x4C\x0A"sv)}; }},
    {&TmoxID3v23MCDITagClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{Bytes(20, 0xAA)}; }},
    {&TmoxID3v23PRIVExUTF8TagClass, [](uint8_t, std::u16string_view key) { return Private(key, {B("Text \xC3\xA4\0"sv)}); }},
    {&TmoxID3v23PRIVExUnicodeTagClass, [](uint8_t, std::u16string_view key) { return Private(key, {Encoded(1, kText, true)}); }},
    {&TmoxID3v23PRIVExGUIDTagClass,
     [](uint8_t, std::u16string_view key) { return Private(key, {B("\xBC}`\xD1#\xE3\xE2K\x86\xA1H\xA4*(D\x1E"sv), Bytes(7, 1), {}}); }},
    {&TmoxID3v23PRIVExDWORDTagClass, [](uint8_t, std::u16string_view key) { return Private(key, {B("\x10\0\0\0"sv), Bytes(3, 1), {}}); }},
    {&TmoxID3v23PRIVTagClass, [](uint8_t, std::u16string_view key) { return Private(key, {B("data\0\x01\x02"sv)}); }},
    {&TmoxID3v22CustomEncodingTextDateTimeTagClass, TextBody<kDateTime>},
    {&TmoxID3v23CustomEncodingTextDateTimeTagClass, TextBody<kDateTime>},
    {&TmoxID3v22CustomEncodingTextListTagClass, TextBody<kList>},
    {&TmoxID3v23CustomEncodingTextListTagClass, TextBody<kList>},
    {&TmoxID3v22CustomEncodingTextNum2TagClass, TextBody<kNumberPair>},
    {&TmoxID3v23CustomEncodingTextNum2TagClass, TextBody<kNumberPair>},
    {&TmoxID3v22NumExTextTagClass, TextBody<kDayMonth>},
    {&TmoxID3v22NumExTextTag2Class, TextBody<kDayMonth>},
    {&TmoxID3v22CustomEncodingTextNumTagClass, TextBody<kNumber>},
    {&TmoxID3v23CustomEncodingTextNumTagClass, TextBody<kNumber>},
    {&TmoxID3v22CustomEncodingTagClass, TextBody<kText>},
    {&TmoxID3v23CustomEncodingTagClass, TextBody<kText>},
    {&TmoxID3ItemClass, [](uint8_t, std::u16string_view) { return std::vector<Bytes>{Bytes{1, 2, 3, 0, 4}}; }},
};
// clang-format on

// How the classes of a registry are selected: frames by the identifier their class name
// carries, specialisations by the description or owner of one frame.
struct RegistryUse {
  // The registry whose classes RegisteredClasses lists.
  TmoxID3Registry registry;
  int version;                  // 2, or 3 for the ID3v2.3/2.4 registries
  std::string_view prefix;      // frame registries: the class name prefix before the identifier
  std::string_view keyedFrame;  // keyed registries: the frame that carries the key
};

// clang-format off
const RegistryUse kRegistryUses[] = {
    {TmoxID3Registry::ID3v22Frames, 2, TmoxID3v22CustomTagClass.NamePrefix(), {}},
    {TmoxID3Registry::ID3v22Comments, 2, {}, "COM"},
    {TmoxID3Registry::ID3v23Frames, 3, TmoxID3v23CustomTagClass.NamePrefix(), {}},
    {TmoxID3Registry::Comments, 3, {}, "COMM"},
    {TmoxID3Registry::UserTexts, 3, {}, "TXXX"},
    {TmoxID3Registry::PrivateOwners, 3, {}, "PRIV"},
};
// clang-format on

std::string FrameIDOf(const RegistryUse& use, const ID3ItemClass& cls) {
  // In a keyed registry every class shares the frame that carries the key, so any comment
  // specialisation gets COMM.
  if (!use.keyedFrame.empty()) return std::string(use.keyedFrame);
  std::string_view escaped;
  // The identifier follows the prefix in the class name in an escaped form; a name without one
  // throws, and main reports it.
  if (!FrameIDOfClassName(cls.name(), use.prefix, escaped))
    throw std::runtime_error("no frame identifier in the class name " + std::string(cls.name()));
  std::string id;
  // Each decoded unit becomes one byte of the identifier.
  for (char16_t c : DecodeClassKey(escaped)) id.push_back(static_cast<char>(c));
  return id;
}

Bytes OneFrameTag(int version, const std::string& id, const Bytes& body) {
  // Version 2 builds ID3v2.2, 3 builds ID3v2.3, and any other value ID3v2.4.
  if (version == 2) return Tag(2, Frame22(id, body));
  return version == 3 ? Tag(3, Frame23(id, body)) : Tag(4, Frame24(id, body));
}

// True only when the tag loads without failure or parse error and some frame's class is cls
// itself, compared by address; a frame taken by a related class does not count.
bool Creates(const Bytes& tag, const ID3ItemClass& cls) {
  const LoadedTag loaded = LoadTag(tag);
  if (loaded.failed || loaded.tag->ParseError()) return false;
  for (const TmoxID3Item* frame : Frames(*loaded.tag))
    if (&frame->ClassType() == &cls) return true;
  return false;
}

// One seed per registered class and text encoding, each a tag of one frame that selects the
// class: ID3v2.3 for encodings 0 and 1, ID3v2.4 for 2 and 3 (ID3v2.2 registries keep 2).
std::vector<std::pair<std::string, Bytes>> RegisteredClassTags() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  std::vector<std::string> missing;
  for (const RegistryUse& use : kRegistryUses) {
    // A class listed twice in one registry is handled once.
    std::set<const ID3ItemClass*> done;
    for (const ID3ItemClass* cls : RegisteredClasses(use.registry)) {
      if (!done.insert(cls).second) continue;
      const std::string id = FrameIDOf(use, *cls);
      // Frame registries use a fixed description; keyed ones take the key from the class name,
      // which the body must carry for the class to be chosen.
      const std::u16string key = use.keyedFrame.empty() ? u"Description" : cls->KeyFromClassName();
      // The first family whose base the class inherits from; kFamilies lists derived bases first
      // and ends with TmoxID3ItemClass.
      const auto family = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                       [&](const Family& f) { return cls->inheritsFrom(*f.base); });
      // Bodies that do not depend on e repeat on each pass, as with the two URL bodies of a custom
      // text class, so only their first pass makes seeds.
      std::set<Bytes> bodies;
      for (uint8_t e = 0; e < 4; ++e) {
        // Latin-1 cannot hold a key character above 0xFF, so such keys skip encoding 0.
        if (e == 0 && std::any_of(key.begin(), key.end(), [](char16_t c) { return c > 0xFF; })) continue;
        for (const Bytes& body : family->bodies(e, key)) {
          if (!bodies.insert(body).second) continue;
          // e = 1 gives ID3v2.3, e = 3 gives ID3v2.4; ID3v2.2 registries keep version 2 for every
          // encoding.
          const int version = use.version == 2 ? 2 : (e < 2 ? 3 : 4);
          const Bytes tag = OneFrameTag(version, id, body);
          // Only tags that really create the class become seeds; numbering by seeds.size() keeps
          // names unique across all classes.
          if (Creates(tag, *cls))
            seeds.emplace_back(std::string(cls->name()) + "-" + std::to_string(seeds.size()), tag);
        }
      }
      // If this class added no seed, the last seed belongs to an earlier class and its name lacks
      // this class's prefix.
      if (seeds.empty() || !seeds.back().first.starts_with(std::string(cls->name()) + "-"))
        missing.emplace_back(cls->name());
    }
  }
  // Every class without a seed is named in one error, which main prints before returning 1.
  if (!missing.empty()) {
    std::string list;
    for (const std::string& name : missing) list += " " + name;
    throw std::runtime_error("no seed selects" + list);
  }
  return seeds;
}

// Files that hold a tag beyond their start: in the ID3 chunk of a WAV and an AIFF file, at the
// offset a DSF header names, right after the first tag, and appended before an APE tag and an
// ID3v1 block.
std::vector<std::pair<std::string, Bytes>> ElsewhereTags() {
  // An ID3v2.4 tag with a known and an unknown frame, placed in each container layout below.
  const Bytes tag = Tag(4, Cat({Frame24("TIT2", B("\3Elsewhere"sv)), Frame24("XYZW", B("odd"))}));
  const uint32_t size = uint32_t(tag.size());
  // Seven bits per byte, high bits first: 200 gives 00 00 01 48.
  auto syncSafe = [](uint32_t v) {
    return Bytes{uint8_t(v >> 21 & 0x7F), uint8_t(v >> 14 & 0x7F), uint8_t(v >> 7 & 0x7F), uint8_t(v & 0x7F)};
  };
  const Bytes body = Frame24("TIT2", B("\3Appended"sv));
  // A tag with footer flag 0x10, then its footer: '3DI', version 4, flags 0x10 and the body size
  // in syncsafe form.
  const Bytes footed = Cat({Tag(4, body, 0x10), B("3DI\4\0\x10"sv), syncSafe(uint32_t(body.size()))});
  // An APE footer: version 2000, size 32, no items, flags 0.
  const Bytes ape = Cat({B("APETAGEX"), LE32(2000), LE32(32), LE32(0), LE32(0), Zeros(8)});
  // An APE tag with its header (flags bit 31), and a Lyrics3 v2 block: fields, size, "LYRICS200".
  const Bytes apeFooter = Cat({B("APETAGEX"), LE32(2000), LE32(32), LE32(0), LE32(0x80000000u), Zeros(8)});
  // Flags 0xA0000000 set bit 31 for a tag with a header and bit 29, which marks this block as the
  // header; the footer follows directly.
  const Bytes headedApe = Cat({B("APETAGEX"), LE32(2000), LE32(32), LE32(0), LE32(0xA0000000u), Zeros(8), apeFooter});
  // The IND field of size 00002 holds "10"; 000021 counts 'LYRICSBEGIN' and the field, 11 + 10 =
  // 21.
  const Bytes lyrics3v2 = B("LYRICSBEGININD0000210"s + "000021" + "LYRICS200");
  // The RIFF size counts 'WAVE' (4), the fmt chunk (8 + 16), the id3 chunk header (8) and the tag;
  // the DSF header is 28 bytes, its 64-bit values written as two LE32, and its metadata pointer 28
  // points right after it.
  return {
      {"riff-id3-chunk", Cat({B("RIFF"), LE32(4 + 24 + 8 + size), B("WAVE"), B("fmt "), LE32(16), Zeros(16), B("id3 "),
                              LE32(size), tag})},
      {"aiff-id3-chunk",
       Cat({B("FORM"), BE32(4 + 16 + 8 + size), B("AIFC"), B("FVER"), BE32(7), Zeros(8), B("ID3 "), BE32(size), tag})},
      {"dsf-metadata", Cat({B("DSD "), LE32(28), LE32(0), LE32(28 + size), LE32(0), LE32(28), LE32(0), tag})},
      {"second-tag", Cat({tag, tag})},
      {"appended-tag", Cat({Zeros(16), footed, ape, B("TAG"), Zeros(125)})},
      // The other tagging systems an appended tag stands before, in the orders files hold them.
      {"appended-lyrics3v2", Cat({Zeros(16), footed, lyrics3v2, B("TAG"), Zeros(125)})},
      {"appended-lyrics3v1-ape",
       Cat({Zeros(16), footed, B("LYRICSBEGINla laLYRICSEND"), headedApe, B("TAG"), Zeros(125)})},
      {"appended-ape-lyrics3v2", Cat({Zeros(16), footed, headedApe, lyrics3v2})},
      // Several chunks, one of odd size with its pad byte, and a chain of following tags.
      {"riff-odd-chunks", Cat({B("RIFF"), LE32(4 + 12 + 8 + size + 8 + 4), B("WAVE"), B("junk"), LE32(3), B("abc\0"),
                               B("ID3 "), LE32(size), tag, B("data"), LE32(4), Zeros(4)})},
      {"following-chain", Cat({tag, tag, tag, tag, Zeros(8)})},
  };
}

// Opens in binary and truncates; a failed open or write leaves the stream false and becomes the
// exception main reports.
void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Loads every tag seed and fails unless each registered class, and each class the reader
// creates outside the registries, is created by some seed.
void CheckEveryClassIsSelected(const std::filesystem::path& dir) {
  std::set<const ItemClass*> created;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Reads the whole file; every file in the directory is loaded, including any left there before
    // this run.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const LoadedTag loaded = LoadTag(bytes);
    // Every item of the tag counts, not only frames, so header classes and the ID3v1 header are
    // recorded too.
    for (int i = 0; i < loaded.tag->Count(); ++i) created.insert(&loaded.tag->GetItem(i)->ClassType());
  }
  // Classes the reader creates outside the registries, which the hand-written seeds must cover.
  std::vector<const ItemClass*> expected = {
      &TmoxID3v22HeaderClass, &TmoxID3v22ExtendedHeaderClass, &TmoxID31HeaderClass,    &TmoxID3v22TagClass,
      &TmoxID3v23TagClass,    &TmoxID3v22COMTagClass,         &TmoxID3v23TXXXTagClass, &TmoxID3v23PRIVTagClass};
  for (const RegistryUse& use : kRegistryUses)
    for (const ID3ItemClass* cls : RegisteredClasses(use.registry)) expected.push_back(cls);
  std::string missing;
  for (const ItemClass* cls : expected)
    if (!created.contains(cls)) missing += " " + std::string(cls->name());
  // Unlike RegisteredClassTags, this check accepts any seed, including the hand-written and
  // container ones.
  if (!missing.empty()) throw std::runtime_error("no seed in " + dir.string() + " creates" + missing);
}

}  // namespace

// Returns 2 on a wrong argument count and 1 when any step throws.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lorvane_fuzz_seeds TAG_DIR IMAGE_DIR\n");
    return 2;
  }
  try {
    // The user classes must be in the registries before RegisteredClassTags enumerates them and
    // the final check expects them.
    RegisterUserClasses();
    const std::filesystem::path tags = argv[1], images = argv[2];
    std::filesystem::create_directories(tags);
    std::filesystem::create_directories(images);
    for (const auto& [name, bytes] : Tags()) Write(tags, name + ".id3", bytes);
    for (const auto& [name, bytes] : RegisteredClassTags()) Write(tags, name + ".id3", bytes);
    // Container seeds keep their names without the .id3 suffix.
    for (const auto& [name, bytes] : ElsewhereTags()) Write(tags, name, bytes);
    for (const Picture& p : Pictures()) Write(images, p.file, p.bytes);
    // Runs only after every seed is written, since it reads them back from the tag directory.
    CheckEveryClassIsSelected(tags);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lorvane_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
