/*
 * Checks the registries that map ID3 frame identifiers, and the keys of comment, user-text and
 * private frames, to item classes. Frame lookups fall back to a generic class for unknown
 * identifiers, while keyed lookups return null. Every lookup must leave the stream where it found
 * it, even when a class's test reads from it or throws. Some tests register extra classes for
 * their own scope, and one compares each lookup with a walk over all classes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"
#include "tests/support/FrameCases.h"

namespace {

using Registry = TmoxID3Registry;

// Recovers the frame identifier from a class name by dropping the version prefix and the
// three-character suffix. For example, TmoxID3v22TRKTag with the prefix TmoxID3v22 gives TRK. It
// assumes the name starts with that prefix.
std::string_view Middle(const ID3ItemClass& cls, std::string_view prefix) {
  std::string_view name = cls.name();
  return name.substr(prefix.size(), name.size() - prefix.size() - 3);
}

// The sizes count registrations, not distinct classes; the version 2.2 frame list holds TRK twice,
// as entries 19 and 20.
TEST(Registry, RegistrationTableSizes) {
  EXPECT_EQ(RegisteredClasses(Registry::ID3v22Frames).size(), 34u);
  EXPECT_EQ(RegisteredClasses(Registry::ID3v22Comments).size(), 6u);
  EXPECT_EQ(RegisteredClasses(Registry::ID3v23Frames).size(), 96u);
  EXPECT_EQ(RegisteredClasses(Registry::Comments).size(), 33u);
  EXPECT_EQ(RegisteredClasses(Registry::UserTexts).size(), 130u);
  EXPECT_EQ(RegisteredClasses(Registry::PrivateOwners).size(), 25u);
  const auto& v22 = RegisteredClasses(Registry::ID3v22Frames);
  EXPECT_EQ(v22[19], v22[20]);  // TRK is registered twice as the same class
  EXPECT_EQ(v22[19]->name(), "TmoxID3v22TRKTag");
}

// Every frame class is found again by the identifier its own name carries, and creates an
// item of exactly that class, of the family its base gives.
TEST(Registry, EveryFrameClassAnswersToItsOwnIdentifier) {
  // The stream starts at offset 3, so any lookup that moves it is caught by the position check.
  TmoxMemoryStream stream(B("abcdef"));
  stream.Seek(3);
  struct Version {
    Registry registry;
    const char* prefix;
    const ID3ItemClass* family;
  } versions[] = {{Registry::ID3v22Frames, "TmoxID3v22", &TmoxID3v22CustomTagClass},
                  {Registry::ID3v23Frames, "TmoxID3v23", &TmoxID3v23CustomTagClass}};
  for (const auto& [registry, prefix, family] : versions) {
    for (const ID3ItemClass* cls : RegisteredClasses(registry)) {
      SCOPED_TRACE(std::string(cls->name()));
      const std::string id(Middle(*cls, prefix));
      const ID3ItemClass& found = registry == Registry::ID3v22Frames ? FindID3v22FrameClass(stream, id, nullptr)
                                                                     : FindID3v23FrameClass(stream, id, nullptr);
      EXPECT_EQ(&found, cls);
      EXPECT_EQ(stream.Position(), 3);
      // Created with no tag, the item must still be of exactly this class and belong to its
      // version's custom-tag family.
      std::unique_ptr<TmoxID3Item> item(cls->CreateInTag(nullptr));
      EXPECT_TRUE(item->IsExactly(*cls));
      EXPECT_TRUE(item->Is(*family));
    }
  }
  // Identifiers that no class accepts fall back to the generic tag class of that version instead
  // of failing.
  EXPECT_EQ(&FindID3v23FrameClass(stream, "XYZW", nullptr), &TmoxID3v23TagClass);
  EXPECT_EQ(&FindID3v22FrameClass(stream, "XYZ", nullptr), &TmoxID3v22TagClass);
}

// Each keyed class needs a non-empty key unique in its family and must be found by it. It may be
// listed in its owner only if it derives from the second COMM class. An unknown key yields null,
// since keyed lookups have no fallback.
TEST(Registry, EveryKeyedClassAnswersToItsOwnKey) {
  TmoxMemoryStream stream(B("abcdef"));
  struct Family {
    Registry registry;
    const ID3ItemClass* (*find)(TmoxStream&, std::u16string_view, TmoxID3Owner*);
    const ID3ItemClass* base;
  } families[] = {
      {Registry::ID3v22Comments, FindCOMExClass, &TmoxID3v22COMExTagClass},
      {Registry::Comments, FindCOMMExClass, &TmoxID3v23COMMExTagClass},
      {Registry::UserTexts, FindTXXXExClass, &TmoxID3v23TXXXExTagClass},
      {Registry::PrivateOwners, FindPRIVExClass, &TmoxID3v23PRIVExTagClass},
  };
  for (const Family& family : families) {
    std::set<std::u16string> keys;
    for (const ID3ItemClass* cls : RegisteredClasses(family.registry)) {
      SCOPED_TRACE(std::string(cls->name()));
      const std::u16string key = cls->KeyFromClassName();
      EXPECT_FALSE(key.empty());
      EXPECT_TRUE(keys.insert(key).second) << "duplicate key";
      EXPECT_EQ(family.find(stream, key, nullptr), cls);
      EXPECT_FALSE(cls->IsListedInOwner() && !cls->inheritsFrom(TmoxID3v23COMMExTag2Class));
      std::unique_ptr<TmoxID3Item> item(cls->CreateInTag(nullptr));
      EXPECT_TRUE(item->IsExactly(*cls));
      EXPECT_TRUE(item->Is(*family.base));
    }
    EXPECT_EQ(family.find(stream, u"no such key", nullptr), nullptr);
  }
}

// Base classes decode to an empty key. Class names write key characters that cannot appear in a
// name as x plus two hex digits, as x20 for a space and x40 for @.
TEST(Registry, KeysDecodedFromClassNames) {
  struct Case {
    const ID3ItemClass* cls;
    std::u16string key;
  } cases[] = {
      {&TmoxID3v23COMMExTagClass, u""},
      {&TmoxID3v23COMMExTag2Class, u""},
      {&TmoxID3v23PRIVExTagClass, u""},
      {&TmoxID3v23PRIVExUTF8TagClass, u"UTF8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls->name()));
    EXPECT_EQ(c.cls->KeyFromClassName(), c.key);
  }
  TmoxMemoryStream stream(B("x"));
  EXPECT_EQ(FindCOMMExClass(stream, u"ia Jukebox: Tool Version", nullptr)->name(),
            "TmoxID3v23COMMExiax20Jukebox78x3Ax20Toolx20VersionTag");
  EXPECT_EQ(FindTXXXExClass(stream, u"nos @ [NoFS]", nullptr)->name(), "TmoxID3v23TXXXExnosx20x40x20x5BNoFSx5DTag");
  EXPECT_EQ(FindPRIVExClass(stream, u"\u0001\u00FF\u00FE", nullptr)->name(), "TmoxID3v23PRIVExx01xFFxFETag");
  // This key differs from the pattern class's name in letter case and at the NN place, yet the
  // lookup still returns that class.
  EXPECT_EQ(FindTXXXExClass(stream, u"Cue_Track7x_ISRC", nullptr), &TmoxID3v23TXXXExcue_trackNN_isrcTagClass);
}

// The listed user-text keys must reach classes derived from the date-time user-text class, and the
// comment keys classes listed in their owner. Sort Show is a comment class that is not listed.
TEST(Registry, DateTimeUserTextsAndListedComments) {
  TmoxMemoryStream stream(B("x"));
  for (std::u16string_view key :
       {u"Acoustid Id", u"DATE", u"ENCODINGTIME", u"LICENSE", u"MusicBrainz Work Id", u"MusicMagic Fingerprint",
        u"originalyear", u"Rip date", u"Tagging time", u"Work", u"Writer"})
    EXPECT_TRUE(FindTXXXExClass(stream, key, nullptr)->inheritsFrom(TmoxID3v23TXXXExDateTimeTagClass));
  for (std::u16string_view key : {u"Comments", u"Comment", u"ID3v1", u"ID3v1 Comment", u"Track:Comments"})
    EXPECT_TRUE(FindCOMMExClass(stream, key, nullptr)->IsListedInOwner());
  EXPECT_FALSE(FindCOMMExClass(stream, u"Sort Show", nullptr)->IsListedInOwner());
}

// A key test that reads from the stream (and fails on the key "boom"); it answers like any
// user-text specialisation otherwise.
class ReadingMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  // Reads a byte before deciding, so the stream visibly moves. The key boom throws after that
  // read, which tests that lookups restore the position even on an exception.
  bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                  TmoxID3Owner* owner) const override {
    stream.ReadByte();
    if (key == u"boom") throw EmoxError("boom");
    return ID3ItemClass::matchesKey(self, stream, key, owner);
  }
  std::optional<std::u16string> indexKey(const ID3ItemClass&) const override { return std::nullopt; }
};
constinit const ReadingMeta kReadingClass{"TmoxID3v23TXXXExReadingTag", &TmoxID3v23TXXXExTagClass};

// The stream starts at 2 and must be back at 2 both after the throwing lookup and after a
// successful one. The lookup also finds the test class under the lower-case key reading.
TEST(Registry, LookupRestoresThePositionWhateverTheTestsDid) {
  const ScopedRegistration reading(Registry::UserTexts, kReadingClass);
  TmoxMemoryStream stream(B("abcdef"));
  stream.Seek(2);
  EXPECT_THROW(FindTXXXExClass(stream, u"boom", nullptr), EmoxError);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(FindTXXXExClass(stream, u"asin", nullptr)->name(), "TmoxID3v23TXXXExASINTag");
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(FindTXXXExClass(stream, u"reading", nullptr), &kReadingClass);
}

}  // namespace

// A key test of its own that also accepts every key starting with "odd"; the classes below it
// answer through it.
class OddKeysMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  // Accepts any key beginning with odd in exactly that case; otherwise it defers to the ordinary
  // test against the class's own key.
  bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                  TmoxID3Owner* owner) const override {
    return key.starts_with(u"odd") || ID3ItemClass::matchesKey(self, stream, key, owner);
  }
  std::optional<std::u16string> indexKey(const ID3ItemClass&) const override { return std::nullopt; }
};
constinit const OddKeysMeta kOddKeysClass{"TmoxID3v23TXXXExOddKeysTag", &TmoxID3v23TXXXExTagClass};
// Its own key is BelowOddKeys. Apart from that key, it matches only through the odd prefix test of
// its base.
constinit const ID3ItemClass kBelowOddKeysClass{"TmoxID3v23TXXXExBelowOddKeysTag", &kOddKeysClass};

// Lowers only ASCII A to Z, by adding 0x20. Other letters such as É stay unchanged, which gives
// the lookup tests mixed-case variants.
std::u16string AsciiLower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 0x20);
  return text;
}

// The lookups find what asking every class from the last registered to the first finds: for
// each class's own identifier or key, in other letter cases, and for keys no class has.
TEST(Registry, LookupsFindWhatAskingEveryClassFinds) {
  // Both test classes are registered after the built-in ones, so the walk, which goes from the
  // last registration back, reaches BelowOddKeys first.
  const ScopedRegistration oddKeys(Registry::UserTexts, kOddKeysClass);
  const ScopedRegistration belowOddKeys(Registry::UserTexts, kBelowOddKeysClass);
  TmoxMemoryStream stream(B("abcdef"));
  const auto askEveryClass = [&stream](Registry registry, auto test) -> const ID3ItemClass* {
    const auto& classes = RegisteredClasses(registry);
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
      // A class's test may read from the stream, so the position is reset before each question to
      // keep the answers independent.
      stream.Seek(1);
      if (test(**it)) return *it;
    }
    return nullptr;
  };

  struct FrameRegistry {
    Registry registry;
    const char* prefix;
    const ID3ItemClass& (*find)(TmoxStream&, std::string_view, TmoxID3Owner*);
    const ID3ItemClass* fallback;
  } frameRegistries[] = {{Registry::ID3v22Frames, "TmoxID3v22", FindID3v22FrameClass, &TmoxID3v22TagClass},
                         {Registry::ID3v23Frames, "TmoxID3v23", FindID3v23FrameClass, &TmoxID3v23TagClass}};
  for (const FrameRegistry& r : frameRegistries) {
    // Besides each identifier, its form without the last character and its lower-case form, the
    // list probes the empty identifier, unknown three- and four-letter ones, an escaped-looking
    // name part and a trailing space.
    std::vector<std::string> ids{"", "XYZ", "XYZW", "TCPx20", "TIT2 "};
    for (const ID3ItemClass* cls : RegisteredClasses(r.registry)) {
      const std::string id(Middle(*cls, r.prefix));
      ids.push_back(id);
      ids.push_back(id.substr(0, id.size() - 1));
      ids.push_back(U8(AsciiLower(AsciiToText(id))));
    }
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      const ID3ItemClass* asked =
          askEveryClass(r.registry, [&](const ID3ItemClass& c) { return c.MatchesFrameID(stream, id, nullptr); });
      stream.Seek(1);
      EXPECT_EQ(&r.find(stream, id, nullptr), asked ? asked : r.fallback);
      EXPECT_EQ(stream.Position(), 1);
    }
  }

  struct KeyRegistry {
    Registry registry;
    const ID3ItemClass* (*find)(TmoxStream&, std::u16string_view, TmoxID3Owner*);
  } keyRegistries[] = {{Registry::ID3v22Comments, FindCOMExClass},
                       {Registry::Comments, FindCOMMExClass},
                       {Registry::UserTexts, FindTXXXExClass},
                       {Registry::PrivateOwners, FindPRIVExClass}};
  // The fixed keys probe the odd prefix in both cases, the cue-track pattern with other letter
  // cases and digit counts, and non-ASCII letters whose case AsciiLower leaves alone.
  for (const KeyRegistry& r : keyRegistries) {
    // clang-format off
    std::vector<std::u16string> keys{u"", u"no such key", u"odd one", u"Odd one", u"CUE_TRACK12_ISRC", u"cue_track1_isrc",
                                     u"\u00E9t\u00E9", u"\u00C9T\u00C9"};
    // clang-format on
    for (const ID3ItemClass* cls : RegisteredClasses(r.registry)) {
      const std::u16string key = cls->KeyFromClassName();
      for (const std::u16string& variant : {key, UpperCase(key), AsciiLower(key), key + u" ", key.substr(1)})
        keys.push_back(variant);
    }
    for (const std::u16string& key : keys) {
      SCOPED_TRACE(U8(key));
      const ID3ItemClass* asked =
          askEveryClass(r.registry, [&](const ID3ItemClass& c) { return c.MatchesKey(stream, key, nullptr); });
      stream.Seek(1);
      EXPECT_EQ(r.find(stream, key, nullptr), asked);
      EXPECT_EQ(stream.Position(), 1);
    }
  }
  // The key odd starts with odd, and BelowOddKeys, registered last, is asked first and accepts it
  // through the prefix test. ODDKEYS does not start with lower-case odd, so only OddKeys accepts
  // it, through its own key in another case.
  EXPECT_EQ(FindTXXXExClass(stream, u"odd", nullptr), &kBelowOddKeysClass);
  EXPECT_EQ(FindTXXXExClass(stream, u"ODDKEYS", nullptr), &kOddKeysClass);
}

// An intermediate base with a metaclass type of its own that counts the frame tests made
// through it and leaves their answer to its base.
class CountingMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  // Counts each frame-identifier test routed through this metaclass. The counter is mutable
  // because the class object is a const constant.
  bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id,
                      TmoxID3Owner* owner) const override {
    ++asked;
    return ID3ItemClass::matchesFrameID(self, stream, id, owner);
  }
  mutable int asked = 0;
};
constinit const CountingMeta kCountingBaseClass{"TmoxID3v23CountingBaseTag", &TmoxID3v23CustomEncodingTextTagClass};
constinit const ID3ItemClass kOnCountingBaseClass{"TmoxID3v23ZZZ9Tag", &kCountingBaseClass};

// A class on an intermediate base is indexed under its own identifier: lookups of other
// identifiers never ask it.
TEST(Registry, ClassOnAnIntermediateBaseIsIndexed) {
  const ScopedRegistration onCountingBase(Registry::ID3v23Frames, kOnCountingBaseClass);
  TmoxMemoryStream stream(B("x"));
  // The counter is static and outlives each test, so it is cleared first. Lookups of TALB and XYZW
  // must leave it at 0, and the ZZZ9 lookup must ask exactly once.
  kCountingBaseClass.asked = 0;
  EXPECT_EQ(FindID3v23FrameClass(stream, "TALB", nullptr).name(), "TmoxID3v23TALBTag");
  EXPECT_EQ(&FindID3v23FrameClass(stream, "XYZW", nullptr), &TmoxID3v23TagClass);
  EXPECT_EQ(kCountingBaseClass.asked, 0);
  EXPECT_EQ(&FindID3v23FrameClass(stream, "ZZZ9", nullptr), &kOnCountingBaseClass);
  EXPECT_EQ(kCountingBaseClass.asked, 1);
}

// One frame of each family the other tables leave out, read whole.
// clang-format off
std::vector<FrameCase> FamilyCases() {
  // Each row gives a case name, a whole tag, the expected class name, the expected item name or
  // none, and the rendered value. For example, a TCON body of (17) renders as Rock, and VideoKind
  // 9 as Short video.
  return {
      {"COM keyed by description", Tag(2, Frame22("COM", B("\x00" "engiTunSMPB\x00" "x"))), "TmoxID3v22COMExiTunSMPBTag",
       "iTunSMPB", "x"},
      {"COMM keyed by description", Tag(3, Frame23("COMM", B("\x00" "engiTunSMPB\x00" "x"))),
       "TmoxID3v23COMMExiTunSMPBTag", "iTunSMPB", "x"},
      {"COMM keyed and listed", Tag(3, Frame23("COMM", B("\x00" "engComment\x00" "x"))), "TmoxID3v23COMMExCommentTag",
       "Comment", "x"},
      {"TXXX date and time", Tag(3, Frame23("TXXX", B("\x00" "DATE\x00" "2020"))), "TmoxID3v23TXXXExDATETag", "DATE",
       "2020"},
      {"TXXX video kind", Tag(3, Frame23("TXXX", B("\x00" "VideoKind\x00" "9"))), "TmoxID3v23TXXXExVideoKindTag",
       "VideoKind", "Short video"},
      {"TXXX cue track ISRC", Tag(3, Frame23("TXXX", B("\x00" "CUE_TRACK01_ISRC\x00" "X"))),
       "TmoxID3v23TXXXExcue_trackNN_isrcTag", "CUE_TRACK01_ISRC", "X"},
      {"TBP number", Tag(2, Frame22("TBP", B("\x00" "120"))), "TmoxID3v22TBPTag", {}, "120"},
      {"TSRC", Tag(3, Frame23("TSRC", B("\x00" "US1"))), "TmoxID3v23TSRCTag", {}, "US1"},
      {"WXXX", Tag(3, Frame23("WXXX", B("\x00" "desc\x00" "http://x"))), "TmoxID3v23WXXXTag", "desc", "http://x"},
      {"TCO", Tag(2, Frame22("TCO", B("\x00" "(17)"))), "TmoxID3v22TCOTag", {}, "Rock"},
      {"TCON", Tag(3, Frame23("TCON", B("\x00" "(17)"))), "TmoxID3v23TCONTag", {}, "Rock"},
      {"TFLT", Tag(3, Frame23("TFLT", B("\x00" "MPG"))), "TmoxID3v23TFLTTag", {}, "MPEG Audio"},
      {"TLAN", Tag(3, Frame23("TLAN", B("\x00" "eng"))), "TmoxID3v23TLANTag", {}, "eng"},
      {"IPLS", Tag(3, Frame23("IPLS", B("\x00" "producer\x00" "Ann\x00"))), "TmoxID3v23IPLSTag", {}, "Producer: Ann"},
      {"SYLT", Tag(3, Frame23("SYLT", Cat({B("\x00" "eng\x02\x01" "d\x00" "la\x00"), B({0, 0, 0, 5})}))),
       "TmoxID3v23SYLTTag", {}, "d"},
  };
}
// clang-format on
const bool kFamilyCasesAdded = AddFrameCases(FamilyCases);

TEST(Registry, FamilyCases) { ExpectFrames(FamilyCases()); }

// Every class a frame can be read as has a case in the frame tables: each hand-written
// registered class, each base of the name-only rows, and the classes the container falls
// back to.
TEST(Registry, EveryFrameClassHasACase) {
  // The required set starts with the fallback classes and the generic COM, COMM, TXXX and PRIV
  // classes. Each registration row then adds its own class, or its base when it has none.
  std::set<const ID3ItemClass*> required{
      &TmoxID3v22TagClass,    &TmoxID3v23TagClass,     &TmoxID3v23CustomEncodingTextTagClass,
      &TmoxID3v22COMTagClass, &TmoxID3v23COMMTagClass, &TmoxID3v23TXXXTagClass,
      &TmoxID3v23PRIVTagClass};
  for (const TmoxRegistrationList& list : RegistrationTable())
    for (const TmoxClassRow& row : list.rows) required.insert(row.own ? row.own : row.base);

  std::vector<const ItemClass*> seen;
  // Every registered case table is loaded and the class of each resulting frame is collected. A
  // required class counts as covered when some collected class inherits from it.
  for (const auto& table : FrameCaseTables())
    for (const FrameCase& c : table()) {
      LoadedTag loaded = LoadTag(c.tag);
      for (const TmoxID3Item* frame : Frames(*loaded.tag)) seen.push_back(&frame->ClassType());
    }
  for (const ID3ItemClass* cls : required) {
    const bool covered =
        std::any_of(seen.begin(), seen.end(), [cls](const ItemClass* s) { return s->inheritsFrom(*cls); });
    EXPECT_TRUE(covered) << cls->name() << " has no case";
  }
}
