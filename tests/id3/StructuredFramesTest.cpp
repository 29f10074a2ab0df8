/*
 * Checks how the structured frames of ID3v2.3 and ID3v2.4 tags decode their bodies: involved
 * people, synchronised lyrics, languages and file type. Each case builds a tag holding one frame
 * and loads it through LoadTag. Item 0 of the loaded tag is the header, so the frame is item 1,
 * which is cast to the expected class. Then either its rendered value text or its typed fields are
 * compared. ExpectValues runs every body once per version, so a body must decode the same way in
 * both. Failure cases check that a bad encoding sets the tag's parse error while the frames after
 * it still load.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

// One expected rendering: a trace label, the frame body after the frame header, and the UTF-8 text
// that GetValueText must produce.
struct ValueCase {
  const char* name;
  Bytes body;
  const char* value;
};

// The one frame of an ID3v2.3 or ID3v2.4 tag holding `id` with `body`.
template <class Frame>
const Frame* LoadFrame(LoadedTag& loaded, int version, std::string_view id, const Bytes& body) {
  // The returned pointer points into `loaded`, so the caller's LoadedTag must outlive it. Any
  // version other than 4 builds an ID3v2.3 tag.
  loaded = LoadTag(version == 4 ? Tag(4, Frame24(id, body)) : Tag(3, Frame23(id, body)));
  // A count other than two (header plus one frame) means the body was read as something else.
  // Returning null lets the caller's ASSERT_NE stop the case instead of reading a wrong item.
  if (loaded.tag->Count() != 2) return nullptr;
  // dynamic_cast yields null when the frame was registered under another class, so a wrong class
  // mapping also fails the caller's assertion.
  return dynamic_cast<const Frame*>(loaded.tag->GetItem(1));
}

template <class Frame>
void ExpectValues(std::string_view id, std::initializer_list<ValueCase> cases) {
  for (int version : {3, 4}) {
    for (const ValueCase& c : cases) {
      // The label names both the case and the version, because the same table runs twice.
      SCOPED_TRACE(std::string(c.name) + " in ID3v2." + std::to_string(version));
      LoadedTag loaded;
      const Frame* frame = LoadFrame<Frame>(loaded, version, id, c.body);
      ASSERT_NE(frame, nullptr);
      // A value that matches but comes with a parse error still fails the case.
      EXPECT_FALSE(loaded.tag->ParseError());
      EXPECT_EQ(U8(frame->GetValueText()), c.value);
    }
  }
}

// Strings are read one at a time. A role word takes the next string as its person, and any other
// string becomes an entry of its own. Known roles render first, capitalised and in a fixed table
// order, and the unrecognised strings follow in body order. So in the first case "guitar" and the
// string after it are two separate trailing entries. The "a person that is a role word" case shows
// the same thing: "guitar" is skipped alone, then "mix" pairs with the next string.
TEST(StructuredFrames, InvolvedPeopleRolesInTableOrder) {
  // clang-format off
  ExpectValues<TmoxID3v23IPLSTag>(
      "IPLS",
      {
          {"role and an unrecognised pair", B("\x00producer\x00John\x00guitar\x00Jimi"), "Producer: John, guitar, Jimi"},
          {"table order, not body order", B("\x00producer\x00John\x00" "engineer\x00Paul"),
           "Engineer: Paul, Producer: John"},
          {"role without regard to case", B("\x00PRODUCER\x00John"), "Producer: John"},
          {"every role", B("\x00mix\x00" "f\x00producer\x00g\x00" "DJ-Mix\x00" "b\x00" "instrument\x00" "e\x00"
                           "arranger\x00" "a\x00" "Engineer\x00" "c"),
           "Arranger: a, DJ mixer: b, Engineer: c, Instrument: e, Mixer: f, Producer: g"},
          {"empty first string ends the list", B("\x00\x00producer\x00John"), ""},
          {"empty role later ends the list", B("\x00guitar\x00\x00producer\x00John"), "guitar"},
          {"the second person of a role wins", B("\x00producer\x00" "A\x00producer\x00" "B"), "Producer: B"},
          {"a role without person is not shown", B("\x00producer\x00John\x00mix"), "Producer: John"},
          {"a person that is a role word", B("\x00guitar\x00mix\x00" "Bob"), "Mixer: Bob, guitar"},
          {"only the encoding byte", B({0}), ""},
          {"UTF-16, a mark on each string",
           Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"producer"), B({0, 0, 0xFE, 0xFF, 0, 'J', 0, 0xF6})}),
           "Producer: J\xC3\xB6"},
          {"UTF-16 with one odd last byte", Cat({B({1}), UTF16LE(u"guitar"), B({0, 0, 0x41})}), "guitar"},
      });
  // clang-format on
}

// Roles and other entries are also exposed as typed fields, not only through the rendered text.
TEST(StructuredFrames, InvolvedPeopleFields) {
  LoadedTag loaded;
  // clang-format off
  const auto* ipls = LoadFrame<TmoxID3v23IPLSTag>(loaded, 3, "IPLS",
                                                  B("\x00guitar\x00Jimi\x00producer\x00John\x00" "bass\x00"));
  // clang-format on
  ASSERT_NE(ipls, nullptr);
  EXPECT_EQ(U8(ipls->Person(TmoxIPLSRole::Producer)), "John");
  // A role that never appears gives empty text, not a failure.
  EXPECT_EQ(U8(ipls->Person(TmoxIPLSRole::Mixer)), "");
  // A trailing string with nothing after it is still kept as an other entry. A role with no person
  // after it is dropped instead.
  ASSERT_EQ(ipls->OtherEntries().size(), 3u);
  EXPECT_EQ(U8(ipls->OtherEntries()[0]), "guitar");
  EXPECT_EQ(U8(ipls->OtherEntries()[1]), "Jimi");
  EXPECT_EQ(U8(ipls->OtherEntries()[2]), "bass");
}

// After the encoding byte the body holds a 3-byte language, a time stamp format byte, a content
// type byte and a terminated descriptor. Then come entries, each a terminated text followed by a
// 4-byte big-endian time stamp. In "two entries", 00 00 03 E8 is 1000 and 00 00 07 D0 is 2000.
TEST(StructuredFrames, SynchronisedLyricsEntries) {
  struct Entry {
    const char* text;
    uint32_t timeStamp;
  };
  struct Case {
    const char* name;
    Bytes body;
    const char* descriptor;
    std::vector<Entry> entries;
    // clang-format off
  } cases[] = {
      {"two entries", B("\x00" "eng\x02\x01Lyrics\x00Hel\x00\x00\x00\x03\xE8lo\x00\x00\x00\x07\xD0"), "Lyrics",
       {{"Hel", 1000}, {"lo", 2000}}},
      {"a last text with fewer than 4 bytes after it is dropped",
       B("\x00" "eng\x02\x01Lyrics\x00Hel\x00\x00\x00\x03\xE8lo\x00\x00\x07"), "Lyrics", {{"Hel", 1000}}},
      {"an unterminated last text is dropped", B("\x00" "eng\x02\x01" "D\x00" "a\x00\xFF\xFF\xFF\xFF" "b"), "D",
       {{"a", 0xFFFFFFFF}}},
      {"no entries", B("\x00" "eng\x02\x01Lyrics"), "Lyrics", {}},
      {"empty descriptor and text", B("\x00" "eng\x02\x01\x00\x00\x00\x00\x00\x05"), "", {{"", 5}}},
      {"UTF-16 entries",
       Cat({B({1}), B("eng\x02\x01"), B({0xFF, 0xFE}), UTF16LE(u"D"), B({0, 0}), B({0xFF, 0xFE}), UTF16LE(u"\u00E9"),
            B({0, 0, 0, 0, 0, 9}), B({0x41})}),
       "D", {{"\xC3\xA9", 9}}},
  };
  // clang-format on
  for (int version : {3, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in ID3v2." + std::to_string(version));
      LoadedTag loaded;
      const auto* sylt = LoadFrame<TmoxID3v23SYLTTag>(loaded, version, "SYLT", c.body);
      // Every case here, even the truncated ones, must still yield a SYLT frame with no parse
      // error.
      ASSERT_NE(sylt, nullptr);
      EXPECT_FALSE(loaded.tag->ParseError());
      // The descriptor, not the lyrics, is what the frame renders as its value.
      EXPECT_EQ(U8(sylt->GetValueText()), c.descriptor);
      EXPECT_EQ(sylt->Language(), "eng");
      EXPECT_EQ(sylt->TimeStampFormat(), 2);
      EXPECT_EQ(sylt->ContentType(), 1);
      // Entries with a missing terminator, or with fewer than four stamp bytes left, are dropped
      // silently, so only complete entries are counted.
      ASSERT_EQ(sylt->Entries().size(), c.entries.size());
      for (size_t i = 0; i < c.entries.size(); ++i) {
        EXPECT_EQ(U8(sylt->Entries()[i].Text), c.entries[i].text);
        EXPECT_EQ(sylt->Entries()[i].TimeStamp, c.entries[i].timeStamp);
      }
    }
  }
}

// The body stops after the format byte, with no content type. The tag records a parse error, yet
// the language read before the cut is kept and the value stays empty.
TEST(StructuredFrames, SynchronisedLyricsShortHeaderFails) {
  LoadedTag loaded;
  // clang-format off
  const auto* sylt = LoadFrame<TmoxID3v23SYLTTag>(loaded, 3, "SYLT", B("\x00" "eng\x02"));
  // clang-format on
  ASSERT_NE(sylt, nullptr);
  EXPECT_TRUE(loaded.tag->ParseError());
  EXPECT_EQ(sylt->Language(), "eng");
  EXPECT_EQ(U8(sylt->GetValueText()), "");
}

// Languages split only at terminators, never at slashes, and keep empty entries. A leading empty
// entry adds no separator. With three zero bytes between "eng" and "fra", the two empty entries in
// the middle render as ", , ".
TEST(StructuredFrames, LanguagesKeepEmptyEntries) {
  // clang-format off
  ExpectValues<TmoxID3v23TLANTag>(
      "TLAN", {
                  {"two strings", B("\x00" "eng\x00" "fra"), "eng, fra"},
                  {"one unterminated string", B("\x00" "eng"), "eng"},
                  {"a trailing empty entry stays", B("\x00" "eng\x00\x00"), "eng, "},
                  {"a leading empty entry adds no separator", B("\x00\x00" "eng"), "eng"},
                  {"two empty entries in the middle", B("\x00" "eng\x00\x00\x00" "fra"), "eng, , , fra"},
                  {"slashes are not split", B("\x00" "eng/fra"), "eng/fra"},
                  {"UTF-16, a mark on each string",
                   Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"eng"), B({0, 0, 0xFE, 0xFF, 0, 'f', 0, 'r', 0, 'a'})}),
                   "eng, fra"},
                  {"UTF-16 with one odd last byte ends the list",
                   Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"eng"), B({0, 0, 0x41})}), "eng"},
                  {"UTF-16 with only one byte", B({1, 0x41}), ""},
                  {"UTF-16BE", Cat({B({2, 0, 'd', 0, 'e', 0, 'u', 0, 0, 0, 'n', 0, 'l', 0, 'd'})}), "deu, nld"},
              });
  // clang-format on
}

// The lone trailing 0x41 is half a UTF-16 code unit, so it forms no entry and only "eng" remains.
TEST(StructuredFrames, LanguagesOddByteLeavesOneEntry) {
  LoadedTag loaded;
  const auto* tlan = LoadFrame<TmoxID3v23TLANTag>(loaded, 3, "TLAN", Cat({B({1}), UTF16LE(u"eng"), B({0x41})}));
  ASSERT_NE(tlan, nullptr);
  ASSERT_EQ(tlan->Languages().size(), 1u);
  EXPECT_EQ(U8(tlan->Languages()[0]), "eng");
}

// Encoding byte 4 is rejected by each structured class. In ID3v2.3 the frame stays empty, the
// tag's parse error is set and reading continues with the next frame.
TEST(StructuredFrames, UnknownEncodingFails) {
  for (std::string_view id : {"IPLS", "SYLT", "TLAN", "TFLT"}) {
    SCOPED_TRACE(id);
    // clang-format off
    const Bytes body = id == "SYLT" ? B("\x04" "eng\x02\x01" "D\x00") : B("\x04" "abc\x00");
    // The SYLT body carries its full language, format and type header, so its failure comes from
    // the encoding byte and not from a short header.
    LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23(id, body), Frame23("TALB", B("\x00" "next"))})));
    // clang-format on
    EXPECT_FALSE(loaded.failed);
    EXPECT_TRUE(loaded.tag->ParseError());
    ASSERT_EQ(loaded.tag->Count(), 3);
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), "");
    EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "next");
  }
}

// Only an exact code maps to its description. A refinement, another letter case or a trailing
// blank leaves the raw text. The UTF-16 case shows that matching happens after decoding.
TEST(StructuredFrames, FileTypeCodes) {
  ExpectValues<TmoxID3v23TFLTTag>("TFLT",
                                  {
                                      {"MPG", B("\x00MPG"), "MPEG Audio"},
                                      {"/1", B("\x00/1"), "MPEG 1/2 layer I"},
                                      {"/2", B("\x00/2"), "MPEG 1/2 layer II"},
                                      {"/3", B("\x00/3"), "MPEG 1/2 layer III"},
                                      {"/2.5", B("\x00/2.5"), "MPEG 2.5"},
                                      {"/AAC", B("\x00/AAC"), "Advanced audio compression"},
                                      {"VQF", B("\x00VQF"), "Transform-domain Weighted Interleave Vector Quantization"},
                                      {"PCM", B("\x00PCM"), "Pulse Code Modulated audio"},
                                      {"UTF-16 code", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"/3")}), "MPEG 1/2 layer III"},
                                      {"code with a refinement", B("\x00MPG/3"), "MPG/3"},
                                      {"letter case counts", B("\x00mpg"), "mpg"},
                                      {"trailing blank", B("\x00/3 "), "/3 "},
                                      {"empty", B({0}), ""},
                                  });
}

// For all four classes an empty body is no parse error and renders as empty text.
TEST(StructuredFrames, EmptyBodiesRenderNothing) {
  for (std::string_view id : {"IPLS", "SYLT", "TLAN", "TFLT"}) {
    SCOPED_TRACE(id);
    LoadedTag loaded = LoadTag(Tag(3, Frame23(id, {})));
    ASSERT_EQ(loaded.tag->Count(), 2);
    EXPECT_FALSE(loaded.tag->ParseError());
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), "");
  }
}

}  // namespace
