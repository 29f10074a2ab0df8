/*
 * Implements the ID3 metaclass hooks and the bookkeeping each ID3 item keeps with its container.
 * Each hook without an override forwards up id3Base_ one class at a time, still passing the
 * original self. The root class, which has no ID3 base, answers false, empty or none. An item
 * looks up its owner once, at construction, and records what it registered, so its destructor can
 * undo exactly that.
 */
#include "id3/moxID3Item.h"

constinit const ClassOf<TmoxID3Item, ID3ItemClass> TmoxID3ItemClass{"TmoxID3Item", &TmoxMediaInfoParentItemClass};

TmoxID3Item* ID3ItemClass::CreateInTag(TmoxMediaInfoParentItem* owner) const {
  return static_cast<TmoxID3Item*>(create(owner));
}

bool ID3ItemClass::matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id,
                                  TmoxID3Owner* owner) const {
  return id3Base_ ? id3Base_->matchesFrameID(self, stream, id, owner) : false;
}

bool ID3ItemClass::isListedInOwner(const ID3ItemClass& self) const {
  return id3Base_ ? id3Base_->isListedInOwner(self) : false;
}

std::u16string ID3ItemClass::keyFromClassName(const ID3ItemClass& self) const {
  return id3Base_ ? id3Base_->keyFromClassName(self) : std::u16string();
}

bool ID3ItemClass::matchesKey(const ID3ItemClass& self, TmoxStream& stream, std::u16string_view key,
                              TmoxID3Owner* owner) const {
  return id3Base_ ? id3Base_->matchesKey(self, stream, key, owner) : false;
}

std::optional<std::u16string> ID3ItemClass::indexKey(const ID3ItemClass& self) const {
  return id3Base_ ? id3Base_->indexKey(self) : std::nullopt;
}

TmoxID3Item::TmoxID3Item(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxMediaInfoParentItem(cls, parent), owner_(ID3OwnerOf(parent)) {}

// The flags are set only after an owner accepted the item, so an item without an owner never
// touches owner_ here.
TmoxID3Item::~TmoxID3Item() {
  if (listed_) owner_->LeaveList(list_, this);
  if (adopted_) owner_->ReleaseHeaderItem(headerItem_, this);
}

void TmoxID3Item::EnterOwnerList(TmoxID3FrameList list) {
  if (!owner_) return;
  owner_->EnterList(list, this);
  listed_ = true;
  list_ = list;
}

// The kind is recorded even if the owner keeps an earlier item of that kind; the owner's
// ReleaseHeaderItem is then called with this item.
void TmoxID3Item::AdoptAsOwners(TmoxID3HeaderItem kind) {
  if (!owner_) return;
  owner_->AdoptHeaderItem(kind, this);
  adopted_ = true;
  headerItem_ = kind;
}
