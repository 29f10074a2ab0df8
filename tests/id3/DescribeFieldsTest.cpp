// Every frame class describes, through DescribeFields, the fields the dump shows beside its name
// and value: a class whose layout holds a description, a language or data that its family does
// not describe would go missing from the dump without a word.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <typeindex>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

constexpr unsigned kMore = 1;         // MoreValues
constexpr unsigned kStored = 2;       // StoredText
constexpr unsigned kLanguage = 4;     // Language
constexpr unsigned kDescription = 8;  // Description
constexpr unsigned kMime = 16;        // MimeType
constexpr unsigned kEmbedded = 32;    // EmbeddedData
constexpr unsigned kRaw = 64;         // RawData

unsigned Described(const TmoxID3FrameFields& f) {
  return (f.MoreValues ? kMore : 0u) | (f.StoredText ? kStored : 0) | (f.Language ? kLanguage : 0) |
         (f.Description ? kDescription : 0) | (f.MimeType ? kMime : 0) | (f.EmbeddedData ? kEmbedded : 0) |
         (f.RawData ? kRaw : 0);
}

// The fields each frame layout describes. A new layout fails the test until it is added here,
// with the fields its frames hold beside their name and value.
const std::map<std::type_index, unsigned>& Layouts() {
  static const std::map<std::type_index, unsigned> layouts{
      {typeid(TmoxID3v22CustomEncodingTextTag), kMore},
      {typeid(TmoxID3v23CustomEncodingTextTag), kMore},
      {typeid(TmoxID3v22CustomEncodingTextListTag), kMore},
      {typeid(TmoxID3v23CustomEncodingTextListTag), kMore},
      {typeid(TmoxID3v22TCOTag), kMore},
      {typeid(TmoxID3v23TCONTag), kMore},
      {typeid(TmoxID3v23TFLTTag), kMore},
      {typeid(TmoxID3v22CustomEncodingTextDateTimeTag), kMore | kStored},
      {typeid(TmoxID3v23CustomEncodingTextDateTimeTag), kMore | kStored},
      {typeid(TmoxID3v22COMTag), kLanguage | kDescription},
      {typeid(TmoxID3v23COMMTag), kLanguage | kDescription},
      {typeid(TmoxID3v22ULTTag), kLanguage | kDescription},
      {typeid(TmoxID3v23USLTTag), kLanguage | kDescription},
      {typeid(TmoxID3v22PICTag), kMime | kDescription | kEmbedded},
      {typeid(TmoxID3v23APICTag), kMime | kDescription | kEmbedded},
      {typeid(TmoxID3v23GEOBTag), kMime | kDescription | kEmbedded},
      // The description is the name.
      {typeid(TmoxID3v23TXXXTag), kMore},
      {typeid(TmoxID3v23TXXXExVideoKindTag), kMore},
      {typeid(TmoxID3v23WXXXTag), 0},
      // Their language has never been in the dump's output.
      {typeid(TmoxID3v23USERTag), 0},
      {typeid(TmoxID3v23SYLTTag), 0},
      // Raw data only for the class of unrecognised frames (below).
      {typeid(TmoxID3v22Tag), 0},
      {typeid(TmoxID3v23Tag), 0},
      {typeid(TmoxID3v22UFITag), 0},
      {typeid(TmoxID3v23UFIDTag), 0},
      {typeid(TmoxID3v23MCDITag), 0},
      {typeid(TmoxID3v23PRIVTag), 0},
      {typeid(TmoxID3v23PRIVExUTF8Tag), 0},
      {typeid(TmoxID3v23PRIVExUnicodeTag), 0},
      {typeid(TmoxID3v23PRIVExGUIDTag), 0},
      {typeid(TmoxID3v23PRIVExDWORDTag), 0},
      {typeid(TmoxID3v23PRIVExHexTag), 0},
      {typeid(TmoxID3v22PCSTag), 0},
      {typeid(TmoxID3v23PCSTTag), 0},
      {typeid(TmoxID3v23PCNTTag), 0},
      {typeid(TmoxID3v23POPMTag), 0},
      {typeid(TmoxID3v23RGADTag), 0},
      {typeid(TmoxID3v23IPLSTag), 0},
      {typeid(TmoxID3v23TLANTag), 0},
      {typeid(TmoxID3v23CustomTextTag), 0},
      {typeid(TmoxID3v23WOARTag), 0},
  };
  return layouts;
}

TEST(DescribeFields, EveryFrameClassDescribesItsLayoutsFields) {
  std::set<const ID3ItemClass*> classes{&TmoxID3v22TagClass,     &TmoxID3v23TagClass,     &TmoxID3v22COMTagClass,
                                        &TmoxID3v23COMMTagClass, &TmoxID3v23TXXXTagClass, &TmoxID3v23PRIVTagClass};
  for (int r = 0; r < static_cast<int>(TmoxID3Registry::Count); ++r)
    for (const ID3ItemClass* cls : RegisteredClasses(static_cast<TmoxID3Registry>(r))) classes.insert(cls);
  for (const ID3ItemClass* cls : classes) {
    SCOPED_TRACE(std::string(cls->name()));
    std::unique_ptr<TmoxID3Item> frame(cls->CreateInTag(nullptr));
    const auto layout = Layouts().find(typeid(*frame));
    if (layout == Layouts().end()) {
      ADD_FAILURE() << "a frame layout the dump has not been checked against: " << typeid(*frame).name();
      continue;
    }
    const bool unrecognised = cls == &TmoxID3v22TagClass || cls == &TmoxID3v23TagClass;
    TmoxID3FrameFields fields;
    frame->DescribeFields(fields);
    EXPECT_EQ(Described(fields), layout->second | (unrecognised ? kRaw : 0u));
  }
}

// The fields carry the frame's values, not just their presence.
TEST(DescribeFields, CarryTheFramesValues) {
  // clang-format off
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("APIC", B("\x00" "image/png\x00\x03" "cov\x00\x01\x02\x03")),
                                        Frame23("COMM", B("\x00" "eng" "d\x00" "t")),
                                        Frame23("TDRC", B("\x03" "2001\x00" "2002"))})));
  // clang-format on
  ASSERT_EQ(loaded.tag->Count(), 4);
  TmoxID3FrameFields picture, comment, date;
  static_cast<const TmoxID3Item*>(loaded.tag->GetItem(1))->DescribeFields(picture);
  static_cast<const TmoxID3Item*>(loaded.tag->GetItem(2))->DescribeFields(comment);
  static_cast<const TmoxID3Item*>(loaded.tag->GetItem(3))->DescribeFields(date);
  EXPECT_EQ(picture.MimeType, "image/png");
  EXPECT_EQ(picture.Description, u"cov");
  ASSERT_TRUE(picture.EmbeddedData);
  EXPECT_EQ(Bytes(picture.EmbeddedData->begin(), picture.EmbeddedData->end()), B({1, 2, 3}));
  EXPECT_EQ(comment.Language, "eng");
  EXPECT_EQ(comment.Description, u"d");
  EXPECT_EQ(date.StoredText, u"2001");
  EXPECT_EQ(date.MoreValues, std::vector<std::u16string>{u"2002"});
}

}  // namespace
