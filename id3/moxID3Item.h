#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mediainfo/moxMediaInfo.h"

class TmoxID3Item;

// The per-kind frame lists of a container; frames enter them when created and leave them
// when destroyed.
enum class TmoxID3FrameList {
  COM,   // ID3v2.2 comments listed in their owner
  PIC,   // ID3v2.2 pictures
  UFI,   // ID3v2.2 unique file identifiers
  APIC,  // ID3v2.3/2.4 pictures
  COMM,  // comments listed in their owner
  PRIV,  // private frames listed in their owner
  TXXX,  // user texts listed in their owner
  UFID,  // ID3v2.3/2.4 unique file identifiers
  WOAR,  // author web URLs
  WXXX,  // user web URLs
  Count
};

// The items a container holds one of: the first item of each kind created in it is adopted.
enum class TmoxID3HeaderItem { Header, ExtendedHeader, ID31Header, Count };

// What an item needs of the container it belongs to.
class TmoxID3Owner {
public:
  // The tag's major version (2, 3 or 4); 0 without a tag header.
  virtual int MajorVersion() const = 0;
  // Is the whole tag unsynchronised (the tag header's flag)?
  virtual bool TagUnsynchronised() const = 0;
  // Marks the tag as partly failed to read.
  virtual void SetParseError() = 0;
  // A frame enters, or leaves, the container's list of its kind.
  virtual void EnterList(TmoxID3FrameList list, TmoxID3Item* frame) = 0;
  virtual void LeaveList(TmoxID3FrameList list, TmoxID3Item* frame) = 0;
  // Takes `item` as the container's item of `kind` unless it has one; releases it again.
  virtual void AdoptHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) = 0;
  virtual void ReleaseHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) = 0;
  // The key field the container read from the frame at `frameOffset` to choose its class, when
  // `data` (that frame's data) stands where the field begins: moves it into `key`, moves `data`
  // past the field and returns true, once; false otherwise.
  virtual bool TakeFrameKey(int64_t frameOffset, TmoxStream& data, std::u16string& key) = 0;

protected:
  ~TmoxID3Owner() = default;
};

// The container interface of `parent` when its class is TmoxID3 or derives from it (a test of
// its metaclass); null for any other parent and for none.
TmoxID3Owner* ID3OwnerOf(TmoxMediaInfoParentItem* parent);

// The metaclass of every ID3 element: adds the ID3 class-level operations. Each hook forwards
// to the base class's hook with `self` unchanged unless a metaclass type overrides it.
class ID3ItemClass : public ItemClass {
public:
  constexpr ID3ItemClass(std::string_view name, const ID3ItemClass* base) noexcept
      : ItemClass(name, base), id3Base_(base) {}
  // The root of the ID3 classes, based on a class outside the ID3 family.
  constexpr ID3ItemClass(std::string_view name, const ItemClass* base) noexcept
      : ItemClass(name, base), id3Base_(nullptr) {}

  const ID3ItemClass* id3Base() const { return id3Base_; }

  // Virtual constructor: an item of this class whose parent is the container `owner`.
  TmoxID3Item* CreateInTag(TmoxMediaInfoParentItem* owner) const;
  // Does this frame class stand for the escaped identifier `id`?
  bool MatchesFrameID(TmoxStream& stream, std::string_view id, TmoxID3Owner* owner) const {
    return matchesFrameID(*this, stream, id, owner);
  }
  // Does a frame of this class enter its container's list of its kind?
  bool IsListedInOwner() const { return isListedInOwner(*this); }
  // The description or owner key this class answers to, decoded from its name.
  std::u16string KeyFromClassName() const { return keyFromClassName(*this); }
  // Does this class accept the description or owner `key`?
  bool MatchesKey(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner) const {
    return matchesKey(*this, stream, key, owner);
  }
  // The one key this class's registry test can answer true to (a frame identifier, or an
  // upper-cased description or owner), so that a registry asks the class only for that key;
  // none when the class must be asked on every lookup. A metaclass that overrides a registry
  // test overrides this hook with it.
  std::optional<std::u16string> IndexKey() const { return indexKey(*this); }

  virtual bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id,
                              TmoxID3Owner* owner) const;
  virtual bool isListedInOwner(const ID3ItemClass& self) const;
  virtual std::u16string keyFromClassName(const ID3ItemClass& self) const;
  virtual bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                          TmoxID3Owner* owner) const;
  virtual std::optional<std::u16string> indexKey(const ID3ItemClass& self) const;

private:
  const ID3ItemClass* id3Base_;
};

// What a frame holds beside its name and value, for a tool that shows frames whole; each family
// fills in the fields it has (DescribeFields).
struct TmoxID3FrameFields {
  // The values after the first of a multi-value family's frame (none in ID3v2.2).
  std::optional<std::vector<std::u16string>> MoreValues;
  // The text as stored, of a frame whose value renders it otherwise (a date).
  std::optional<std::u16string> StoredText;
  std::optional<std::string> Language;
  std::optional<std::u16string> Description;
  // The MIME type, or an ID3v2.2 picture's image format.
  std::optional<std::string> MimeType;
  // The bytes of an embedded picture or object; they live as long as the frame.
  std::optional<std::span<const uint8_t>> EmbeddedData;
  // The body of a frame no registered class reads; it lives as long as the frame.
  std::optional<std::span<const uint8_t>> RawData;
};

// The base of every element of an ID3 tag.
class TmoxID3Item : public TmoxMediaInfoParentItem {
public:
  TmoxID3Item(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Leaves the owner's list the item entered.
  ~TmoxID3Item() override;
  // Fills in the fields the item holds beside its name and value; a family that adds fields
  // overrides it and calls its base's first. Nothing by default.
  virtual void DescribeFields(TmoxID3FrameFields&) const {}
  // The container this item belongs to; null for an item without one.
  TmoxID3Owner* Owner() const { return owner_; }
  const ID3ItemClass& ID3Class() const { return static_cast<const ID3ItemClass&>(ClassType()); }

protected:
  // Enters the owner's list of frames of this kind (nothing without an owner); called once,
  // from a constructor.
  void EnterOwnerList(TmoxID3FrameList list);
  // Becomes the owner's item of `kind` unless it has one; the destructor releases it.
  void AdoptAsOwners(TmoxID3HeaderItem kind);

private:
  TmoxID3Owner* owner_;
  bool listed_ = false;
  TmoxID3FrameList list_{};
  bool adopted_ = false;
  TmoxID3HeaderItem headerItem_{};
};

extern const ClassOf<TmoxID3Item, ID3ItemClass> TmoxID3ItemClass;
