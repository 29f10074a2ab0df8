#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/moxID3Item.h"

class TmoxID3v22Header;
class TmoxID3v22ExtendedHeader;
class TmoxID31Header;
struct TmoxFrameKey;

// The ID3 tags of one stream: the ID3v2 tag at the stream's position (header, extended
// header, one item per frame) and the ID3v1 tag at its end.
class TmoxID3 : public TmoxMediaInfoParentItem, public TmoxID3Owner {
public:
  TmoxID3();
  // A container of class `cls`: TmoxID3Class or a class derived from it.
  TmoxID3(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Destroys the children last to first, then the frame lists.
  ~TmoxID3() override;

  // Reads the ID3v2 tag at the stream's position, then the ID3v1 tag at its end. A failure
  // while reading the ID3v2 tag sets ParseError and goes on to the caller.
  void LoadFromStream(TmoxStream& stream) override;
  // The stream position just after the ID3v2 tag body; 0 until a tag was read.
  int32_t TagEnd() const { return tagEnd_; }
  // Set when some part of the tag failed to read.
  bool ParseError() const { return parseError_; }
  void SetParseError() override { parseError_ = true; }
  // Everything the reader did not recognise, comma separated; empty when nothing.
  std::u16string GetUnknownReport() const;
  // The items of that report one by one: keys in them may hold ", " as well.
  std::vector<std::u16string> GetUnknownReportItems() const;

  TmoxID3v22Header* Header() const;
  TmoxID3v22ExtendedHeader* ExtendedHeader() const;
  TmoxID31Header* ID31Header() const;
  // The tag's major version (2, 3 or 4); 0 without a tag header.
  int MajorVersion() const override;
  bool TagUnsynchronised() const override;

  // The frames of one kind, in order of creation.
  const std::vector<TmoxID3Item*>& Frames(TmoxID3FrameList list) const { return lists_[static_cast<size_t>(list)]; }
  void EnterList(TmoxID3FrameList list, TmoxID3Item* frame) override;
  void LeaveList(TmoxID3FrameList list, TmoxID3Item* frame) override;
  void AdoptHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) override;
  void ReleaseHeaderItem(TmoxID3HeaderItem kind, TmoxID3Item* item) override;
  bool TakeFrameKey(int64_t frameOffset, TmoxStream& data, std::u16string& key) override;

private:
  void ReadID3v2(TmoxStream& stream);
  void ReadFrames(TmoxStream& body);
  std::string_view PeekFrameID(TmoxStream& body, char (&buffer)[12]) const;
  const ID3ItemClass& ChooseFrameClass(TmoxStream& body, std::string_view id);
  using KeyLookup = const ID3ItemClass* (*)(TmoxStream&, std::u16string_view, TmoxID3Owner*);
  // The class registered for the frame's key (read from its bytes beforehand), or the plain
  // class; the body stays at the frame's start. With `handOver`, a key read whole is kept for
  // the frame to take instead of reading it again.
  const ID3ItemClass& PlaceByKey(TmoxStream& body, const ID3ItemClass& plainClass, TmoxFrameKey&& key, KeyLookup lookup,
                                 bool handOver);

  int32_t tagEnd_ = 0;
  bool parseError_ = false;
  std::array<TmoxID3Item*, static_cast<size_t>(TmoxID3HeaderItem::Count)> headerItems_{};
  std::array<std::vector<TmoxID3Item*>, static_cast<size_t>(TmoxID3FrameList::Count)> lists_;
  // The key last read to choose a frame's class, until that frame takes it.
  struct {
    int64_t FrameOffset = -1;
    int64_t FieldStart = 0;
    int64_t FieldEnd = 0;
    std::u16string Key;
  } readKey_;
};

// The container's metaclass: CanLoadFromStream is true for an ID3v2 or an ID3v1 tag.
class TmoxID3Meta : public ItemClass {
public:
  using ItemClass::ItemClass;
  bool canLoadFromStream(const ItemClass& self, TmoxStream& stream) const override;
};

extern const ClassOf<TmoxID3, TmoxID3Meta> TmoxID3Class;

// Report items joined as GetUnknownReport joins them.
std::u16string JoinUnknownReport(const std::vector<std::u16string>& items);
