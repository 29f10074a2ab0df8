#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Text is UTF-16; byte strings are std::string. These conversions are the only bridges.

// 8-bit text in the system code page (Windows-1252; bytes without a character map to the
// same code point) to UTF-16.
std::u16string AnsiToText(std::string_view bytes);
// UTF-16 to the system code page; characters it cannot hold become '?'.
std::string TextToAnsi(std::u16string_view text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf8ToText(std::string_view bytes);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string TextToUtf8(std::u16string_view text);
// ASCII (or Latin-1) bytes taken as code points, without code page conversion.
std::u16string AsciiToText(std::string_view bytes);
// Appends the two uppercase hex digits of the byte `b`.
void AppendHex(std::string& out, uint8_t b);
void AppendHex(std::u16string& out, uint8_t b);
// Appends `piece` to `text` with ", " between them; an empty piece changes nothing.
void CommaJoin(std::u16string& text, std::u16string_view piece);
// UpperChar for a character beyond ASCII.
char16_t UpperNonAsciiChar(char16_t c);
// The upper-case form of one character, as UpperCase maps it.
inline char16_t UpperChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
  return UpperNonAsciiChar(c);
}
// Locale-style upper-casing of the letters of Latin-1, Latin Extended-A, Greek and Cyrillic.
std::u16string UpperCase(std::u16string_view text);
// UpperCase(a) == UpperCase(b), without building either.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
