/*
 * Checks how ID3 picture and object frames (APIC, PIC, GEOB) are decoded and shown. Minimal JPEG,
 * PNG and GIF images feed the dimension probe behind the value text. A table of tag cases,
 * registered with AddFrameCases and checked by ExpectFrames, fixes each frame's class, its name
 * from the picture type, and its value text. Other tests cover picture-type names, picture and
 * object bytes copied from or shared with the stream's buffer, typed accessors, a failing PIC body
 * ending an ID3v2.2 load, the APIC and PIC container lists, and files written by real taggers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "tests/support/FixtureScript.h"
#include "tests/support/FrameCases.h"

namespace {

using namespace std::literals;

// The smallest images the probe recognises: a JPEG frame header, a PNG IHDR, a GIF screen.
Bytes Jpeg(uint16_t width, uint16_t height) {
  // SOI, then a 16-byte APP0 JFIF segment, then an SOF0 segment (FF C0) of length 17. SOF0 holds
  // precision 8, then height before width, then three components, so the last 12 bytes are the
  // width and the component bytes.
  return Cat({B({0xFF, 0xD8, 0xFF, 0xE0}), U16BE(16), B("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"sv), B({0xFF, 0xC0}),
              U16BE(17), B({8}), U16BE(height), U16BE(width), B({3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})});
}
Bytes Png(uint32_t width, uint32_t height) {
  // The PNG signature, then an IHDR chunk of length 13: width and height big-endian, then depth
  // and colour bytes, then four zero bytes where the CRC goes.
  return Cat({B("\x89PNG\r\n\x1A\n"), U32BE(13), B("IHDR"), U32BE(width), U32BE(height), B({8, 2, 0, 0, 0}), Zeros(4)});
}
Bytes Gif1x1() { return B("GIF89a\x01\0\x01\0\x80\0\0\xFF\xFF\xFF\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;"sv); }

// clang-format off
std::vector<FrameCase> FrameCases() {
  // Value text is the description, MIME type or format, and width x height, with empty parts left
  // out. The name comes from the picture type. Unrecognised data, such as the RIFF....WEBP body,
  // gives 0x0.
  const Bytes jpeg = Jpeg(600, 400);
  // When the PNG is cut short, only the last 12 JPEG bytes are gone, so height 400 is still read
  // while width stays 0, giving 0x400.
  const Bytes png = Png(300, 200);
  // Layout: encoding 0, MIME type "image/jpeg" with its terminator, picture type 3, description
  // "Cover" with its terminator, then the image.
  const Bytes cover = Cat({B({0}), B("image/jpeg\0"sv), B({3}), B("Cover\0"sv), jpeg});
  // With an unknown encoding byte, the frame is flagged and neither the description nor the
  // picture is taken, leaving only "image/png 0x0". A PIC format is three bytes even in UTF-16,
  // but a zero byte ends it early: in "J\0", byte 255 becomes the picture type and "x" the
  // description. The PIC format and the probe are separate: a JPG label over GIF data still gives
  // 1x1. In the UTF-16 GEOB case, the file name carries an FF FE mark and the description an FE FF
  // mark, and both decode.
  return {
      {"APIC front cover", Tag(3, Frame23("APIC", cover)), "TmoxID3v23APICTag", u"Front cover",
       u"Cover image/jpeg 600x400", false},
      {"APIC in ID3v2.4", Tag(4, Frame24("APIC", cover)), "TmoxID3v23APICTag", u"Front cover",
       u"Cover image/jpeg 600x400", false},
      {"APIC unsynchronised", Tag(4, Frame24("APIC", Unsynchronise(cover), 0, 0x02)), "TmoxID3v23APICTag",
       u"Front cover", u"Cover image/jpeg 600x400", false},
      {"APIC without description", Tag(3, Frame23("APIC", Cat({B({0}), B("image/png\0"sv), B({8, 0}), png}))),
       "TmoxID3v23APICTag", u"Artist", u"image/png 300x200", false},
      {"APIC without description and MIME type, data unknown",
       Tag(3, Frame23("APIC", Cat({B({0, 0, 0, 0}), B("RIFF....WEBP")}))), "TmoxID3v23APICTag", u"Other", u"0x0",
       false},
      {"APIC description in UTF-16", Tag(3, Frame23("APIC", Cat({B({1}), B("image/gif\0"sv), B({4, 0xFF, 0xFE}),
                                                                  UTF16LE(u"Back é"), B({0, 0}), Gif1x1()}))),
       "TmoxID3v23APICTag", u"Back cover", u"Back é image/gif 1x1", false},
      {"APIC description in UTF-8", Tag(3, Frame23("APIC", Cat({B({3}), B("image/png\0"sv), B({20}),
                                                                 B("Logo \xC3\xA9\0"sv), png}))),
       "TmoxID3v23APICTag", u"Publisher/studio logotype", u"Logo é image/png 300x200", false},
      {"APIC MIME type in the system code page", Tag(3, Frame23("APIC", Cat({B({0}), B("image/\x80\0"sv), B({21, 0})}))),
       "TmoxID3v23APICTag", u"Picture ID 21", u"image/€ 0x0", false},
      {"APIC MIME type without terminator", Tag(3, Frame23("APIC", Cat({B({0}), B("image/jpeg")}))),
       "TmoxID3v23APICTag", u"Other", u"image/jpeg 0x0", true},
      {"APIC body ending before the picture type", Tag(3, Frame23("APIC", Cat({B({0}), B("image/png\0"sv)}))),
       "TmoxID3v23APICTag", u"Other", u"image/png 0x0", true},
      {"APIC unknown encoding", Tag(3, Frame23("APIC", Cat({B({4}), B("image/png\0"sv), B({3}), B("x\0"sv), png}))),
       "TmoxID3v23APICTag", u"Front cover", u"image/png 0x0", true},
      {"APIC description without terminator", Tag(3, Frame23("APIC", Cat({B({0}), B("image/png\0"sv), B({3}),
                                                                          B("no end")}))),
       "TmoxID3v23APICTag", u"Front cover", u"no end image/png 0x0", false},
      {"APIC picture cut short", Tag(3, Frame23("APIC", Cat({B({0}), B("image/jpeg\0"sv), B({3, 0}),
                                                              Bytes(jpeg.begin(), jpeg.end() - 12)}))),
       "TmoxID3v23APICTag", u"Front cover", u"image/jpeg 0x400", false},
      {"APIC of size 0", Tag(3, Frame23("APIC", {})), "TmoxID3v23APICTag", u"Other", u"0x0", false},

      {"PIC front cover", Tag(2, Frame22("PIC", Cat({B({0}), B("JPG"), B({3}), B("Cover\0"sv), jpeg}))),
       "TmoxID3v22PICTag", u"Front cover", u"Cover JPG 600x400", false},
      {"PIC format and probe are independent",
       Tag(2, Frame22("PIC", Cat({B({0}), B("JPG"), B({19}), B("Logo\0"sv), Gif1x1()}))), "TmoxID3v22PICTag",
       u"Band/artist logotype", u"Logo JPG 1x1", false},
      {"PIC in UTF-16 keeps a three-byte format",
       Tag(2, Frame22("PIC", Cat({B({1}), B("PNG"), B({7, 0xFF, 0xFE}), UTF16LE(u"Logo"), B({0, 0}), png}))),
       "TmoxID3v22PICTag", u"Lead artist", u"Logo PNG 300x200", false},
      {"PIC format ended early by a zero byte",
       Tag(2, Frame22("PIC", Cat({B({0}), B("J\0"sv), B({255}), B("x\0"sv), Gif1x1()}))), "TmoxID3v22PICTag",
       u"Picture ID 255", u"x J 1x1", false},
      {"PIC of size 0", Tag(2, Frame22("PIC", {})), "TmoxID3v22PICTag", u"Other", u"0x0", false},

      {"GEOB with file name, MIME type and object",
       Tag(3, Frame23("GEOB", Cat({B({0}), B("text/plain\0a.txt\0notes\0"sv), B("twelve bytes")}))),
       "TmoxID3v23GEOBTag", u"notes", u"a.txt, text/plain, 12 bytes", false},
      {"GEOB with neither file name nor MIME type", Tag(3, Frame23("GEOB", Cat({B({0, 0, 0}), B("d\0"sv), Zeros(12)}))),
       "TmoxID3v23GEOBTag", u"d", u"12 bytes", false},
      {"GEOB with an empty object and description",
       Tag(3, Frame23("GEOB", Cat({B({0}), B("text/plain\0a.txt\0\0"sv)}))), "TmoxID3v23GEOBTag", u"",
       u"a.txt, text/plain, 0 bytes", false},
      {"GEOB in UTF-16, a mark on each string",
       Tag(4, Frame24("GEOB", Cat({B({1}), B("application/x\0"sv), B({0xFF, 0xFE}), UTF16LE(u"b.bin"), B({0, 0}),
                                   B({0xFE, 0xFF, 0, 'n', 0, 'b', 0, 0}), B({1, 2, 3})}))),
       "TmoxID3v23GEOBTag", u"nb", u"b.bin, application/x, 3 bytes", false},
      {"GEOB unknown encoding", Tag(3, Frame23("GEOB", Cat({B({9}), B("text/plain\0a\0"sv)}))), "TmoxID3v23GEOBTag",
       u"", u"text/plain, 0 bytes", true},
      {"GEOB of size 0", Tag(3, Frame23("GEOB", {})), "TmoxID3v23GEOBTag", u"", u"0 bytes", false},
  };
}
// clang-format on

const bool kCasesAdded = AddFrameCases(FrameCases);

TEST(PictureFrames, NamesAndValuesOfLoadedFrames) { ExpectFrames(FrameCases()); }

TEST(PictureFrames, PictureTypeNames) {
  const struct {
    int type;
    std::u16string name;
    // clang-format off
  } cases[] = {{0, u"Other"},           {1, u"File icon"},          {2, u"Other file icon"},
               {3, u"Front cover"},     {4, u"Back cover"},         {5, u"Leaflet page"},
               {6, u"Media"},           {7, u"Lead artist"},        {8, u"Artist"},
               {9, u"Conductor"},       {10, u"Band/orchestra"},    {11, u"Composer"},
               {12, u"Lyricist/text writer"}, {13, u"Recording Location"}, {14, u"During recording"},
               {15, u"During performance"},   {16, u"Movie/video screen capture"},
               {17, u"Bright coloured fish"}, {18, u"Illustration"},       {19, u"Band/artist logotype"},
               {20, u"Publisher/studio logotype"}, {21, u"Picture ID 21"}, {100, u"Picture ID 100"},
               {255, u"Picture ID 255"}};
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Types 0 to 20 have fixed names, and any other value shows as "Picture ID n".
    EXPECT_EQ(U8(PictureTypeName(uint8_t(c.type))), U8(c.name));
    // The body holds encoding 0, MIME type "image/png", then the type byte and nothing more. The
    // frame's name must equal the standalone name.
    LoadedTag loaded = LoadTag(Tag(3, Frame23("APIC", Cat({B({0}), B("image/png\0"sv), B({c.type})}))));
    ASSERT_EQ(Frames(*loaded.tag).size(), 1u);
    EXPECT_EQ(U8(Frames(*loaded.tag)[0]->GetName()), U8(c.name));
  }
}

TEST(PictureFrames, PicturesAreCopiedAndOutliveTheTagBytes) {
  const Bytes picture = Png(300, 200);
  auto bytes = std::make_unique<Bytes>(
      Tag(3, Frame23("APIC", Cat({B({0}), B("image/png\0"sv), B({3}), B("Cover\0"sv), picture}))));
  LoadedTag loaded = LoadTag(*bytes);
  // The tag's bytes are overwritten and then freed before anything is read, so the picture must be
  // the frame's own copy.
  std::fill(bytes->begin(), bytes->end(), 0xEE);
  bytes.reset();
  const auto* apic = dynamic_cast<TmoxID3v23APICTag*>(Frames(*loaded.tag).at(0));
  ASSERT_NE(apic, nullptr);
  EXPECT_EQ(apic->PictureData(), picture);
  EXPECT_EQ(U8(apic->GetValueText()), "Cover image/png 300x200");
  // A second call must give the same text as the first.
  EXPECT_EQ(U8(apic->GetValueText()), "Cover image/png 300x200");
}

// Where the tag's bytes are held in a shared buffer (the body read from a file, or a stream that
// owns its bytes), pictures, objects and raw data refer to it instead of copying, and keep it
// alive after the stream has gone; de-unsynchronised bodies are shared the same way.
TEST(PictureFrames, PicturesShareTheTagBytesAndOutliveTheStream) {
  const Bytes picture = Png(300, 200);
  const Bytes apic = Cat({B({0}), B("image/png\0"sv), B({3}), B("Cover\0"sv), picture});
  const Bytes object = Cat({B({0}), B("text/plain\0a.txt\0notes\0"sv), B({7, 0, 7})});
  const Bytes plain = Tag(3, Cat({Frame23("APIC", apic), Frame23("GEOB", object), Frame23("XYZW", B("raw"))}));
  std::string pattern = (std::filesystem::temp_directory_path() / "lorvane-shared-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and returns null on failure.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "tag.mp3";
  struct Case {
    const char* name;
    Bytes bytes;
    bool fromFile;
  } cases[] = {
      {"owning memory stream", plain, false},
      {"file", plain, true},
      {"unsynchronised frames",
       Tag(4, Cat({Frame24("APIC", Unsynchronise(apic), 0, 0x02), Frame24("GEOB", object, 0, 0x02),
                   Frame24("XYZW", B("raw"), 0, 0x02)})),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tag = std::make_unique<TmoxID3>();
    const uint8_t* held = nullptr;
    {
      // The stream is destroyed at the end of this scope, before any frame is read, so the frames
      // alone must keep the bytes alive.
      std::unique_ptr<TmoxStream> stream;
      if (c.fromFile) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        stream = std::make_unique<TmoxFileStream>(file.string());
      } else {
        stream = std::make_unique<TmoxMemoryStream>(c.bytes);
        // Records the memory stream's buffer so the checks below can tell sharing from copying;
        // the file case leaves it null.
        held = stream->Data();
      }
      tag->LoadFromStream(*stream);
    }
    const std::vector<TmoxID3Item*> frames = Frames(*tag);
    ASSERT_EQ(frames.size(), 3u);
    const TmoxBytes& pictureData = static_cast<const TmoxID3v23APICTag*>(frames[0])->PictureData();
    const TmoxBytes& rawData = static_cast<const TmoxID3v23Tag*>(frames[2])->RawData();
    EXPECT_EQ(pictureData, picture);
    EXPECT_EQ(static_cast<const TmoxID3v23GEOBTag*>(frames[1])->ObjectData(), B({7, 0, 7}));
    EXPECT_EQ(rawData, B("raw"));
    // Only for the plain in-memory case. The picture ends the APIC body, so it starts at 10 bytes
    // of tag header + 10 of frame header + body size - picture size, and the raw frame's 3 bytes
    // end the tag.
    if (held && c.bytes == plain) {
      EXPECT_EQ(pictureData.data(), held + 10 + 10 + apic.size() - picture.size());
      EXPECT_EQ(rawData.data(), held + c.bytes.size() - 3);
    }
    EXPECT_EQ(U8(frames[0]->GetValueText()), "Cover image/png 300x200");
  }
  std::filesystem::remove_all(pattern);
}

TEST(PictureFrames, FieldsAsRead) {
  LoadedTag v22 = LoadTag(
      Tag(2, Frame22("PIC", Cat({B({1}), B("PNG"), B({5, 0xFF, 0xFE}), UTF16LE(u"Leaf"), B({0, 0}), B({1, 2})}))));
  const auto* pic = dynamic_cast<TmoxID3v22PICTag*>(Frames(*v22.tag).at(0));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->ImageFormat(), "PNG");
  EXPECT_EQ(pic->PictureType(), 5);
  EXPECT_EQ(U8(pic->Description()), "Leaf");
  EXPECT_EQ(pic->PictureData(), B({1, 2}));

  LoadedTag v23 = LoadTag(Tag(3, Frame23("GEOB", Cat({B({0}), B("text/plain\0a.txt\0notes\0"sv), B({7, 0, 7})}))));
  const auto* geob = dynamic_cast<TmoxID3v23GEOBTag*>(Frames(*v23.tag).at(0));
  ASSERT_NE(geob, nullptr);
  EXPECT_EQ(geob->MIMEType(), "text/plain");
  EXPECT_EQ(U8(geob->FileName()), "a.txt");
  EXPECT_EQ(U8(geob->Description()), "notes");
  EXPECT_EQ(geob->ObjectData(), B({7, 0, 7}));
}

// A PIC body that fails ends the ID3v2.2 parse: the failure reaches the caller.
TEST(PictureFrames, FailedPICBodyEndsTheTag) {
  // The PIC body stops after the format, before the picture type, so the TT2 frame after it is
  // never reached.
  LoadedTag loaded = LoadTag(Tag(2, Cat({Frame22("PIC", B({0, 'J', 'P', 'G'})), Frame22("TT2", B("\0x"sv))})));
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(loaded.loadError, "Stream read error");
  // The tag itself also records the parse error.
  EXPECT_TRUE(loaded.tag->ParseError());
}

TEST(PictureFrames, PicturesEnterAndLeaveTheirContainerLists) {
  const Bytes png = Png(1, 1);
  // Each APIC body holds encoding 0, an empty MIME type, a picture type, an empty description, and
  // a 1x1 PNG. The GEOB body holds encoding 0, three empty strings and one object byte.
  LoadedTag v23 = LoadTag(Tag(3, Cat({Frame23("APIC", Cat({B({0, 0, 3, 0}), png})), Frame23("GEOB", B({0, 0, 0, 0, 1})),
                                      Frame23("APIC", Cat({B({0, 0, 4, 0}), png}))})));
  const std::vector<TmoxID3Item*> frames = Frames(*v23.tag);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(v23.tag->Frames(TmoxID3FrameList::APIC), (std::vector<TmoxID3Item*>{frames[0], frames[2]}));
  // Deleting a frame removes it from the tag's APIC list.
  delete frames[0];
  EXPECT_EQ(v23.tag->Frames(TmoxID3FrameList::APIC), (std::vector<TmoxID3Item*>{frames[2]}));
  EXPECT_TRUE(v23.tag->Frames(TmoxID3FrameList::PIC).empty());

  LoadedTag v22 = LoadTag(Tag(2, Frame22("PIC", Cat({B({0}), B("PNG"), B({3, 0}), png}))));
  EXPECT_EQ(v22.tag->Frames(TmoxID3FrameList::PIC), Frames(*v22.tag));
  EXPECT_TRUE(v22.tag->Frames(TmoxID3FrameList::APIC).empty());

  // A frame without a container enters no list.
  std::unique_ptr<TmoxID3Item> alone(TmoxID3v23APICTagClass.CreateInTag(nullptr));
  // The stream holds a whole frame with its header. A frame made with no container still reads it,
  // and with empty description and MIME type only "1x1" is shown.
  TmoxMemoryStream stream(Frame23("APIC", Cat({B({0, 0, 3, 0}), png})));
  alone->LoadFromStream(stream);
  EXPECT_EQ(U8(alone->GetValueText()), "1x1");
}

// Pictures and identifier frames written by eyeD3 and mutagen, images made by ImageMagick.
TEST(PictureFrames, ReadsFramesWrittenByRealTaggers) {
  const FixtureScriptFiles files("make_picture_fixtures.sh");
  // Failure is empty when the script wrote its files.
  ASSERT_EQ(files.Failure(), "");
  const std::filesystem::path& dir = files.Dir();

  // Each frame as "class | name | value".
  const struct {
    const char* file;
    std::vector<std::string> frames;
    // clang-format off
  } cases[] = {
      {"eyed3-v24.mp3", {"TmoxID3v23APICTag | Front cover | Cover image/jpeg 600x400"}},
      {"eyed3-v23.mp3", {"TmoxID3v23APICTag | Artist | image/png 300x200"}},
      {"mutagen-v23.mp3",
       {"TmoxID3v23PCNTTag | Play counter | 256",
        "TmoxID3v23POPMTag | Rating | 196, (abc)",
        "TmoxID3v23UFIDTag | Unique file identifier | http://example.org: id\\x01",
        "TmoxID3v23GEOBTag | notes | notes.txt, text/plain, 12 bytes",
        "TmoxID3v23APICTag | Back cover | Back image/gif 1x1",
        "TmoxID3v23APICTag | Picture ID 21 | Scan image/bmp 33x17"}},
      {"mutagen-v24.mp3",
       {"TmoxID3v23POPMTag | Rating | 255",
        "TmoxID3v23PCNTTag | Play counter | 1099511627781",
        "TmoxID3v23APICTag | Front cover | image/png 16x16",
        "TmoxID3v23APICTag | Publisher/studio logotype | Logo image/jp2 64x48"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TmoxID3 tag;
    TmoxFileStream stream((dir / "tags" / c.file).string());
    tag.LoadFromStream(stream);
    EXPECT_FALSE(tag.ParseError());
    std::vector<std::string> frames;
    // Each frame becomes "class | name | value", using the frame's runtime class name.
    for (const TmoxID3Item* f : Frames(tag))
      frames.push_back(std::string(f->ClassType().name()) + " | " + U8(f->GetName()) + " | " + U8(f->GetValueText()));
    // Taggers order frames their own way.
    std::vector<std::string> expected = c.frames;
    std::sort(frames.begin(), frames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
  }
}

}  // namespace
