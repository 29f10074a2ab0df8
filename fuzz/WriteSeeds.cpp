// Writes the seed corpora of the fuzz targets: typical tags of every version and frame family,
// and small images of every format the probe knows. Usage: lorvane_fuzz_seeds TAG_DIR IMAGE_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ByteBuilder.h"

namespace {

using namespace std::literals;

Bytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Gif() { return Cat({B("GIF89a"), LE16(1), LE16(1), {0x80, 0, 0}, Bytes(6, 0xFF), B(",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;"sv)}); }
Bytes Bmp() { return Cat({B("BM"), LE32(54), Zeros(4), LE32(54), LE32(40), LE32(33), LE32(uint32_t(-17)), LE16(1), LE16(24), Zeros(24)}); }
Bytes Seg(uint8_t marker, const Bytes& payload) { return Cat({{0xFF, marker}, BE16(uint16_t(payload.size() + 2)), payload}); }
Bytes Jpeg() {
  return Cat({{0xFF, 0xD8}, Seg(0xE0, Cat({B("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}})), Seg(0xDB, Bytes(65, 1)),
              Seg(0xC4, Bytes(29, 2)), Seg(0xC0, {8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}),
              Seg(0xDA, Bytes(10, 3)), {0xFF, 0xD9}});
}
Bytes Chunk(std::string_view type, const Bytes& data) { return Cat({BE32(uint32_t(data.size())), B(type), data, Bytes(4, 0xCC)}); }
Bytes Png() {
  return Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Chunk("gAMA", BE32(45455)),
              Chunk("IHDR", Cat({BE32(300), BE32(200), {8, 6, 0, 0, 0}})), Chunk("IDAT", Zeros(20)), Chunk("IEND", {})});
}
Bytes Box(std::string_view type, const Bytes& contents) { return Cat({BE32(uint32_t(contents.size() + 8)), B(type), contents}); }
Bytes Jp2() {
  return Cat({BE32(12), B("jP  "), {0x0D, 0x0A, 0x87, 0x0A}, Box("ftyp", Cat({B("jp2 "), BE32(0), B("jp2 ")})),
              Box("jp2h", Cat({Box("ihdr", Cat({BE32(1080), BE32(1920), BE16(3), {0xFF, 7, 0, 0}})),
                               Box("bpcc", {7, 7, 0x8F}), Box("colr", {1, 0, 0, 0, 0, 0, 16})})),
              Box("jp2c", Cat({{0xFF, 0x4F, 0xFF, 0x51}, Zeros(20)}))});
}

// An ID3v1 block with a track number, after a little audio.
Bytes ID3v1() {
  Bytes block = Cat({B("TAG"), B("Title"), Zeros(25), B("Artist"), Zeros(24), B("Album"), Zeros(25), B("2001"),
                     B("Comment"), Zeros(22), {0, 7, 17}});
  return Cat({Bytes(16, 0xFF), block});
}
Bytes EnhancedID3v1() { return Cat({B("TAG+"), Bytes(223, 'x'), ID3v1()}); }

std::vector<std::pair<std::string, Bytes>> Tags() {
  const Bytes png = Png(), jpeg = Jpeg();
  const Bytes utf16 = Cat({{1, 0xFF, 0xFE}, UTF16LE(u"Titel \u00E4"), {0, 0}});
  const Bytes v23 = Cat({
      Frame23("TIT2", B("\0Title"sv)), Frame23("TPE1", utf16), Frame23("TALB", Cat({{2}, {0, 'A', 0, 'l'}})),
      Frame23("TRCK", B("\0" "3/12"sv)), Frame23("TCON", B("\0(4)(17)Eurodisco((x)"sv)), Frame23("TYER", B("\0" "2001"sv)),
      Frame23("TDRC", B("\x03" "2001-02-28T13:45"sv)), Frame23("TXXX", B("\0MusicBrainz Album Id\0abc"sv)),
      Frame23("TXXX", B("\0CUE_TRACK01_ISRC\0x"sv)), Frame23("COMM", B("\0engiTunNORM\0 000001"sv)),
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
  const Bytes v24 = Cat({
      Frame24("TIT2", B("\x03Title \xC3\xA4"sv)), Frame24("TPE1", B("\x03One\0Two"sv)), Frame24("TDRC", B("\0" "2010-05"sv)),
      Frame24("TXXX", B("\x03" "REPLAYGAIN_TRACK_GAIN\0-6.5 dB"sv)), Frame24("TIT3", B("\0\xFF\0sub"sv), 0x00, 0x02),
      Frame24("TIT1", Cat({{0, 0, 0, 4}, B("\0abc"sv)}), 0x00, 0x01), Frame24("TOAL", Cat({{0, 0, 0, 4}, B("\0\xFF\0x"sv)}), 0x00, 0x03),
      Frame24("TPE2", B("\0x"sv), 0x00, 0x04), Frame24("TPE3", B("\0x"sv), 0x00, 0x08), Frame24("TPE4", B("\0x"sv), 0x00, 0x40),
      Frame24("APIC", Cat({B("\x03image/gif\0\x00\0"sv), Gif()})), Frame24("COMM", B("\x03" "eng\0comment"sv)),
      Frame24("TCON", B("\x03" "Rock\0(12)"sv)), Frame24("TSRC", B("\0USRC17607839"sv))});
  const Bytes v22 = Cat({
      Frame22("TT2", B("\0Title"sv)), Frame22("TP1", utf16), Frame22("TRK", B("\0" "1/2"sv)), Frame22("TCO", B("\0(13)"sv)),
      Frame22("COM", B("\0engiTunSMPB\0 00000000"sv)), Frame22("COM", B("\0eng\0plain"sv)),
      Frame22("PIC", Cat({B("\0PNG\x03" "d\0"sv), png})), Frame22("PIC", Cat({B("\0BMP\x00\0"sv), Bmp()})),
      Frame22("UFI", B("owner\0\x01id"sv)), Frame22("PCS", B("\0\0\0\x01"sv)), Frame22("ULT", B("\0eng\0lyr"sv)),
      Frame22("TDA", B("\0" "0102"sv)), Frame22("XYZ", B("raw")), Frame22("TXY", B("\0x"sv)), Zeros(8)});
  const Bytes extended = Cat({BE32(10), {0x80, 0}, BE32(0), BE32(0x12345678)});
  const Bytes unsynchronised = Cat({Frame23("TIT2", B("\0\xFF\0\xE0x"sv)), Frame23("APIC", Cat({B("\0image/jpeg\0\x03\0"sv), {0xFF, 0, 0xD8, 0xFF, 0, 0xE0}}))});
  return {
      {"v23-families", Tag(3, v23)},
      {"v24-flags", Tag(4, v24)},
      {"v22-families", Tag(2, v22)},
      {"v23-extended-header", Tag(3, Cat({extended, Frame23("TIT2", B("\0x"sv))}), 0x40)},
      {"v24-footer", Cat({Tag(4, Frame24("TIT2", B("\0x"sv)), 0x10), B("3DI\x04\0\x10\0\0\0\x0B"sv)})},
      {"v23-unsynchronised", Tag(3, unsynchronised, 0x80)},
      {"v23-garbage-between-frames", Tag(3, Cat({Frame23("TIT2", B("\0x"sv)), B("abc"), Frame23("tit2", B("\0y"sv)), Frame23("TALB", B("\0z"sv))}))},
      {"v23-frame-past-the-end", Cat({Tag(3, Frame23("TIT2", B("\0x"sv))), Frame23("TALB", B("\0zzzz"sv))})},
      {"v23-with-id3v1", Cat({Tag(3, Frame23("TIT2", B("\0x"sv))), ID3v1()})},
      {"v22-with-enhanced-id3v1", Cat({Tag(2, Frame22("TT2", B("\0x"sv))), EnhancedID3v1()})},
      {"id3v1-only", ID3v1()},
      {"v5-unknown-version", Tag(5, Frame23("TIT2", B("\0x"sv)))},
      {"header-only", B({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0})},
  };
}

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lorvane_fuzz_seeds TAG_DIR IMAGE_DIR\n");
    return 2;
  }
  const std::filesystem::path tags = argv[1], images = argv[2];
  std::filesystem::create_directories(tags);
  std::filesystem::create_directories(images);
  for (const auto& [name, bytes] : Tags()) Write(tags, name + ".id3", bytes);
  const std::pair<std::string, Bytes> pictures[] = {
      {"1x1.gif", Gif()}, {"top-down.bmp", Bmp()}, {"baseline.jpg", Jpeg()}, {"rgba.png", Png()}, {"bpcc.jp2", Jp2()}};
  for (const auto& [name, bytes] : pictures) Write(images, name, bytes);
  return 0;
}
