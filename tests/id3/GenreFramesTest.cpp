/*
 * Checks how genre frames, TCO in ID3v2.2 and TCON in ID3v2.3 and 2.4, split their first text
 * string into items of a name and a number, and the GenreName table behind the numbers. LoadGenre
 * wraps one body in a tag of the chosen version and collects the frame's items and value text;
 * ExpectEntries compares them with a case and also requires that no parse error was recorded.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

struct Entry {
  const char* name;
  int32_t number;
};

struct GenreCase {
  const char* text;
  std::vector<Entry> entries;
  const char* value;
};

// The genre frame of a tag of each version, read from `body`.
struct GenreFrame {
  LoadedTag loaded;
  // Stays null when the tag did not load exactly one frame or the frame is neither genre class, so
  // ExpectEntries stops at its first assertion.
  const std::vector<TmoxTextListItem>* items = nullptr;
  std::u16string value;
};

GenreFrame LoadGenre(int version, const Bytes& body) {
  GenreFrame g;
  g.loaded = LoadTag(version == 2   ? Tag(2, Frame22("TCO", body))
                     : version == 3 ? Tag(3, Frame23("TCON", body))
                                    : Tag(4, Frame24("TCON", body)));
  if (g.loaded.tag->Count() != 2) return g;
  const TmoxMediaInfoItem* frame = g.loaded.tag->GetItem(1);
  g.value = frame->GetValueText();
  if (auto* tco = dynamic_cast<const TmoxID3v22TCOTag*>(frame)) g.items = &tco->Items();
  if (auto* tcon = dynamic_cast<const TmoxID3v23TCONTag*>(frame)) g.items = &tcon->Items();
  return g;
}

void ExpectEntries(const GenreFrame& g, const std::vector<Entry>& entries, const char* value) {
  ASSERT_NE(g.items, nullptr);
  EXPECT_FALSE(g.loaded.tag->ParseError());
  ASSERT_EQ(g.items->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(U8((*g.items)[i].Text), entries[i].name) << "entry " << i;
    EXPECT_EQ((*g.items)[i].Data, entries[i].number) << "entry " << i;
  }
  EXPECT_EQ(U8(g.value), value);
}

TEST(GenreFrames, ParsesReferencesEscapesAndRefinements) {
  // Number -2 marks text with no genre reference. A bracketed number is looked up with GenreName,
  // and text after it replaces that name: "(4)(17)Eurodisco" gives Disco, then Eurodisco still
  // numbered 17. "((" stands for a literal bracket. Numbers without a name, as 255, keep their
  // number and show it as text. Prefixes x, $ and 0x read hex: 0X1f = 31, Trance. 2147483648 does
  // not fit in int32_t and is no reference.
  const GenreCase cases[] = {
      {"(17)", {{"Rock", 17}}, "Rock"},
      {"(4)(17)", {{"Disco", 4}, {"Rock", 17}}, "Disco, Rock"},
      {"(4)(17)Eurodisco", {{"Disco", 4}, {"Eurodisco", 17}}, "Disco, Eurodisco"},
      {"(79)Classic", {{"Classic", 79}}, "Classic"},
      {"Rock", {{"Rock", -2}}, "Rock"},
      {"17", {{"17", -2}}, "17"},
      {"(RX)", {{"RX", -2}}, "RX"},
      {"(CR)", {{"CR", -2}}, "CR"},
      {"((Rock)", {{"(Rock)", -2}}, "(Rock)"},
      {"(255)", {{"255", 255}}, "255"},
      {"(192)", {{"192", 192}}, "192"},
      {"(0)", {{"Blues", 0}}, "Blues"},
      {"(191)", {{"Psybient", 191}}, "Psybient"},
      {"(133)", {{"Afro-Punk", 133}}, "Afro-Punk"},
      {"(17", {{"Rock", 17}}, "Rock"},
      {"(x11)", {{"Rock", 17}}, "Rock"},
      {"($11)", {{"Rock", 17}}, "Rock"},
      {"(0x11)", {{"Rock", 17}}, "Rock"},
      {"(0X1f)", {{"Trance", 31}}, "Trance"},
      {"(17) ", {{"", 17}}, ""},
      {" (17)", {{"", -2}, {"Rock", 17}}, "Rock"},
      {"()", {{"", -2}}, ""},
      {"(", {{"", -2}}, ""},
      {"(1((7)", {{"1(7", -2}}, "1(7"},
      {"( 17 )", {{"Rock", 17}}, "Rock"},
      {"( 1 7 )", {{"1 7", -2}}, "1 7"},
      {"(+17)", {{"Rock", 17}}, "Rock"},
      {"(-1)", {{"-1", -1}}, "-1"},
      {"(-0x10)", {{"-0x10", -16}}, "-0x10"},
      {"(2147483647)", {{"2147483647", 2147483647}}, "2147483647"},
      {"(2147483648)", {{"2147483648", -2}}, "2147483648"},
      {"(-2147483648)", {{"-2147483648", INT32_MIN}}, "-2147483648"},
      {"(x)", {{"x", -2}}, "x"},
      {"(17x)", {{"17x", -2}}, "17x"},
      {"(17)Rock)", {{"Rock)", 17}}, "Rock)"},
      {"Pop(17)", {{"Pop", -2}, {"Rock", 17}}, "Pop, Rock"},
      {"Pop((17)", {{"Pop(17)", -2}}, "Pop(17)"},
      {"(17)((Hard)", {{"(Hard)", 17}}, "(Hard)"},
      {"(17)  Hard Rock  ", {{"Hard Rock", 17}}, "Hard Rock"},
      {"AC/DC", {{"AC/DC", -2}}, "AC/DC"},
      {"(17)(", {{"Rock", 17}, {"", -2}}, "Rock, "},
      {"", {}, ""},
  };
  // Each body is encoding byte 0 and the case text, and every case must parse alike in all three
  // versions.
  for (int version : {2, 3, 4}) {
    for (const GenreCase& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " in ID3v2." + std::to_string(version));
      ExpectEntries(LoadGenre(version, Cat({B({0}), B(std::string_view(c.text))})), c.entries, c.value);
    }
  }
}

// Only the first NUL-separated string is parsed, so "(4)" then "(17)" gives Disco alone; UTF-16
// with either mark, UTF-16BE and UTF-8 bodies reach the same parsing.
TEST(GenreFrames, OnlyTheFirstStringIsParsed) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<Entry> entries;
    const char* value;
  } cases[] = {
      {"ID3v2.4 multi-value", B("\x00Rock\x00Pop"), {{"Rock", -2}}, "Rock"},
      {"second value is a reference", B("\x00(4)\x00(17)"), {{"Disco", 4}}, "Disco"},
      {"UTF-16", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"(17)")}), {{"Rock", 17}}, "Rock"},
      {"UTF-16 big-endian mark", Cat({B({1, 0xFE, 0xFF}), B({0, '(', 0, '9', 0, ')'})}), {{"Metal", 9}}, "Metal"},
      {"UTF-16BE", B({2, 0, '(', 0, '4', 0, ')', 0, 'N', 0, 0xE9}), {{"N\xC3\xA9", 4}}, "N\xC3\xA9"},
      {"UTF-8 refinement", B("\x03(13)J-Pop \xE2\x99\xAA"), {{"J-Pop \xE2\x99\xAA", 13}}, "J-Pop \xE2\x99\xAA"},
      {"only the encoding byte", B({0}), {}, ""},
  };
  for (int version : {2, 3, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in ID3v2." + std::to_string(version));
      ExpectEntries(LoadGenre(version, c.body), c.entries, c.value);
    }
  }
}

// ID3v2.3 keeps the frame, with no items and ParseError set, while ID3v2.2 fails the whole load.
TEST(GenreFrames, UnknownEncoding) {
  GenreFrame v23 = LoadGenre(3, B("\x04(17)"));
  ASSERT_NE(v23.items, nullptr);
  EXPECT_TRUE(v23.loaded.tag->ParseError());
  EXPECT_TRUE(v23.items->empty());
  EXPECT_EQ(U8(v23.value), "");

  LoadedTag v22 = LoadTag(Tag(2, Frame22("TCO", B("\x04(17)"))));
  EXPECT_TRUE(v22.failed);
  EXPECT_EQ(v22.loadError, "Unknown encode");
}

// A body without even the encoding byte gives no items and, unlike an unknown encoding, no parse
// error.
TEST(GenreFrames, EmptyBody) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    ExpectEntries(LoadGenre(version, {}), {}, "");
  }
}

TEST(GenreFrames, GenreNames) {
  const struct {
    int32_t index;
    const char* name;
  } cases[] = {
      // clang-format off
      {0, "Blues"},        {1, "Classic Rock"}, {14, "R&B"},         {62, "Pop/Funk"},
      {67, "Psychadelic"}, {79, "Hard Rock"},   {80, "Folk"},        {123, "A capella"},
      {132, "BritPop"},    {133, "Afro-Punk"},  {134, "Polsk Punk"}, {140, "Contemporary C"},
      {185, "Neue Deutsche Welle"},             {191, "Psybient"},   {192, ""},
      {255, ""},           {-1, ""},            {-2, ""},            {INT32_MIN, ""},
      // clang-format on
      {INT32_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(U8(GenreName(c.index)), c.name);
  }
  // Every index from 0 to 191 must have a name; the cases above give empty names for 192, 255,
  // negatives and INT32_MAX.
  for (int32_t i = 0; i < 192; ++i) EXPECT_FALSE(GenreName(i).empty()) << i;
}

}  // namespace
