/*
 * Loads MP3 files written by two outside taggers and checks every frame they wrote against the
 * text this reader renders. The suite base runs a fixture script that writes the files into Dir().
 * SetUp pins LC_TIME to C so date frames render one way, and TearDown restores the saved locale.
 * ExpectFrames loads a file into tag_, requires the exact frame count, and finds each expected
 * frame by identifier and, for user frames, by name. Typed lookups then cast frames to check
 * fields. A test is skipped when its tagger's file is absent.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"
#include "tests/support/FixtureScript.h"

namespace {

namespace fs = std::filesystem;

// One frame as a tagger wrote it: identifier, name where it is the point (user frames), value text.
struct Written {
  std::string id;
  // Set only for user frames. An empty optional matches a frame of any name.
  std::optional<std::string> name;
  std::string value;
};

// Files tagged by eyeD3 and mutagen through tests/data/make_tagger_fixtures.sh, in a temporary
// folder; dates render in the C locale.
class TaggerFrames : public FixtureScriptSuite<TaggerFrames> {
public:
  static constexpr const char* kScript = "make_tagger_fixtures.sh";

protected:
  // Base set-up runs first. On a fatal failure the locale is never saved, so TearDown sees an
  // empty string and leaves LC_TIME alone.
  void SetUp() override {
    FixtureScriptSuite::SetUp();
    if (HasFatalFailure()) return;
    // setlocale with null only queries. Its result is copied into a string because a later
    // setlocale call may overwrite the returned buffer.
    savedLocale_ = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  }
  void TearDown() override {
    if (!savedLocale_.empty()) std::setlocale(LC_TIME, savedLocale_.c_str());
  }

  // Loads `file` (skipping the test when its tagger is not installed) and checks that its frames
  // are exactly `written`.
  void ExpectFrames(const char* file, const char* tagger, const std::vector<Written>& written) {
    const fs::path path = Dir() / file;
    // GTEST_SKIP inside a helper returns only from the helper, so each caller must check IsSkipped
    // before going on.
    if (!fs::exists(path)) GTEST_SKIP() << tagger << " is not installed";
    TmoxFileStream stream(path.string());
    tag_.LoadFromStream(stream);
    EXPECT_FALSE(tag_.ParseError());
    // Count includes the header item, hence the minus one. Requiring an exact count catches frames
    // that were added, dropped or split.
    ASSERT_EQ(tag_.Count() - 1, static_cast<int>(written.size())) << "frames besides the header";
    for (const Written& w : written) {
      SCOPED_TRACE(w.id + (w.name ? " " + *w.name : std::string()));
      // Find returns the first match, so two frames with the same identifier must differ in name
      // to be told apart.
      const TmoxMediaInfoItem* frame = Find(w.id, w.name);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(TextToUtf8(frame->GetValueText()), w.value);
    }
  }

  // Linear scan over every item, header included. A given name must equal the item's name in
  // UTF-8, and that name may be empty.
  const TmoxMediaInfoItem* Find(const std::string& id, const std::optional<std::string>& name = {}) const {
    for (int i = 0; i < tag_.Count(); ++i) {
      const TmoxMediaInfoItem* item = tag_.GetItem(i);
      if (item->GetID() == id && (!name || TextToUtf8(item->GetName()) == *name)) return item;
    }
    return nullptr;
  }

  // Returns null both when the identifier is absent and when the frame was read as another class.
  template <class Frame>
  const Frame* FindAs(const std::string& id) const {
    return dynamic_cast<const Frame*>(Find(id));
  }

  // Holds the single load of each test, shared by ExpectFrames and the lookups that follow it.
  TmoxID3 tag_;

private:
  std::string savedLocale_;
};

// The name of a user URL frame without description.
std::string UserURLName() { return TextToUtf8(ID3v23FrameName("WXXX")); }

TEST_F(TaggerFrames, EyeD3Version24) {
  ExpectFrames("eyed3-v24.mp3", "eyeD3",
               {
                   {"TALB", {}, "Back in Black"},
                   {"TIT2", {}, "Hells Bells"},
                   {"TPE1", {}, "AC, DC, Brian Johnson"},
                   {"TCOM", {}, "Young, Young, Johnson"},
                   {"TRCK", {}, "01/10"},
                   {"TCON", {}, "Hard Rock"},
                   {"TDRC", {}, "1980-07-25"},
                   {"TDRL", {}, "1980-01-01"},
                   {"TLAN", {}, "eng"},
                   {"TFLT", {}, "MPEG 1/2 layer III"},
                   {"WOAR", {}, "http://acdc.example/"},
                   {"WXXX", "Shop", "http://shop.example/"},
                   {"TXXX", "Mood", "loud"},
               });
  // A fatal assertion or a skip inside ExpectFrames does not end this test, so the field checks
  // must return here themselves.
  if (HasFatalFailure() || IsSkipped()) return;
  // Besides its text, the genre frame keeps items with a numeric Data field. Here exactly one item
  // is expected.
  const auto* genre = FindAs<TmoxID3v23TCONTag>("TCON");
  ASSERT_NE(genre, nullptr);
  ASSERT_EQ(genre->Items().size(), 1u);
  EXPECT_EQ(genre->Items()[0].Data, -2);
}

// TYER and TDAT render as the raw text stored. The user URL frame has no description, so it
// carries the default name.
TEST_F(TaggerFrames, EyeD3Version23) {
  ExpectFrames("eyed3-v23.mp3", "eyeD3",
               {
                   {"TIT2", {}, "Ace of Spades"},
                   {"TPE1", {}, "Mot\xC3\xB6rhead"},
                   {"TCON", {}, "Metal"},
                   {"TYER", {}, "1980"},
                   {"TDAT", {}, "0811"},
                   {"TLAN", {}, "eng"},
                   {"TPUB", {}, "Bronze"},
                   {"TFLT", {}, "MPEG Audio"},
                   {"WCOM", {}, "http://buy.example/"},
                   {"WXXX", UserURLName(), "http://home.example/"},
                   {"TXXX", "Catalog", "BRON 531"},
               });
}

// The two WXXX frames are found apart by name: one by its description, one by the default name.
// The TXXX frame with an empty description is found by the empty name.
TEST_F(TaggerFrames, MutagenVersion23) {
  ExpectFrames("mutagen-v23.mp3", "mutagen",
               {
                   {"TIT2",
                    {},
                    "\xC3\x9Cn\xC3\xAF"
                    "code title"},
                   {"TALB", {}, "Album \xC3\xA9"},
                   {"TPE1", {}, "Simon, Garfunkel"},
                   {"TCOM", {}, "Lennon, McCartney"},
                   {"TRCK", {}, "3/12"},
                   {"TDRC", {}, "2004-05-06 12:30:00"},
                   {"TCON", {}, "Disco, Eurodisco"},
                   {"TLAN", {}, "eng/fra"},
                   {"TFLT", {}, "Advanced audio compression"},
                   {"WOAR", {}, "http://artist.example/"},
                   {"WCOM", {}, "http://buy.example/"},
                   {"WXXX", "Shop", "http://shop.example/"},
                   {"WXXX", UserURLName(), "http://home.example/"},
                   {"TXXX", "Mood", "calm"},
                   {"TXXX", "", "bare"},
                   {"SYLT", {}, "Lyrics"},
                   {"IPLS", {}, "Engineer: Paul, Producer: John, guitar, Jimi"},
               });
  if (HasFatalFailure() || IsSkipped()) return;

  const auto* genre = FindAs<TmoxID3v23TCONTag>("TCON");
  ASSERT_NE(genre, nullptr);
  // The genre text becomes two items, and each keeps its own Data value, checked in order.
  ASSERT_EQ(genre->Items().size(), 2u);
  EXPECT_EQ(genre->Items()[0].Data, 4);
  EXPECT_EQ(genre->Items()[1].Data, 17);

  const auto* people = FindAs<TmoxID3v23IPLSTag>("IPLS");
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(TextToUtf8(people->Person(TmoxIPLSRole::Producer)), "John");
  EXPECT_EQ(TextToUtf8(people->Person(TmoxIPLSRole::Engineer)), "Paul");

  // In this ID3v2.3 file the languages arrive as one slash-joined string. Slashes do not split
  // languages, so it is one entry.
  const auto* languages = FindAs<TmoxID3v23TLANTag>("TLAN");
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(languages->Languages().size(), 1u);
}

// In ID3v2.4 only the first value of a multi-value text frame is read, so the artist frame shows
// one name. The languages frame holds two separate strings.
TEST_F(TaggerFrames, MutagenVersion24) {
  ExpectFrames("mutagen-v24.mp3", "mutagen",
               {
                   {"TIT2",
                    {},
                    "\xC3\x9Cn\xC3\xAF"
                    "code title"},
                   {"TALB", {}, "Album \xE2\x82\xAC"},
                   {"TPE1", {}, "Simon"},
                   {"TCOM", {}, "Lennon, McCartney"},
                   {"TRCK", {}, "3/12"},
                   {"TDRC", {}, "2004-05-06 12:30:00"},
                   {"TCON", {}, "Trance"},
                   {"TLAN", {}, "eng, fra"},
                   {"TFLT", {}, "Transform-domain Weighted Interleave Vector Quantization"},
                   {"WOAR", {}, "http://artist.example/"},
                   {"WCOM", {}, "http://buy.example/"},
                   {"WXXX", "Shop", "http://shop.example/"},
                   {"TXXX", "Mood", "calm"},
                   {"SYLT", {}, "Lyrics"},
                   // Not a registered frame: read as text, so only its first string.
                   {"TIPL", {}, "producer"},
               });
  if (HasFatalFailure() || IsSkipped()) return;

  const auto* genre = FindAs<TmoxID3v23TCONTag>("TCON");
  ASSERT_NE(genre, nullptr);
  ASSERT_EQ(genre->Items().size(), 1u);
  EXPECT_EQ(genre->Items()[0].Data, 31);

  const auto* languages = FindAs<TmoxID3v23TLANTag>("TLAN");
  ASSERT_NE(languages, nullptr);
  // Two terminated strings give two entries, the second being "fra".
  ASSERT_EQ(languages->Languages().size(), 2u);
  EXPECT_EQ(TextToUtf8(languages->Languages()[1]), "fra");
}

// Reads the lyrics frame of both files, finding it by class rather than by identifier.
TEST_F(TaggerFrames, MutagenSynchronisedLyrics) {
  for (const char* file : {"mutagen-v23.mp3", "mutagen-v24.mp3"}) {
    SCOPED_TRACE(file);
    const fs::path path = Dir() / file;
    // GTEST_SKIP here leaves the whole test. If the first file is missing, the second is not
    // checked either.
    if (!fs::exists(path)) GTEST_SKIP() << "mutagen is not installed";
    TmoxID3 tag;
    TmoxFileStream stream(path.string());
    tag.LoadFromStream(stream);
    const TmoxID3v23SYLTTag* sylt = nullptr;
    // The loop stops at the first lyrics frame it finds.
    for (int i = 0; i < tag.Count() && !sylt; ++i) sylt = dynamic_cast<const TmoxID3v23SYLTTag*>(tag.GetItem(i));
    ASSERT_NE(sylt, nullptr);
    EXPECT_EQ(sylt->Language(), "eng");
    EXPECT_EQ(sylt->TimeStampFormat(), 2);
    EXPECT_EQ(sylt->ContentType(), 1);
    ASSERT_EQ(sylt->Entries().size(), 2u);
    EXPECT_EQ(TextToUtf8(sylt->Entries()[0].Text), "Hel");
    EXPECT_EQ(sylt->Entries()[0].TimeStamp, 1000u);
    EXPECT_EQ(TextToUtf8(sylt->Entries()[1].Text), "lo");
    EXPECT_EQ(sylt->Entries()[1].TimeStamp, 2000u);
  }
}

}  // namespace
