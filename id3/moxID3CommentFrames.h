#pragma once
#include <string>

#include "id3/moxID3Encoding.h"
#include "id3/moxID3TextFrames.h"

// A comment frame after what Base reads (encoding and language): description and text. Its
// name is the description, or the display name when that is empty; a frame of a listed class
// enters its owner's list `List`.
template <class Base, TmoxID3FrameList List>
class TmoxID3CommentBody : public Base {
public:
  TmoxID3CommentBody(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : Base(cls, parent) {
    if (this->ID3Class().IsListedInOwner()) this->EnterOwnerList(List);
  }
  void LoadData(TmoxStream& body) override {
    Base::LoadData(body);
    if (!this->TakeReadKey(body, description_)) description_ = ReadTextField(body, this->encoding_, -1);
    text_ = ReadTextField(body, this->encoding_, -1);
  }
  std::u16string GetName() const override { return description_.empty() ? Base::GetName() : description_; }
  std::u16string GetValueText() const override { return text_; }
  void DescribeFields(TmoxID3FrameFields& fields) const override {
    Base::DescribeFields(fields);
    fields.Language = std::string(this->Language());
    fields.Description = description_;
  }
  const std::u16string& Description() const { return description_; }
  const std::u16string& Text() const { return text_; }

private:
  std::u16string description_;
  std::u16string text_;
};

// The ID3v2.2 comment frame.
class TmoxID3v22COMTag : public TmoxID3CommentBody<TmoxID3v22CustomEncodingLangTag, TmoxID3FrameList::COM> {
public:
  using TmoxID3CommentBody::TmoxID3CommentBody;
};

// The ID3v2.3/2.4 comment frame.
class TmoxID3v23COMMTag : public TmoxID3CommentBody<TmoxID3v23CustomEncodingLangTag, TmoxID3FrameList::COMM> {
public:
  using TmoxID3CommentBody::TmoxID3CommentBody;
};

// Unsynchronised lyrics after what Base reads (encoding and language): description and
// lyrics; the value is description "=" lyrics.
template <class Base>
class TmoxID3LyricsBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override {
    Base::LoadData(body);
    description_ = ReadTextField(body, this->encoding_, -1);
    lyrics_ = ReadTextField(body, this->encoding_, -1);
  }
  std::u16string GetValueText() const override { return description_ + u"=" + lyrics_; }
  void DescribeFields(TmoxID3FrameFields& fields) const override {
    Base::DescribeFields(fields);
    fields.Language = std::string(this->Language());
    fields.Description = description_;
  }
  const std::u16string& Description() const { return description_; }
  const std::u16string& Lyrics() const { return lyrics_; }

private:
  std::u16string description_;
  std::u16string lyrics_;
};

// Unsynchronised lyrics of ID3v2.2.
class TmoxID3v22ULTTag : public TmoxID3LyricsBody<TmoxID3v22CustomEncodingLangTag> {
public:
  using TmoxID3LyricsBody::TmoxID3LyricsBody;
};

// Unsynchronised lyrics of ID3v2.3/2.4.
class TmoxID3v23USLTTag : public TmoxID3LyricsBody<TmoxID3v23CustomEncodingLangTag> {
public:
  using TmoxID3LyricsBody::TmoxID3LyricsBody;
};

// Terms of use.
class TmoxID3v23USERTag : public TmoxID3v23CustomEncodingLangTag {
public:
  using TmoxID3v23CustomEncodingLangTag::TmoxID3v23CustomEncodingLangTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override { return text_; }

private:
  std::u16string text_;
};

// The user text whose value is a video kind number, rendered by name.
class TmoxID3v23TXXXExVideoKindTag : public TmoxID3v23TXXXTag {
public:
  using TmoxID3v23TXXXTag::TmoxID3v23TXXXTag;
  std::u16string GetValueText() const override;
};

// The key of a specialisation class: the part of its name between `prefix` and "Tag",
// decoded; empty when the name has no such part.
std::u16string KeyFromClassName(std::string_view className, std::string_view prefix);

// Metaclass of description-keyed specialisations: the key comes from the class name after
// `prefix`; keys match exactly or, for user texts, without regard to letter case.
class KeyedFrameMeta : public ID3ItemClass {
public:
  constexpr KeyedFrameMeta(std::string_view name, const ID3ItemClass* base, std::string_view prefix,
                           bool ignoreCase) noexcept
      : ID3ItemClass(name, base), prefix_(prefix), ignoreCase_(ignoreCase) {}
  bool isListedInOwner(const ID3ItemClass&) const override { return false; }
  std::u16string keyFromClassName(const ID3ItemClass& self) const override;
  bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                  TmoxID3Owner* owner) const override;
  std::optional<std::u16string> indexKey(const ID3ItemClass& self) const override;

private:
  std::string_view prefix_;
  bool ignoreCase_;
};

// Metaclass of the user texts "CUE_TRACKnn_ISRC" with any two characters for nn.
class CueTrackMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                  TmoxID3Owner* owner) const override;
  std::optional<std::u16string> indexKey(const ID3ItemClass&) const override { return std::nullopt; }
};

extern const ClassOf<TmoxID3v22COMTag, ListedFrameMeta> TmoxID3v22COMTagClass;
extern const ClassOf<TmoxID3v23COMMTag, ListedFrameMeta> TmoxID3v23COMMTagClass;
extern const ClassOf<TmoxID3v22ULTTag, ID3ItemClass> TmoxID3v22ULTTagClass;
extern const ClassOf<TmoxID3v23USLTTag, ID3ItemClass> TmoxID3v23USLTTagClass;
extern const ClassOf<TmoxID3v23USERTag, ID3ItemClass> TmoxID3v23USERTagClass;
extern const KeyedFrameMeta TmoxID3v22COMExTagClass;
extern const KeyedFrameMeta TmoxID3v23COMMExTagClass;
extern const ListedFrameMeta TmoxID3v23COMMExTag2Class;
extern const KeyedFrameMeta TmoxID3v23TXXXExTagClass;
extern const ID3ItemClass TmoxID3v23TXXXExDateTimeTagClass;
extern const CueTrackMeta TmoxID3v23TXXXExcue_trackNN_isrcTagClass;
extern const ClassOf<TmoxID3v23TXXXExVideoKindTag, ID3ItemClass> TmoxID3v23TXXXExVideoKindTagClass;
