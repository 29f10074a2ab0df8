#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/moxID3Item.h"

// The escaped identifier that a frame class name `prefix` + identifier + "Tag" carries; false
// for a name of another shape.
bool FrameIDOfClassName(std::string_view name, std::string_view prefix, std::string_view& id);

// Metaclass of ID3v2.2 frames: a class answers to the identifier its name carries,
// "TmoxID3v22" + escaped identifier + "Tag".
class ID3v22FrameMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  static constexpr std::string_view kNamePrefix = "TmoxID3v22";
  bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id, TmoxID3* owner) const override;
  std::optional<std::u16string> indexKey(const ID3ItemClass& self) const override;
};

// Metaclass of ID3v2.3/2.4 frames: "TmoxID3v23" + escaped identifier + "Tag".
class ID3v23FrameMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  static constexpr std::string_view kNamePrefix = "TmoxID3v23";
  bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id, TmoxID3* owner) const override;
  std::optional<std::u16string> indexKey(const ID3ItemClass& self) const override;
};

// An ID3v2.2 frame: 3-byte identifier and 24-bit size; the body goes to LoadData.
class TmoxID3v22CustomTag : public TmoxID3Item {
public:
  using TmoxID3Item::TmoxID3Item;
  // Reads the frame header and body at the stream's position; failures go to the caller.
  void LoadFromStream(TmoxStream& stream) override;
  std::string GetID() const override;
  std::u16string GetName() const override;
  // Parses the frame body; `body` holds exactly its bytes, positioned at 0, never empty.
  virtual void LoadData(TmoxStream& body) = 0;
  // The identifier bytes as stored.
  std::string_view FrameID() const { return {reinterpret_cast<const char*>(id_), 3}; }
  // Where the frame header began in the stream it was read from (the tag body for a frame of
  // a container).
  int64_t Offset() const { return offset_; }
  // The body size the frame header declares.
  uint32_t DataSize() const { return dataSize_; }

private:
  uint8_t id_[3]{};
  int64_t offset_ = 0;
  uint32_t dataSize_ = 0;
};

// Indexes of an ID3v2.3/2.4 frame's flags for GetFlag and SetFlag: the first flag byte's bits
// are 0-7, the second's 8-15.
enum TmoxID3FrameFlag : int {
  kFrameDataLengthIndicator = 8,
  kFrameUnsynchronisation = 9,
  kFrameEncryption = 10,
  kFrameCompression = 11,
  kFrameGrouping = 14,
};

// An ID3v2.3/2.4 frame: 4-byte identifier, size, two flag bytes; the body, de-unsynchronised
// where asked, goes to LoadData. Body failures set the owner's ParseError and are swallowed.
class TmoxID3v23CustomTag : public TmoxID3Item {
public:
  using TmoxID3Item::TmoxID3Item;
  void LoadFromStream(TmoxStream& stream) override;
  std::string GetID() const override;
  std::u16string GetName() const override;
  // Parses the frame body; `body` holds exactly its bytes, positioned at 0, never empty.
  virtual void LoadData(TmoxStream& body) = 0;
  std::string_view FrameID() const { return {reinterpret_cast<const char*>(id_), 4}; }
  // Bit `index` of the flags word (first flag byte bits 0-7, second 8-15); false from 16 on.
  bool GetFlag(int index) const { return index >= 0 && index < 16 && (flags_ >> index) & 1; }
  void SetFlag(int index, bool flag);
  uint16_t Flags() const { return flags_; }
  // Where the frame header began in the stream it was read from (the tag body for a frame of
  // a container).
  int64_t Offset() const { return offset_; }
  // The body size the frame header declares.
  uint32_t DataSize() const { return dataSize_; }
  // The message of the failure that ended reading the body; empty when none did.
  const std::string& LoadError() const { return loadError_; }

private:
  uint32_t ReadSize(TmoxStream& stream) const;
  uint8_t id_[4]{};
  uint16_t flags_ = 0;
  int64_t offset_ = 0;
  uint32_t dataSize_ = 0;
  std::string loadError_;
};

// An ID3v2.2 frame kept as raw bytes.
class TmoxID3v22Tag : public TmoxID3v22CustomTag {
public:
  using TmoxID3v22CustomTag::TmoxID3v22CustomTag;
  // Appends the body's remaining bytes to the raw data.
  void LoadData(TmoxStream& body) override;
  const std::vector<uint8_t>& RawData() const { return rawData_; }

protected:
  std::vector<uint8_t> rawData_;
};

// An ID3v2.3/2.4 frame kept as raw bytes; its value is "N bytes".
class TmoxID3v23Tag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override;
  const std::vector<uint8_t>& RawData() const { return rawData_; }

protected:
  std::vector<uint8_t> rawData_;
};

// Copies the stream's remaining bytes onto the end of `out`.
void AppendRemaining(TmoxStream& stream, std::vector<uint8_t>& out);

extern const ID3v22FrameMeta TmoxID3v22CustomTagClass;
extern const ID3v23FrameMeta TmoxID3v23CustomTagClass;
extern const ClassOf<TmoxID3v22Tag, ID3ItemClass> TmoxID3v22TagClass;
extern const ClassOf<TmoxID3v23Tag, ID3ItemClass> TmoxID3v23TagClass;
