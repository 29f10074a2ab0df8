#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "mediainfo/moxMediaInfo.h"

class TmoxID3;
class TmoxID3Item;
enum class TmoxID3FrameList;  // the container's lists of frames by kind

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
  TmoxID3Item* CreateInTag(TmoxID3* owner) const;
  // Does this frame class stand for the escaped identifier `id`?
  bool MatchesFrameID(TmoxStream& stream, std::string_view id, TmoxID3* owner) const {
    return matchesFrameID(*this, stream, id, owner);
  }
  // Does a frame of this class enter its container's list of its kind?
  bool IsListedInOwner() const { return isListedInOwner(*this); }
  // The description or owner key this class answers to, decoded from its name.
  std::u16string KeyFromClassName() const { return keyFromClassName(*this); }
  // Does this class accept the description or owner `key`?
  bool MatchesKey(TmoxStream& stream, std::u16string_view key, TmoxID3* owner) const {
    return matchesKey(*this, stream, key, owner);
  }
  // The one key this class's registry test can answer true to (a frame identifier, or an
  // upper-cased description or owner), so that a registry asks the class only for that key;
  // none when the class must be asked on every lookup. A metaclass that overrides a registry
  // test overrides this hook with it.
  std::optional<std::u16string> IndexKey() const { return indexKey(*this); }

  virtual bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id, TmoxID3* owner) const;
  virtual bool isListedInOwner(const ID3ItemClass& self) const;
  virtual std::u16string keyFromClassName(const ID3ItemClass& self) const;
  virtual bool matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key, TmoxID3* owner) const;
  virtual std::optional<std::u16string> indexKey(const ID3ItemClass& self) const;

private:
  const ID3ItemClass* id3Base_;
};

// The base of every element of an ID3 tag.
class TmoxID3Item : public TmoxMediaInfoParentItem {
public:
  TmoxID3Item(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Leaves the owner's list the item entered.
  ~TmoxID3Item() override;
  // The container this item belongs to; null for an item without one.
  TmoxID3* Owner() const { return owner_; }
  const ID3ItemClass& ID3Class() const { return static_cast<const ID3ItemClass&>(ClassType()); }

protected:
  // Enters the owner's list of frames of this kind (nothing without an owner); called once,
  // from a constructor.
  void EnterOwnerList(TmoxID3FrameList list);

private:
  TmoxID3* owner_;
  bool listed_ = false;
  TmoxID3FrameList list_{};
};

extern const ClassOf<TmoxID3Item, ID3ItemClass> TmoxID3ItemClass;
