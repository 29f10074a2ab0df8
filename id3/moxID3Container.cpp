/*
 * Reads the ID3 tags of a stream into a tree of items: the ID3v2 header, then the tag body (viewed
 * in place or copied once), then an optional extended header and one item per frame, and finally
 * any ID3v1 tag. For each frame the container peeks the ID. For COM, COMM, PRIV and TXXX it also
 * peeks the key field, so that a class registered for that key is created instead of the plain
 * one. The key read for this choice waits in readKey_ until the frame takes it through
 * TakeFrameKey, so it is not read twice. Header items and listed frames register themselves in
 * headerItems_ and lists_ through the TmoxID3Owner calls.
 */
#include "id3/moxID3Container.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Encoding.h"
#include "id3/moxID3Escapes.h"
#include "id3/moxID3Frame.h"
#include "id3/moxID3Header.h"
#include "id3/moxID3PrivateFrames.h"
#include "id3/moxID3Registry.h"
#include "id3/moxID3TextFrames.h"
#include "id3/moxID3v1.h"
#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3, TmoxID3Meta> TmoxID3Class{"TmoxID3", &TmoxMediaInfoParentItemClass};

namespace {

bool IsDigitOrUpper(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z'); }

// Three digits or uppercase letters, and as fourth byte (where there is one) also 0x00 or 0x20.
bool IsValidFrameID(const uint8_t* bytes, int width) {
  for (int i = 0; i < 3; ++i)
    if (!IsDigitOrUpper(bytes[i])) return false;
  // A v2.2 ID is three bytes, so only those are checked. A four-byte ID may also end in 0x00 or
  // 0x20, so "COM " passes.
  return width == 3 || IsDigitOrUpper(bytes[3]) || bytes[3] == 0x00 || bytes[3] == 0x20;
}

// The keys that place a frame into a specialisation of its class, read from its data as the
// plain class reads them: a comment's description (after encoding and language), a user
// text's description (after the encoding), a private frame's owner.
bool ReadKeyEncoding(TmoxStream& data, bool language, uint8_t& encoding) {
  uint8_t bytes[3];
  // The three language bytes are read only to step past them. A failed read stops the check early,
  // and an encoding above kEncodingUTF8 makes the key unreadable.
  return data.TryReadBuffer(&encoding, 1) && (!language || data.TryReadBuffer(bytes, 3)) && encoding <= kEncodingUTF8;
}

// The key field at the data's position, read as the frame reads it.
void ReadKeyField(TmoxStream& data, uint8_t encoding, TmoxFrameKey& key) {
  // The field's bounds let TakeFrameKey later check that the frame is at this field and skip past
  // it.
  key.FieldStart = data.Position();
  key.Key = ReadEncodedString(data, encoding, -1);
  key.FieldEnd = data.Position();
}

bool CommentKey(TmoxStream& data, TmoxFrameKey& key) {
  uint8_t encoding;
  if (!ReadKeyEncoding(data, true, encoding)) return false;
  ReadKeyField(data, encoding, key);
  return true;
}

bool UserTextKey(TmoxStream& data, TmoxFrameKey& key) {
  uint8_t encoding;
  if (!ReadKeyEncoding(data, false, encoding)) return false;
  ReadKeyField(data, encoding, key);
  return true;
}

bool OwnerKey(TmoxStream& data, TmoxFrameKey& key) {
  // There is no encoding byte and no field bounds. PRIV keys are never handed over (handOver is
  // false), so only Key matters.
  key.Key = AsciiToText(ReadAnsiString(data, -1));
  return true;
}

}  // namespace

TmoxID3Owner* ID3OwnerOf(TmoxMediaInfoParentItem* parent) {
  // A null parent, or one that is not a TmoxID3, gives nullptr.
  return parent && parent->Is(TmoxID3Class) ? static_cast<TmoxID3*>(parent) : nullptr;
}

bool TmoxID3Meta::canLoadFromStream(const ItemClass&, TmoxStream& stream) const {
  return TmoxID3v22HeaderClass.CanLoadFromStream(stream) || TmoxID31HeaderClass.CanLoadFromStream(stream);
}

TmoxID3::TmoxID3() : TmoxMediaInfoParentItem(TmoxID3Class, nullptr) {}

TmoxID3::TmoxID3(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : TmoxMediaInfoParentItem(cls, parent) {}

TmoxID3::~TmoxID3() { DestroyChildren(); }

TmoxID3v22Header* TmoxID3::Header() const {
  return static_cast<TmoxID3v22Header*>(headerItems_[static_cast<size_t>(TmoxID3HeaderItem::Header)]);
}

TmoxID3v22ExtendedHeader* TmoxID3::ExtendedHeader() const {
  return static_cast<TmoxID3v22ExtendedHeader*>(headerItems_[static_cast<size_t>(TmoxID3HeaderItem::ExtendedHeader)]);
}

TmoxID31Header* TmoxID3::ID31Header() const {
  return static_cast<TmoxID31Header*>(headerItems_[static_cast<size_t>(TmoxID3HeaderItem::ID31Header)]);
}

int TmoxID3::MajorVersion() const { return Header() ? Header()->MajorVersion() : 0; }

bool TmoxID3::TagUnsynchronised() const { return Header() && Header()->GetFlag(kTagUnsynchronisation); }

void TmoxID3::AdoptHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) {
  // The first item of a kind keeps the slot, and later ones are ignored. Releasing one of those
  // later items leaves the slot untouched, because of the check in ReleaseHeaderItem.
  TmoxID3Item*& slot = headerItems_[static_cast<size_t>(kind)];
  if (!slot) slot = item;
}

void TmoxID3::ReleaseHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) {
  TmoxID3Item*& slot = headerItems_[static_cast<size_t>(kind)];
  if (slot == item) slot = nullptr;
}

void TmoxID3::EnterList(TmoxID3FrameList list, TmoxID3Item* frame) {
  auto& frames = lists_[static_cast<size_t>(list)];
  // Room for a few frames on the first entry, so short lists do not grow one by one.
  if (frames.capacity() == 0) frames.reserve(4);
  frames.push_back(frame);
}

void TmoxID3::LeaveList(TmoxID3FrameList list, TmoxID3Item* frame) {
  // Frames leave last to first, so the search starts at the back and a tag of many listed
  // frames stays linear.
  auto& frames = lists_[static_cast<size_t>(list)];
  auto it = std::find(frames.rbegin(), frames.rend(), frame);
  // std::next(it).base() is the forward iterator to the same element that the reverse iterator it
  // refers to.
  if (it != frames.rend()) frames.erase(std::next(it).base());
}

void TmoxID3::LoadFromStream(TmoxStream& stream) {
  if (TmoxID3v22HeaderClass.CanLoadFromStream(stream)) {
    try {
      ReadID3v2(stream);
    } catch (...) {
      // The flag is set before the exception goes on, so it stays visible to the caller. The ID3v1
      // read below is then skipped.
      parseError_ = true;
      throw;
    }
  }
  if (TmoxID31HeaderClass.CanLoadFromStream(stream)) TmoxID31HeaderClass.CreateInTag(this)->LoadFromStream(stream);
}

void TmoxID3::ReadID3v2(TmoxStream& stream) {
  TmoxID3v22HeaderClass.CreateInTag(this)->LoadFromStream(stream);
  uint8_t sizeBytes[4];
  stream.ReadBuffer(sizeBytes, 4);
  // The size is sync-safe, seven bits per byte, so bytes 00 00 02 01 give 2*128+1 = 257. It is
  // clamped to what the stream still holds, so a declared size past the end cannot overread.
  const int64_t size = std::min<int64_t>(DecodeSyncSafe(sizeBytes), stream.Remaining());

  // The tag body: a view when the stream holds it in memory, else one copy, which frames that
  // keep bytes (pictures, objects, raw data) share.
  std::shared_ptr<const void> keeper = stream.Keeper();
  const uint8_t* data = stream.InMemory(size);
  if (data) {
    // InMemory gave a view of the body, so the stream only has to step past it.
    stream.Skip(size);
  } else {
    auto copy = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    stream.ReadBuffer(copy.get(), static_cast<size_t>(size));
    data = copy.get();
    // The copy replaces the keeper, so the bytes live as long as any frame holding the keeper.
    keeper = std::move(copy);
  }
  tagEnd_ = static_cast<int32_t>(stream.Position());
  // Drops any key left from a previous read, so no frame can take a stale one.
  readKey_.FrameOffset = -1;
  // Room for the frames a body of this size usually holds, the headers and the ID3v1 item.
  ReserveChildren(static_cast<size_t>(std::min<int64_t>(size / 16, 64)) + 4);
  TmoxMemoryStream body(data, static_cast<size_t>(size), std::move(keeper));

  if (Header()->GetFlag(kTagExtendedHeader)) TmoxID3v22ExtendedHeaderClass.CreateInTag(this)->LoadFromStream(body);
  ReadFrames(body);
}

void TmoxID3::ReadFrames(TmoxStream& body) {
  char buffer[12];
  // Each frame's LoadFromStream advances the body. The loop ends at fewer than four bytes or when
  // no further ID is found, such as at zero padding.
  while (body.Remaining() >= 4) {
    const std::string_view id = PeekFrameID(body, buffer);
    if (id.empty()) return;
    const ID3ItemClass& cls = ChooseFrameClass(body, id);
    cls.CreateInTag(this)->LoadFromStream(body);
  }
}

std::string_view TmoxID3::PeekFrameID(TmoxStream& body, char (&buffer)[12]) const {
  const int version = MajorVersion();
  // Only versions 2 to 4 have frames this reader knows; any other version ends the frame loop at
  // once.
  if (version != 2 && version != 3 && version != 4) return {};
  const int width = version == 2 ? 3 : 4;
  while (body.Remaining() >= 4) {
    uint8_t copy[4];
    const uint8_t* bytes = body.Data() ? body.Data() + body.Position() : copy;
    // Without direct data, the four bytes are read and the stream steps back, so the position is
    // unchanged either way.
    if (bytes == copy) {
      body.ReadBuffer(copy, 4);
      body.Skip(-4);
    }
    // Four zero bytes mark padding, which ends the frames.
    if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0) return {};
    if (IsValidFrameID(bytes, width))
      return EscapeFrameID(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(width)), buffer);
    // On bytes that are not an ID, the reader moves one byte on and tries again, until a valid ID
    // or padding is found.
    body.Skip(1);
  }
  return {};
}

const ID3ItemClass& TmoxID3::ChooseFrameClass(TmoxStream& body, std::string_view id) {
  // In v2.2 only COM is keyed; in later versions COMM, PRIV and TXXX are.
  if (MajorVersion() == 2) {
    if (id == "COM")
      return PlaceByKey(body, TmoxID3v22COMTagClass, PeekID3v22FrameKey(body, CommentKey), FindCOMExClass, true);
    return FindID3v22FrameClass(body, id, this);
  }
  if (id == "COMM")
    return PlaceByKey(body, TmoxID3v23COMMTagClass, PeekID3v23FrameKey(body, this, CommentKey), FindCOMMExClass, true);
  if (id == "PRIV")
    return PlaceByKey(body, TmoxID3v23PRIVTagClass, PeekID3v23FrameKey(body, this, OwnerKey), FindPRIVExClass, false);
  if (id == "TXXX")
    return PlaceByKey(body, TmoxID3v23TXXXTagClass, PeekID3v23FrameKey(body, this, UserTextKey), FindTXXXExClass, true);
  const ID3ItemClass& found = FindID3v23FrameClass(body, id, this);
  // A T frame that has no class of its own is read as custom-encoding text rather than as a
  // generic frame.
  if (id[0] == 'T' && &found == &TmoxID3v23TagClass) return TmoxID3v23CustomEncodingTextTagClass;
  return found;
}

const ID3ItemClass& TmoxID3::PlaceByKey(TmoxStream& body, const ID3ItemClass& plainClass, TmoxFrameKey&& key,
                                        KeyLookup lookup, bool handOver) {
  // The lookup runs before readKey_ is reset, and it is given the key before that key may be moved
  // away.
  const ID3ItemClass* found = lookup(body, key.Key, this);
  readKey_.FrameOffset = -1;
  if (handOver && key.Complete) {
    // The body is still at the frame's start, so this offset is what the frame passes to
    // TakeFrameKey.
    readKey_.FrameOffset = body.Position();
    readKey_.FieldStart = key.FieldStart;
    readKey_.FieldEnd = key.FieldEnd;
    readKey_.Key = std::move(key.Key);
  }
  return found ? *found : plainClass;
}

bool TmoxID3::TakeFrameKey(int64_t frameOffset, TmoxStream& data, std::u16string& key) {
  // The key is given only to the frame whose start it was read at, and only when that frame is at
  // the same field. Otherwise the frame reads the field itself.
  if (readKey_.FrameOffset != frameOffset || data.Position() != readKey_.FieldStart) return false;
  // The key is cleared so it is taken once; the seek puts the stream where reading the field would
  // have left it.
  readKey_.FrameOffset = -1;
  key = std::move(readKey_.Key);
  data.Seek(readKey_.FieldEnd);
  return true;
}
