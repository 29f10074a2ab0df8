/*
 * Turns frame identifiers and identifier bytes into the escaped text forms used in class names,
 * GetID and unique-file-identifier values. It also decodes and compares the key part of class
 * names. Each escape writer walks the bytes once and replaces a byte outside its kept range with a
 * marker and two hex digits. DecodeClassKey and ClassKeyEquals both take characters through
 * NextClassKeyUnit, so they read x-sequences alike.
 */
#include "id3/moxID3Escapes.h"

#include "mediainfo/moxText.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only 0x21 to 0x7F pass unchanged, so a space is escaped too.
bool NeedsEscape(unsigned char b) { return b <= 0x20 || b >= 0x80; }

// The character of the class key at `i` of `middle`; `i` moves past the characters it took.
inline char16_t NextClassKeyUnit(std::string_view middle, size_t& i) {
  // Two characters must follow the x. An x without two hex digits after it, as in "xZ1" or a
  // trailing "x4", stands for itself.
  if (middle[i] == 'x' && i + 2 < middle.size()) {
    const int hi = HexValue(middle[i + 1]);
    const int lo = HexValue(middle[i + 2]);
    if (hi >= 0 && lo >= 0) {
      i += 3;
      return static_cast<char16_t>(hi * 16 + lo);
    }
  }
  return static_cast<unsigned char>(middle[i++]);
}

}  // namespace

std::string EscapeFrameID(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 6);
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (NeedsEscape(b)) {
      out += 'x';
      AppendHex(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view EscapeFrameID(std::string_view id, char (&out)[12]) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // At most four bytes of three characters each, so the 12-character buffer always holds the
  // result.
  const size_t count = id.size() < 4 ? id.size() : 4;
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (NeedsEscape(b)) {
      out[n++] = 'x';
      out[n++] = kHex[b >> 4];
      out[n++] = kHex[b & 0x0F];
    } else {
      out[n++] = static_cast<char>(b);
    }
  }
  return {out, n};
}

std::string EscapeIDText(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 6);
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    // Unlike NeedsEscape, this keeps the space 0x20, and its marker is a backslash followed by x.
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
  // Reserves the worst case of four characters, \xNN, per byte.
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
  for (size_t i = 0; i < middle.size();) key += NextClassKeyUnit(middle, i);
  return key;
}

bool ClassKeyEquals(std::string_view middle, std::u16string_view key, bool ignoreCase) {
  size_t k = 0;
  for (size_t i = 0; i < middle.size(); ++k) {
    // The middle still has characters, but the key has run out, so the key is too short.
    if (k == key.size()) return false;
    const char16_t c = NextClassKeyUnit(middle, i);
    if (c != key[k] && (!ignoreCase || UpperChar(c) != UpperChar(key[k]))) return false;
  }
  // The key must be used up exactly: "ABx20" matches u"AB " with three units on each side.
  return k == key.size();
}
