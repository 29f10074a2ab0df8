#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "id3/moxID3Encoding.h"

// One entry of a text list; `Data` carries a number where a family gives one (the genre
// number of genre frames).
struct TmoxTextListItem {
  std::u16string Text;
  int32_t Data = 0;
};

// Splits a "/"-separated list; empty entries are dropped.
void SplitTextList(std::u16string_view text, std::vector<TmoxTextListItem>& items);
// The entries joined with ", " (no separator while the text is still empty).
std::u16string JoinTextList(const std::vector<TmoxTextListItem>& items);

// A date and time read from text by fixed character positions; `valid` false for the value 0.
struct TmoxDateValue {
  bool valid = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// The date value of "yyyy-mm-ddThh:mm": the last completed step stands.
TmoxDateValue ParseDateValue(std::u16string_view text);
// The local short date, a space and the local long time (no time at exactly midnight); the
// raw text when the value is 0.
std::u16string RenderDateTimeText(std::u16string_view text);

// Reads the values after the first of a multi-value frame into `values` on ID3v2.3/2.4 frames;
// ID3v2.2 frames hold one value.
template <class Base>
void ReadMoreValues(TmoxStream& body, uint8_t encoding, std::vector<std::u16string>& values) {
  if constexpr (std::is_base_of_v<TmoxID3v23CustomTag, Base>) values = ReadFurtherStrings(body, encoding);
}

// A text information frame after what Base reads (the encoding byte): the first text.
template <class Base>
class TmoxID3TextBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override {
    Base::LoadData(body);
    text_ = ReadTextField(body, this->encoding_, -1);
    ReadMoreValues<Base>(body, this->encoding_, moreValues_);
  }
  std::u16string GetValueText() const override { return text_; }
  void DescribeFields(TmoxID3FrameFields& fields) const override {
    Base::DescribeFields(fields);
    fields.MoreValues = moreValues_;
  }
  const std::u16string& Text() const { return text_; }
  // The values after the first of an ID3v2.4 multi-value frame; the value leaves them out.
  const std::vector<std::u16string>& MoreValues() const { return moreValues_; }

protected:
  std::u16string text_;
  std::vector<std::u16string> moreValues_;
};

// A text frame after what Base reads (the encoding byte) whose first text is a "/"-separated
// list; its value is the entries joined with ", ".
template <class Base>
class TmoxID3TextListBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override {
    Base::LoadData(body);
    SplitTextList(ReadTextField(body, this->encoding_, -1), items_);
    ReadMoreValues<Base>(body, this->encoding_, moreValues_);
  }
  std::u16string GetValueText() const override { return JoinTextList(items_); }
  void DescribeFields(TmoxID3FrameFields& fields) const override {
    Base::DescribeFields(fields);
    fields.MoreValues = moreValues_;
  }
  const std::vector<TmoxTextListItem>& Items() const { return items_; }
  // The values after the first of an ID3v2.4 multi-value frame; the value leaves them out.
  const std::vector<std::u16string>& MoreValues() const { return moreValues_; }

protected:
  std::vector<TmoxTextListItem> items_;
  std::vector<std::u16string> moreValues_;
};

// A text frame, on the text frame Base of its version, rendered as a local date and time.
template <class Base>
class TmoxID3DateTimeBody : public Base {
public:
  using Base::Base;
  std::u16string GetValueText() const override { return RenderDateTimeText(this->text_); }
  void DescribeFields(TmoxID3FrameFields& fields) const override {
    Base::DescribeFields(fields);
    fields.StoredText = this->text_;
  }
  TmoxDateValue DateValue() const { return ParseDateValue(this->text_); }
};

// A text information frame of ID3v2.2: encoding byte and one text.
class TmoxID3v22CustomEncodingTextTag : public TmoxID3TextBody<TmoxID3v22CustomEncodingTag> {
public:
  using TmoxID3TextBody::TmoxID3TextBody;
};

// A text information frame of ID3v2.3/2.4: encoding byte and the first text.
class TmoxID3v23CustomEncodingTextTag : public TmoxID3TextBody<TmoxID3v23CustomEncodingTag> {
public:
  using TmoxID3TextBody::TmoxID3TextBody;
};

// An ID3v2.2 text frame whose text is a "/"-separated list.
class TmoxID3v22CustomEncodingTextListTag : public TmoxID3TextListBody<TmoxID3v22CustomEncodingTag> {
public:
  using TmoxID3TextListBody::TmoxID3TextListBody;
};

// An ID3v2.3/2.4 text frame whose first text is a "/"-separated list.
class TmoxID3v23CustomEncodingTextListTag : public TmoxID3TextListBody<TmoxID3v23CustomEncodingTag> {
public:
  using TmoxID3TextListBody::TmoxID3TextListBody;
};

// An ID3v2.2 text frame rendered as a local date and time.
class TmoxID3v22CustomEncodingTextDateTimeTag : public TmoxID3DateTimeBody<TmoxID3v22CustomEncodingTextTag> {
public:
  using TmoxID3DateTimeBody::TmoxID3DateTimeBody;
};

// An ID3v2.3/2.4 text frame rendered as a local date and time.
class TmoxID3v23CustomEncodingTextDateTimeTag : public TmoxID3DateTimeBody<TmoxID3v23CustomEncodingTextTag> {
public:
  using TmoxID3DateTimeBody::TmoxID3DateTimeBody;
};

// A URL link frame: one 8-bit URL, no encoding byte.
class TmoxID3v23CustomTextTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override;
  const std::string& URL() const { return url_; }

protected:
  std::string url_;
};

// The author web URL frame; listed in its container.
class TmoxID3v23WOARTag : public TmoxID3v23CustomTextTag {
public:
  TmoxID3v23WOARTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
};

// The user-defined URL frame: description and URL; listed in its container.
class TmoxID3v23WXXXTag : public TmoxID3v23CustomEncodingTag {
public:
  TmoxID3v23WXXXTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadData(TmoxStream& body) override;
  // The description, or the display name when it is empty.
  std::u16string GetName() const override;
  std::u16string GetValueText() const override;
  const std::u16string& Description() const { return description_; }
  const std::string& URL() const { return url_; }

private:
  std::u16string description_;
  std::string url_;
};

// The user-defined text frame: description and value; its name is the description.
class TmoxID3v23TXXXTag : public TmoxID3v23CustomEncodingTag {
public:
  TmoxID3v23TXXXTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadData(TmoxStream& body) override;
  std::u16string GetName() const override { return description_; }
  std::u16string GetValueText() const override { return value_; }
  // The further values; the description is the name.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  const std::u16string& Description() const { return description_; }
  const std::u16string& Value() const { return value_; }
  // The values after the first of an ID3v2.4 multi-value frame; the value leaves them out.
  const std::vector<std::u16string>& MoreValues() const { return moreValues_; }

protected:
  std::u16string description_;
  std::u16string value_;
  std::vector<std::u16string> moreValues_;
};

// Metaclass of classes whose frames enter their container's list of their kind.
class ListedFrameMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  bool isListedInOwner(const ID3ItemClass&) const override { return true; }
};

extern const ClassOf<TmoxID3v22CustomEncodingTextTag, ID3ItemClass> TmoxID3v22CustomEncodingTextTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingTextTag, ID3ItemClass> TmoxID3v23CustomEncodingTextTagClass;
extern const ClassOf<TmoxID3v22CustomEncodingTextListTag, ID3ItemClass> TmoxID3v22CustomEncodingTextListTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingTextListTag, ID3ItemClass> TmoxID3v23CustomEncodingTextListTagClass;
extern const ClassOf<TmoxID3v22CustomEncodingTextDateTimeTag, ID3ItemClass>
    TmoxID3v22CustomEncodingTextDateTimeTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingTextDateTimeTag, ID3ItemClass>
    TmoxID3v23CustomEncodingTextDateTimeTagClass;
extern const ClassOf<TmoxID3v23CustomTextTag, ID3ItemClass> TmoxID3v23CustomTextTagClass;
extern const ClassOf<TmoxID3v23WOARTag, ID3ItemClass> TmoxID3v23WOARTagClass;
extern const ClassOf<TmoxID3v23WXXXTag, ID3ItemClass> TmoxID3v23WXXXTagClass;
extern const ClassOf<TmoxID3v23TXXXTag, ListedFrameMeta> TmoxID3v23TXXXTagClass;

// Grouping classes that read and render like their base.
extern const ID3ItemClass TmoxID3v22CustomEncodingTextNumTagClass;
extern const ID3ItemClass TmoxID3v22CustomEncodingTextNum2TagClass;
extern const ID3ItemClass TmoxID3v22NumExTextTagClass;
extern const ID3ItemClass TmoxID3v22NumExTextTag2Class;
extern const ID3ItemClass TmoxID3v23CustomEncodingTextNumTagClass;
extern const ID3ItemClass TmoxID3v23CustomEncodingTextNum2TagClass;
// Registered text classes that other classes derive from or that are registered twice.
extern const ID3ItemClass TmoxID3v22TRKTagClass;
extern const ID3ItemClass TmoxID3v23TSRCTagClass;
