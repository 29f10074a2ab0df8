#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mediainfo/moxError.h"
#include "mediainfo/moxStream.h"

class TmoxMediaInfoItem;
class TmoxMediaInfoParentItem;

// Class references. Every item class has one immortal metaclass object: its exact name, its
// base, a virtual constructor and the class-level operations. Each class-level hook receives
// `self`, the class the call was made on, and by default forwards to the base's hook with
// `self` unchanged, so a class inherits its base's class-level behaviour while the hook still
// reads the caller's own name.
//
// A class with behaviour of its own has a C++ type and a metaclass that builds it:
//   constinit const ClassOf<TmoxID3v23COMMTag, CommentClass> TmoxID3v23COMMTagClass{
//       "TmoxID3v23COMMTag", &TmoxID3v23CustomEncodingLangTagClass};
// A class that adds nothing but its name has no C++ type: its metaclass overrides nothing,
// so `create` builds the base's C++ type tagged with the name-only metaclass, e.g. the
// registration row {"TALB", &TmoxID3v23CustomEncodingTextTagClass} becomes the class
// TmoxID3v23TALBTag.
class ItemClass {
public:
  constexpr ItemClass(std::string_view name, const ItemClass* base) noexcept : name_(name), base_(base) {}
  ItemClass(const ItemClass&) = delete;
  ItemClass& operator=(const ItemClass&) = delete;

  std::string_view name() const { return name_; }
  const ItemClass* base() const { return base_; }
  // True for this class and every class derived from `c`.
  bool inheritsFrom(const ItemClass& c) const;

  // Virtual constructor: an instance of this class, appended to `parent`'s children when
  // there is a parent (which then owns it).
  TmoxMediaInfoItem* create(TmoxMediaInfoParentItem* parent) const { return construct(*this, parent); }
  // Class-level test: can an element of this class be read at the stream's position? Leaves
  // the position where it was.
  bool CanLoadFromStream(TmoxStream& stream) const { return canLoadFromStream(*this, stream); }
  // Opens the file and asks CanLoadFromStream.
  bool CanLoadFromFile(const std::string& fileName) const;

  // Hooks: override in a metaclass type to give a class (and its descendants) behaviour.
  virtual TmoxMediaInfoItem* construct(const ItemClass& self, TmoxMediaInfoParentItem* parent) const;
  virtual bool canLoadFromStream(const ItemClass& self, TmoxStream& stream) const;

private:
  std::string_view name_;
  const ItemClass* base_;
};

// The metaclass of a class with a C++ type of its own: builds a T tagged with `self`.
template <class T, class Meta = ItemClass>
class ClassOf final : public Meta {
public:
  using Meta::Meta;
  TmoxMediaInfoItem* construct(const ItemClass& self, TmoxMediaInfoParentItem* parent) const override {
    return new T(self, parent);
  }
};

// An element of the owning item tree.
class TmoxMediaInfoItem {
public:
  TmoxMediaInfoItem(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Detaches the item from its parent first.
  virtual ~TmoxMediaInfoItem();
  TmoxMediaInfoItem(const TmoxMediaInfoItem&) = delete;
  TmoxMediaInfoItem& operator=(const TmoxMediaInfoItem&) = delete;

  // The class this item was created as.
  const ItemClass& ClassType() const { return class_; }
  // Instance of `c` or of a class derived from it.
  bool Is(const ItemClass& c) const { return class_.inheritsFrom(c); }
  // Instance of exactly `c`.
  bool IsExactly(const ItemClass& c) const { return &class_ == &c; }
  TmoxMediaInfoParentItem* Parent() const { return parent_; }

  // Reads the element from the stream's position.
  virtual void LoadFromStream(TmoxStream& stream);
  // Opens the file and reads the element from its start.
  virtual void LoadFromFile(const std::string& fileName);
  // The 8-bit identifier text.
  virtual std::string GetID() const;
  // The display name; by default the class name.
  virtual std::u16string GetName() const;
  // The value rendered as text.
  virtual std::u16string GetValueText() const;

private:
  friend class TmoxMediaInfoParentItem;
  const ItemClass& class_;
  TmoxMediaInfoParentItem* parent_;
};

// An item that owns children, in creation order.
class TmoxMediaInfoParentItem : public TmoxMediaInfoItem {
public:
  TmoxMediaInfoParentItem(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Destroys the children from last to first.
  ~TmoxMediaInfoParentItem() override;

  int Count() const { return static_cast<int>(children_.size()); }
  TmoxMediaInfoItem* GetItem(int index) const { return children_[static_cast<size_t>(index)].get(); }

protected:
  // Destroys every child, last to first; owners whose members must outlive the children
  // call it first in their destructor.
  void DestroyChildren();
  // Makes room for `count` children in all, so that creating them allocates nothing more.
  void ReserveChildren(size_t count) { children_.reserve(count); }

private:
  friend class TmoxMediaInfoItem;
  void Detach(TmoxMediaInfoItem* child);
  std::vector<std::unique_ptr<TmoxMediaInfoItem>> children_;
};

extern const ClassOf<TmoxMediaInfoItem> TmoxMediaInfoItemClass;
extern const ClassOf<TmoxMediaInfoParentItem> TmoxMediaInfoParentItemClass;
