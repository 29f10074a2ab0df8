#include "id3/moxID3Frame.h"

#include "id3/moxID3Escapes.h"
#include "id3/moxID3FrameNames.h"
#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const ID3v22FrameMeta TmoxID3v22CustomTagClass{"TmoxID3v22CustomTag", &TmoxID3ItemClass};
constinit const ID3v23FrameMeta TmoxID3v23CustomTagClass{"TmoxID3v23CustomTag", &TmoxID3ItemClass};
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
    TmoxMemoryStream body(bytes + stream.Position(), size);
    stream.Skip(size);
    load(body);
    return;
  }
  std::vector<uint8_t> copy(size);
  stream.ReadBuffer(copy.data(), size);
  TmoxMemoryStream body(std::move(copy));
  load(body);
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

bool ID3v22FrameMeta::matchesFrameID(const ID3ItemClass& self, TmoxStream&, std::string_view id, TmoxID3*) const {
  std::string_view own;
  return FrameIDOfClassName(self.name(), kNamePrefix, own) && own == id;
}

bool ID3v23FrameMeta::matchesFrameID(const ID3ItemClass& self, TmoxStream&, std::string_view id, TmoxID3*) const {
  std::string_view own;
  return FrameIDOfClassName(self.name(), kNamePrefix, own) && own == id;
}

namespace {

std::optional<std::u16string> FrameIDKey(const ID3ItemClass& self, std::string_view prefix) {
  std::string_view id;
  if (!FrameIDOfClassName(self.name(), prefix, id)) return std::nullopt;
  return AsciiToText(id);
}

}  // namespace

std::optional<std::u16string> ID3v22FrameMeta::indexKey(const ID3ItemClass& self) const {
  return FrameIDKey(self, kNamePrefix);
}

std::optional<std::u16string> ID3v23FrameMeta::indexKey(const ID3ItemClass& self) const {
  return FrameIDKey(self, kNamePrefix);
}

void TmoxID3v22CustomTag::LoadFromStream(TmoxStream& stream) {
  offset_ = stream.Position();
  stream.ReadBuffer(id_, 3);
  const uint32_t size = ReadBE24(stream);
  dataSize_ = size;
  if (size == 0) return;
  WithBody(stream, size, [this](TmoxStream& body) { LoadData(body); });
}

std::string TmoxID3v22CustomTag::GetID() const { return EscapeIDText(FrameID()); }

std::u16string TmoxID3v22CustomTag::GetName() const { return ID3v22FrameName(FrameID()); }

uint32_t TmoxID3v23CustomTag::ReadSize(TmoxStream& stream) const {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  const bool syncSafe = Owner() && Owner()->MajorVersion() == 4 && ((b[0] | b[1] | b[2] | b[3]) & 0x80) == 0;
  if (syncSafe) return DecodeSyncSafe(b);
  return LoadBE32(b);
}

void TmoxID3v23CustomTag::LoadFromStream(TmoxStream& stream) {
  offset_ = stream.Position();
  stream.ReadBuffer(id_, 4);
  const uint32_t size = ReadSize(stream);
  dataSize_ = size;
  flags_ = ReadLE16(stream);
  if (size == 0) return;
  try {
    WithBody(stream, size, [this](TmoxStream& body) {
      const bool unsynchronised = GetFlag(kFrameUnsynchronisation) || (Owner() && Owner()->TagUnsynchronised());
      // The data length indicator is dropped on both paths, so every body starts with its
      // first field.
      if (GetFlag(kFrameDataLengthIndicator)) ReadSize(body);
      if (!unsynchronised) {
        if (!GetFlag(kFrameDataLengthIndicator)) {
          LoadData(body);
          return;
        }
        TmoxMemoryStream rest(body.Data() + body.Position(), static_cast<size_t>(body.Remaining()));
        LoadData(rest);
        return;
      }
      TmoxMemoryStream clean(Deunsynchronise(body));
      LoadData(clean);
    });
  } catch (const std::exception& e) {
    loadError_ = e.what();
    if (Owner()) Owner()->SetParseError();
  }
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

void TmoxID3v22Tag::LoadData(TmoxStream& body) { AppendRemaining(body, rawData_); }

void TmoxID3v23Tag::LoadData(TmoxStream& body) { AppendRemaining(body, rawData_); }

std::u16string TmoxID3v23Tag::GetValueText() const { return AsciiToText(std::to_string(rawData_.size()) + " bytes"); }
