/*
 * Implements the metaclass objects and the owning item tree. Each ItemClass hook that is not
 * overridden walks up the base chain, passing along the class first asked as `self`. If no class
 * in the chain can build an instance, the walk ends in an error naming that class. Items join
 * their parent's child list when constructed and leave it when destroyed. So deleting a child,
 * directly or through its parent's destructor, keeps the parent's list in step.
 */
#include "mediainfo/moxMediaInfo.h"

#include <algorithm>
#include <iterator>

#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxMediaInfoItem> TmoxMediaInfoItemClass{"TmoxMediaInfoItem", nullptr};
constinit const ClassOf<TmoxMediaInfoParentItem> TmoxMediaInfoParentItemClass{"TmoxMediaInfoParentItem",
                                                                              &TmoxMediaInfoItemClass};

bool ItemClass::inheritsFrom(const ItemClass& c) const {
  for (const ItemClass* k = this; k; k = k->base())
    if (k == &c) return true;
  return false;
}

TmoxMediaInfoItem* ItemClass::construct(const ItemClass& self, TmoxMediaInfoParentItem* parent) const {
  // Reached when no class up the chain overrides construct. The message uses `self`'s name, the
  // class actually asked for.
  if (!base_) throw EmoxError("Cannot create an instance of the abstract class " + std::string(self.name()));
  return base_->construct(self, parent);
}

bool ItemClass::canLoadFromStream(const ItemClass& self, TmoxStream& stream) const {
  // With no override anywhere up the chain, the answer is false.
  return base_ ? base_->canLoadFromStream(self, stream) : false;
}

bool ItemClass::CanLoadFromFile(const std::string& fileName) const {
  TmoxFileStream stream(fileName);
  return CanLoadFromStream(stream);
}

TmoxMediaInfoItem::TmoxMediaInfoItem(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : class_(cls), parent_(parent) {
  // The parent takes ownership here, and children keep their creation order.
  if (parent_) parent_->children_.emplace_back(this);
}

TmoxMediaInfoItem::~TmoxMediaInfoItem() {
  if (parent_) parent_->Detach(this);
}

void TmoxMediaInfoItem::LoadFromStream(TmoxStream&) {}

void TmoxMediaInfoItem::LoadFromFile(const std::string& fileName) {
  TmoxFileStream stream(fileName);
  LoadFromStream(stream);
}

std::string TmoxMediaInfoItem::GetID() const { return {}; }

std::u16string TmoxMediaInfoItem::GetName() const { return AsciiToText(class_.name()); }

std::u16string TmoxMediaInfoItem::GetValueText() const { return {}; }

TmoxMediaInfoParentItem::TmoxMediaInfoParentItem(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxMediaInfoItem(cls, parent) {}

TmoxMediaInfoParentItem::~TmoxMediaInfoParentItem() { DestroyChildren(); }

// Deleting the last child runs its destructor, which calls Detach and removes it, so the vector
// shrinks by one each round.
void TmoxMediaInfoParentItem::DestroyChildren() {
  while (!children_.empty()) delete children_.back().get();
}

void TmoxMediaInfoParentItem::Detach(TmoxMediaInfoItem* child) {
  // Children leave last to first, so the search starts at the back and freeing stays linear.
  auto it = std::find_if(children_.rbegin(), children_.rend(), [child](const auto& p) { return p.get() == child; });
  if (it == children_.rend()) return;
  // release gives up ownership without deleting, since the child is already being destroyed, so
  // erase only drops the empty slot. next(it).base() turns the reverse iterator into the forward
  // one for the same element.
  it->release();
  children_.erase(std::next(it).base());
  // The child no longer points at a parent that has dropped it.
  child->parent_ = nullptr;
}
