#include "id3/moxID3Escapes.h"

#include "mediainfo/moxText.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeFrameID(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 6);
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x80) {
      out += 'x';
      AppendHex(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeIDText(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 6);
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80) {
      out += "\\x";
      AppendHex(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string EscapeControlBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() * 4);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20) {
      out += char16_t(b);
    } else {
      out += u"\\x";
      AppendHex(out, b);
    }
  }
  return out;
}

std::u16string DecodeClassKey(std::string_view middle) {
  std::u16string key;
  key.reserve(middle.size());
  for (size_t i = 0; i < middle.size(); ++i) {
    if (middle[i] == 'x' && i + 2 < middle.size()) {
      const int hi = HexValue(middle[i + 1]);
      const int lo = HexValue(middle[i + 2]);
      if (hi >= 0 && lo >= 0) {
        key += static_cast<char16_t>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    key += static_cast<unsigned char>(middle[i]);
  }
  return key;
}
