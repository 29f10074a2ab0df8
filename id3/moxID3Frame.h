#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/moxID3Item.h"

// The escaped identifier that a frame class name `prefix` + identifier + "Tag" carries; false
// for a name of another shape.
bool FrameIDOfClassName(std::string_view name, std::string_view prefix, std::string_view& id);

// Metaclass of the frames of one ID3 version: a class answers to the identifier its name
// carries, prefix + escaped identifier + "Tag" ("TmoxID3v22" for ID3v2.2, "TmoxID3v23" for
// ID3v2.3/2.4).
class FrameIDMeta : public ID3ItemClass {
public:
  constexpr FrameIDMeta(std::string_view name, const ID3ItemClass* base, std::string_view prefix) noexcept
      : ID3ItemClass(name, base), prefix_(prefix) {}
  // The class-name prefix of the frames of this version.
  std::string_view NamePrefix() const { return prefix_; }
  bool matchesFrameID(const ID3ItemClass& self, TmoxStream& stream, std::string_view id,
                      TmoxID3Owner* owner) const override;
  std::optional<std::u16string> indexKey(const ID3ItemClass& self) const override;

private:
  std::string_view prefix_;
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

protected:
  // Takes the key field at `data`'s position from what the container read of this frame to
  // choose its class, and moves `data` past it; false when the frame must read it itself.
  bool TakeReadKey(TmoxStream& data, std::u16string& key) {
    return Owner() && Owner()->TakeFrameKey(offset_, data, key);
  }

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
  // The same flags where an ID3v2.3 frame stores them; the reader reads every frame's flags at
  // the ID3v2.4 places above.
  kFrame23Grouping = 13,
  kFrame23Encryption = 14,
  kFrame23Compression = 15,
};

// The name of flag `index` (as GetFlag numbers them) in the layout of an ID3v2.`major` frame
// ("grouping", "read-only"); null for a bit that layout reserves.
const char* FrameFlagName(int major, int index);
// Whether the flags of an ID3v2.`major` frame say its body is compressed or encrypted: the
// reader undoes neither, so what it reads of such a body is not the frame's data.
bool FrameBodyOpaque(int major, uint16_t flags);

// An ID3v2.3/2.4 frame: 4-byte identifier, size, two flag bytes; the body, de-unsynchronised
// where asked, goes to LoadData. Body failures set the owner's ParseError and are swallowed;
// a failed allocation (std::bad_alloc) leaves the load.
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

protected:
  // Takes the key field at `data`'s position from what the container read of this frame to
  // choose its class, and moves `data` past it; false when the frame must read it itself.
  bool TakeReadKey(TmoxStream& data, std::u16string& key) {
    return Owner() && Owner()->TakeFrameKey(offset_, data, key);
  }

private:
  uint32_t ReadSize(TmoxStream& stream) const;
  // Records the failure that ended reading the body and marks the owner's ParseError.
  void FailBody(const char* message);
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
  // The raw data, for a frame of this class itself (the class of unrecognised frames); the
  // classes registered on it show their value alone.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  // The raw data, shared with the tag's bytes where the body is read from memory.
  const TmoxBytes& RawData() const { return rawData_; }

protected:
  TmoxBytes rawData_;
};

// An ID3v2.3/2.4 frame kept as raw bytes; its value is "N bytes".
class TmoxID3v23Tag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  // Appends the body's remaining bytes to the raw data.
  void LoadData(TmoxStream& body) override;
  // The raw data, for a frame of this class itself (the class of unrecognised frames); the
  // classes registered on it show their value alone.
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  std::u16string GetValueText() const override;
  // The raw data, shared with the tag's bytes where the body is read from memory.
  const TmoxBytes& RawData() const { return rawData_; }

protected:
  TmoxBytes rawData_;
};

// A frame's identifying field (its description or owner) read from its data: the key, where the
// field begins and ends in the data (the frame's body without a data length indicator,
// de-unsynchronised where the frame does it), and whether the reading came through whole.
struct TmoxFrameKey {
  std::u16string Key;
  int64_t FieldStart = 0;
  int64_t FieldEnd = 0;
  bool Complete = false;
};

// Reads a frame's identifying field from its data into `key`, as its class's LoadData reads it;
// false, with what it read so far, where LoadData would fail.
using TmoxKeyReader = bool (*)(TmoxStream& data, TmoxFrameKey& key);
// The key `read` finds in the data of the ID3v2.2 frame at the stream's position, read as the
// frame reads it; empty and not complete when the frame's header or data is cut short. The
// stream is put back.
TmoxFrameKey PeekID3v22FrameKey(TmoxStream& stream, TmoxKeyReader read);
// The same for the ID3v2.3/2.4 frame at the stream's position in a tag of `owner` (data length
// indicator dropped, data de-unsynchronised where the frame does it). A failure in the frame's
// body marks the owner's ParseError, as the frame's own reading then does.
TmoxFrameKey PeekID3v23FrameKey(TmoxStream& stream, TmoxID3Owner* owner, TmoxKeyReader read);

// Copies the stream's remaining bytes onto the end of `out`.
void AppendRemaining(TmoxStream& stream, std::vector<uint8_t>& out);

extern const FrameIDMeta TmoxID3v22CustomTagClass;
extern const FrameIDMeta TmoxID3v23CustomTagClass;
extern const ClassOf<TmoxID3v22Tag, ID3ItemClass> TmoxID3v22TagClass;
extern const ClassOf<TmoxID3v23Tag, ID3ItemClass> TmoxID3v23TagClass;
