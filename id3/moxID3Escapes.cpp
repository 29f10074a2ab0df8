#include "id3/moxID3Escapes.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHex(std::string& out, unsigned char b) {
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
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
