#include "id3/moxID3Frame.h"

#include <new>
#include <span>

#include "id3/moxID3Escapes.h"
#include "id3/moxID3FrameNames.h"
#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const FrameIDMeta TmoxID3v22CustomTagClass{"TmoxID3v22CustomTag", &TmoxID3ItemClass, "TmoxID3v22"};
constinit const FrameIDMeta TmoxID3v23CustomTagClass{"TmoxID3v23CustomTag", &TmoxID3ItemClass, "TmoxID3v23"};
constinit const ClassOf<TmoxID3v22Tag, ID3ItemClass> TmoxID3v22TagClass{"TmoxID3v22Tag", &TmoxID3v22CustomTagClass};
constinit const ClassOf<TmoxID3v23Tag, ID3ItemClass> TmoxID3v23TagClass{"TmoxID3v23Tag", &TmoxID3v23CustomTagClass};

namespace {

// Runs `load` on the next `size` bytes of `stream` as a body stream of their own: a view
// when the stream is in memory, else a copy. Leaves `stream` after the body; a body that
// runs past the end consumes the rest and fails.
template <class Load>
void WithBody(TmoxStream& stream, uint32_t size, Load load) {
  if (stream.Remaining() < size) {
    stream.Seek(stream.Size());
    throw EmoxError(kStreamReadError);
  }
  if (const uint8_t* bytes = stream.Data()) {
    TmoxMemoryStream body(bytes + stream.Position(), size, stream.Keeper());
    stream.Skip(size);
    load(body);
    return;
  }
  std::vector<uint8_t> copy(size);
  stream.ReadBuffer(copy.data(), size);
  TmoxMemoryStream body(std::move(copy));
  load(body);
}

// Runs `load` on `data`. A failure of `data` without a throw (TmoxStream::Fail) becomes the
// throw `fail` gives, or what it records; it is the first failure, so a throw that follows it
// (a read of the bytes it skipped) gives way to it.
template <class Load, class Fail>
void LoadChecked(TmoxStream& data, Load load, Fail fail) {
  try {
    load(data);
  } catch (const EmoxError&) {
    if (!data.Failure()) throw;
  }
  if (data.Failure()) fail(data.Failure());
}

// The size stored in a frame header: syncsafe in an ID3v2.4 tag unless a byte has its top bit
// set, else plain big-endian.
uint32_t DecodeFrameSize(const uint8_t b[4], const TmoxID3Owner* owner) {
  const bool syncSafe = owner && owner->MajorVersion() == 4 && ((b[0] | b[1] | b[2] | b[3]) & 0x80) == 0;
  return syncSafe ? DecodeSyncSafe(b) : LoadBE32(b);
}

// Gives `read` the `size` bytes at the stream's position as a stream of their own (a view
// when the stream is in memory, else a copy); false when they are not all there.
template <class Read>
bool PeekBody(TmoxStream& stream, uint32_t size, Read read) {
  if (stream.Remaining() < size) return false;
  if (const uint8_t* bytes = stream.Data()) {
    TmoxMemoryStream body(bytes + stream.Position(), size);
    return read(body);
  }
  std::vector<uint8_t> copy(size);
  if (!stream.TryReadBuffer(copy.data(), size)) return false;
  TmoxMemoryStream body(std::move(copy));
  return read(body);
}

// Undoes unsynchronisation: FF 00 becomes FF; the byte after any FF is taken as it is.
std::vector<uint8_t> Deunsynchronise(const TmoxStream& body) {
  const uint8_t* p = body.Data() + body.Position();
  const uint8_t* const end = p + body.Remaining();
  std::vector<uint8_t> clean;
  clean.reserve(static_cast<size_t>(end - p));
  while (p < end) {
    const uint8_t b = *p++;
    clean.push_back(b);
    if (b == 0xFF && p < end && *p++ != 0x00) clean.push_back(p[-1]);
  }
  return clean;
}

}  // namespace

bool FrameIDOfClassName(std::string_view name, std::string_view prefix, std::string_view& id) {
  if (name.size() < prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with("Tag")) return false;
  id = name.substr(prefix.size(), name.size() - prefix.size() - 3);
  return true;
}

bool FrameIDMeta::matchesFrameID(const ID3ItemClass& self, TmoxStream&, std::string_view id, TmoxID3Owner*) const {
  std::string_view own;
  return FrameIDOfClassName(self.name(), prefix_, own) && own == id;
}

std::optional<std::u16string> FrameIDMeta::indexKey(const ID3ItemClass& self) const {
  std::string_view id;
  if (!FrameIDOfClassName(self.name(), prefix_, id)) return std::nullopt;
  return AsciiToText(id);
}

void TmoxID3v22CustomTag::LoadFromStream(TmoxStream& stream) {
  offset_ = stream.Position();
  stream.ReadBuffer(id_, 3);
  const uint32_t size = ReadBE24(stream);
  dataSize_ = size;
  if (size == 0) return;
  WithBody(stream, size, [this](TmoxStream& body) {
    LoadChecked(
        body, [this](TmoxStream& data) { LoadData(data); }, [](const char* message) { throw EmoxError(message); });
  });
}

std::string TmoxID3v22CustomTag::GetID() const { return EscapeIDText(FrameID()); }

std::u16string TmoxID3v22CustomTag::GetName() const { return ID3v22FrameName(FrameID()); }

uint32_t TmoxID3v23CustomTag::ReadSize(TmoxStream& stream) const {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return DecodeFrameSize(b, Owner());
}

void TmoxID3v23CustomTag::LoadFromStream(TmoxStream& stream) {
  offset_ = stream.Position();
  stream.ReadBuffer(id_, 4);
  const uint32_t size = ReadSize(stream);
  dataSize_ = size;
  flags_ = ReadLE16(stream);
  if (size == 0) return;
  // The common failures are met without a throw: a body past the end consumes the rest.
  if (stream.Remaining() < size) {
    stream.Seek(stream.Size());
    FailBody(kStreamReadError);
    return;
  }
  if (GetFlag(kFrameDataLengthIndicator) && size < 4) {
    stream.Skip(size);
    FailBody(kStreamReadError);
    return;
  }
  try {
    WithBody(stream, size, [this](TmoxStream& body) {
      const bool unsynchronised = GetFlag(kFrameUnsynchronisation) || (Owner() && Owner()->TagUnsynchronised());
      const auto load = [this](TmoxStream& data) {
        LoadChecked(
            data, [this](TmoxStream& fields) { LoadData(fields); }, [this](const char* message) { FailBody(message); });
      };
      // The data length indicator is dropped on both paths, so every body starts with its
      // first field.
      if (GetFlag(kFrameDataLengthIndicator)) ReadSize(body);
      if (!unsynchronised) {
        if (!GetFlag(kFrameDataLengthIndicator)) {
          load(body);
          return;
        }
        TmoxMemoryStream rest(body.Data() + body.Position(), static_cast<size_t>(body.Remaining()), body.Keeper());
        load(rest);
        return;
      }
      TmoxMemoryStream clean(Deunsynchronise(body));
      load(clean);
    });
  } catch (const std::bad_alloc&) {
    // A failed allocation is no fault of the frame: it leaves the load.
    throw;
  } catch (const std::exception& e) {
    FailBody(e.what());
  }
}

void TmoxID3v23CustomTag::FailBody(const char* message) {
  loadError_ = message;
  if (Owner()) Owner()->SetParseError();
}

std::string TmoxID3v23CustomTag::GetID() const { return EscapeIDText(FrameID()); }

std::u16string TmoxID3v23CustomTag::GetName() const { return ID3v23FrameName(FrameID()); }

void TmoxID3v23CustomTag::SetFlag(int index, bool flag) {
  if (index < 0 || index > 15) return;
  if (flag)
    flags_ = uint16_t(flags_ | (1u << index));
  else
    flags_ = uint16_t(flags_ & ~(1u << index));
}

void AppendRemaining(TmoxStream& stream, std::vector<uint8_t>& out) {
  const auto n = static_cast<size_t>(stream.Remaining());
  if (n == 0) return;
  if (const uint8_t* bytes = stream.Data()) {
    out.insert(out.end(), bytes + stream.Position(), bytes + stream.Size());
    stream.Seek(stream.Size());
    return;
  }
  const size_t old = out.size();
  out.resize(old + n);
  stream.ReadBuffer(out.data() + old, n);
}

const char* FrameFlagName(int major, int index) {
  struct TName {
    int Index;
    const char* Name;
  };
  static constexpr TName kV23[] = {
      {7, "tag alter preservation"},        {6, "file alter preservation"},     {5, "read-only"},
      {kFrame23Compression, "compression"}, {kFrame23Encryption, "encryption"}, {kFrame23Grouping, "grouping"}};
  static constexpr TName kV24[] = {{6, "tag alter preservation"},
                                   {5, "file alter preservation"},
                                   {4, "read-only"},
                                   {kFrameGrouping, "grouping"},
                                   {kFrameCompression, "compression"},
                                   {kFrameEncryption, "encryption"},
                                   {kFrameUnsynchronisation, "unsynchronisation"},
                                   {kFrameDataLengthIndicator, "data length indicator"}};
  for (const TName& n : major == 4 ? std::span<const TName>(kV24) : std::span<const TName>(kV23))
    if (n.Index == index) return n.Name;
  return nullptr;
}

bool FrameBodyOpaque(int major, uint16_t flags) {
  const auto bit = [flags](int index) { return ((flags >> index) & 1) != 0; };
  return major == 4 ? bit(kFrameCompression) || bit(kFrameEncryption)
                    : bit(kFrame23Compression) || bit(kFrame23Encryption);
}

void TmoxID3v22Tag::LoadData(TmoxStream& body) { rawData_ = AppendRemaining(body, rawData_); }

void TmoxID3v22Tag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v22CustomTag::DescribeFields(fields);
  if (IsExactly(TmoxID3v22TagClass)) fields.RawData = rawData_;
}

void TmoxID3v23Tag::LoadData(TmoxStream& body) { rawData_ = AppendRemaining(body, rawData_); }

void TmoxID3v23Tag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v23CustomTag::DescribeFields(fields);
  if (IsExactly(TmoxID3v23TagClass)) fields.RawData = rawData_;
}

std::u16string TmoxID3v23Tag::GetValueText() const { return AsciiToText(std::to_string(rawData_.size()) + " bytes"); }

TmoxFrameKey PeekID3v22FrameKey(TmoxStream& stream, TmoxKeyReader read) {
  const StreamPositionGuard guard(stream);
  TmoxFrameKey key;
  uint8_t header[6];
  if (!stream.TryReadBuffer(header, 6)) return key;
  const uint32_t size = LoadBE24(header + 3);
  if (size > 0) key.Complete = PeekBody(stream, size, [&](TmoxStream& body) { return read(body, key); });
  return key;
}

TmoxFrameKey PeekID3v23FrameKey(TmoxStream& stream, TmoxID3Owner* owner, TmoxKeyReader read) {
  const StreamPositionGuard guard(stream);
  TmoxFrameKey key;
  uint8_t header[10];
  if (!stream.TryReadBuffer(header, 10)) return key;
  const uint32_t size = DecodeFrameSize(header + 4, owner);
  const uint16_t flags = LoadLE16(header + 8);
  const auto flag = [flags](int index) { return ((flags >> index) & 1) != 0; };
  if (size == 0) return key;
  key.Complete = PeekBody(stream, size, [&](TmoxStream& body) {
    if (flag(kFrameDataLengthIndicator) && !body.TryReadBuffer(header, 4)) return false;
    if (!flag(kFrameUnsynchronisation) && !(owner && owner->TagUnsynchronised())) {
      // The data as the frame sees it, starting at 0 after any data length indicator.
      TmoxMemoryStream data(body.Data() + body.Position(), static_cast<size_t>(body.Remaining()));
      return read(data, key);
    }
    TmoxMemoryStream clean(Deunsynchronise(body));
    return read(clean, key);
  });
  // The frame's own reading meets the same failure and marks the tag the same way.
  if (!key.Complete && owner) owner->SetParseError();
  return key;
}
