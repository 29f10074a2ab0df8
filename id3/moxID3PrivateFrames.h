#pragma once
#include <string>

#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Frame.h"
#include "id3/moxID3TextFrames.h"

// The private frame: an 8-bit owner identifier and private data (the raw data). Its name is
// the owner; its value the data up to the first zero byte as 8-bit text.
class TmoxID3v23PRIVTag : public TmoxID3v23Tag {
public:
  TmoxID3v23PRIVTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadData(TmoxStream& body) override;
  std::u16string GetName() const override;
  std::u16string GetValueText() const override;
  const std::string& OwnerID() const { return ownerID_; }

private:
  std::string ownerID_;
};

// Private data as UTF-8 text.
class TmoxID3v23PRIVExUTF8Tag : public TmoxID3v23PRIVTag {
public:
  using TmoxID3v23PRIVTag::TmoxID3v23PRIVTag;
  std::u16string GetValueText() const override;
};

// Private data as UTF-16 text with an optional byte order mark.
class TmoxID3v23PRIVExUnicodeTag : public TmoxID3v23PRIVTag {
public:
  using TmoxID3v23PRIVTag::TmoxID3v23PRIVTag;
  std::u16string GetValueText() const override;
};

// Private data as a GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
class TmoxID3v23PRIVExGUIDTag : public TmoxID3v23PRIVTag {
public:
  using TmoxID3v23PRIVTag::TmoxID3v23PRIVTag;
  std::u16string GetValueText() const override;
};

// Private data as a little-endian 32-bit number in eight hex digits.
class TmoxID3v23PRIVExDWORDTag : public TmoxID3v23PRIVTag {
public:
  using TmoxID3v23PRIVTag::TmoxID3v23PRIVTag;
  std::u16string GetValueText() const override;
};

// Private data as hex byte pairs separated by blanks.
class TmoxID3v23PRIVExHexTag : public TmoxID3v23PRIVTag {
public:
  using TmoxID3v23PRIVTag::TmoxID3v23PRIVTag;
  std::u16string GetValueText() const override;
};

extern const ClassOf<TmoxID3v23PRIVTag, ListedFrameMeta> TmoxID3v23PRIVTagClass;
extern const KeyedFrameMeta TmoxID3v23PRIVExTagClass;
extern const ClassOf<TmoxID3v23PRIVExUTF8Tag, ID3ItemClass> TmoxID3v23PRIVExUTF8TagClass;
extern const ClassOf<TmoxID3v23PRIVExUnicodeTag, ID3ItemClass> TmoxID3v23PRIVExUnicodeTagClass;
extern const ClassOf<TmoxID3v23PRIVExGUIDTag, ID3ItemClass> TmoxID3v23PRIVExGUIDTagClass;
extern const ClassOf<TmoxID3v23PRIVExDWORDTag, ID3ItemClass> TmoxID3v23PRIVExDWORDTagClass;
extern const ClassOf<TmoxID3v23PRIVExHexTag, ID3ItemClass> TmoxID3v23PRIVExHexTagClass;
