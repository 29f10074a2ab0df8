/*
 * Builds byte vectors for ID3 fixtures: raw text and values, UTF-16LE text, concatenation, and
 * frame and tag headers with plain or syncsafe sizes. It also loads such bytes into a TmoxID3
 * through a memory stream, recording any EmoxError instead of letting it escape, and lists the
 * loaded tag's children.
 */
#include "tests/support/ByteBuilder.h"

#include "mediainfo/moxText.h"

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes B(std::initializer_list<int> values) {
  Bytes out;
  // Each value is cast to uint8_t, which wraps it modulo 256: -1 becomes FF and 256 becomes 00.
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes UTF16LE(std::u16string_view text) {
  Bytes out;
  for (char16_t c : text) {
    // Low byte first: u'é' (0x00E9) gives E9 00.
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

namespace {

Bytes BigEndian(uint32_t v, int width) {
  Bytes out;
  // Writes the low `width` bytes, most significant first: 0x012345 with width 3 gives 01 23 45;
  // any higher bits are dropped.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

Bytes SyncSafe(uint32_t v) {
  // Seven bits per byte with the top bit clear: 200 gives 00 00 01 48; values of 2^28 or more lose
  // their high bits.
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

}  // namespace

Bytes Frame22(std::string_view id, const Bytes& body) {
  return Cat({B(id), BigEndian(static_cast<uint32_t>(body.size()), 3), body});
}

Bytes Frame23(std::string_view id, const Bytes& body, uint8_t flags1, uint8_t flags2) {
  return Cat({B(id), BigEndian(static_cast<uint32_t>(body.size()), 4), Bytes{flags1, flags2}, body});
}

Bytes Frame24(std::string_view id, const Bytes& body, uint8_t flags1, uint8_t flags2) {
  return Cat({B(id), SyncSafe(static_cast<uint32_t>(body.size())), Bytes{flags1, flags2}, body});
}

Bytes Tag(int major, const Bytes& body, uint8_t flags) {
  // The syncsafe size counts only the body, not the ten header bytes.
  return Cat(
      {B("ID3"), Bytes{static_cast<uint8_t>(major), 0, flags}, SyncSafe(static_cast<uint32_t>(body.size())), body});
}

LoadedTag LoadTag(const Bytes& bytes) {
  LoadedTag loaded;
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  // Only EmoxError is caught; loaded.tag keeps whatever the load had built before the throw.
  try {
    loaded.tag->LoadFromStream(stream);
  } catch (const EmoxError& e) {
    loaded.failed = true;
    loaded.loadError = e.Message();
  }
  return loaded;
}

std::string U8(std::u16string_view text) { return TextToUtf8(text); }

std::vector<std::string> ChildClasses(const TmoxID3& tag) {
  std::vector<std::string> names;
  for (int i = 0; i < tag.Count(); ++i) names.emplace_back(tag.GetItem(i)->ClassType().name());
  return names;
}

std::vector<TmoxID3Item*> Frames(const TmoxID3& tag) {
  std::vector<TmoxID3Item*> frames;
  for (int i = 0; i < tag.Count(); ++i) {
    auto* item = static_cast<TmoxID3Item*>(tag.GetItem(i));
    // Only items of the two custom tag classes count as frames; other children are skipped.
    if (item->Is(TmoxID3v22CustomTagClass) || item->Is(TmoxID3v23CustomTagClass)) frames.push_back(item);
  }
  return frames;
}

Bytes Unsynchronise(const Bytes& body) {
  Bytes out;
  for (uint8_t b : body) {
    out.push_back(b);
    // FF E0 becomes FF 00 E0, and a trailing FF becomes FF 00.
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

// 0x1234 gives 12 34.
Bytes U16BE(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes U32BE(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
