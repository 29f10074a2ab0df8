/*
 * Converts between the UTF-16 text type and byte strings in Windows-1252, UTF-8 and plain Latin-1,
 * and upper-cases and compares text for Latin-1, Latin Extended-A, Greek and Cyrillic letters. The
 * decoders size their output up front at one unit per input byte and write through a raw pointer,
 * widening pure-ASCII runs eight bytes at a time with WidenEight; Utf8ToText then trims the
 * result. The encoders append to a string reserved at one byte per unit. kCp1252High serves both
 * directions of the code-page mapping, and UpperChar in the header hands everything past ASCII to
 * UpperNonAsciiChar.
 */
#include "mediainfo/moxText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character (the byte maps to itself).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t AnsiChar(unsigned char b) {
  // Only the 32 bytes 0x80..0x9F can differ from their code point; a zero table entry means the
  // byte stays itself, as every byte outside that range does.
  if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80]) return kCp1252High[b - 0x80];
  return b;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 11 bits: 5 in the lead byte, 6 in the continuation byte.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes for U+0800..U+FFFF, e.g. U+20AC gives E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Writes the eight bytes of `word`, as loaded from memory, as eight code units at `out`.
void WidenEight(uint64_t word, char16_t* out) {
#if defined(__SSE2__)
  // Interleaving the eight bytes with zero bytes gives eight 16-bit units in memory order; the
  // unaligned store needs no alignment of `out`.
  const __m128i units = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(word)), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
#else
  uint8_t bytes[8];
  std::memcpy(bytes, &word, 8);
  for (size_t k = 0; k < 8; ++k) out[k] = bytes[k];
#endif
}

// Writes the UTF-16 units of `c` at `out`; returns the position after them.
char16_t* PutUtf16(char16_t* out, char32_t c) {
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
  } else {
    // The 20 bits left split into the high and low surrogates, e.g. U+1F600 gives 0xF600, so
    // 0xD83D and 0xDE00.
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
  return out;
}

}  // namespace

char16_t UpperNonAsciiChar(char16_t c) {
  // Latin-1 lowercase 0xE0..0xFE sit 0x20 above their capitals; 0xF7 is the division sign, which
  // has no case.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c >= 0x100 && c <= 0x17F) {
    // In 0x139..0x148 the capitals are odd and the small letters even, so an even code steps down
    // by one.
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 0) ? c - 1 : c;
    if (c >= 0x179 && c <= 0x17E) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x131) return u'I';
    // Outside 0x138..0x149 the pairs in this block run capital even, small odd, so an odd code
    // steps down; 0x138 and 0x149 have no capital and stay.
    if ((c < 0x138 || c >= 0x14A) && c % 2 == 1) return c - 1;
    return c;
  }
  // Greek small alpha..omega lie 0x20 above their capitals; final sigma has no capital of its own
  // and maps to capital sigma on the next line.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  // Cyrillic 0x450..0x45F have their capitals in 0x400..0x40F, 0x50 lower.
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::u16string AnsiToText(std::string_view bytes) {
  // Each byte becomes exactly one unit, so the string is sized once and filled through `p`.
  std::u16string out(bytes.size(), u'\0');
  char16_t* p = out.data();
  size_t i = 0;
  // ASCII maps to itself: runs of it go eight bytes at a time.
  for (uint64_t word; bytes.size() - i >= 8; i += 8, p += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    // A high bit in any byte ends the fast path; the byte-by-byte loop below goes on from the
    // start of that word.
    if (word & 0x8080808080808080ull) break;
    WidenEight(word, p);
  }
  for (; i < bytes.size(); ++i) *p++ = AnsiChar(static_cast<unsigned char>(bytes[i]));
  return out;
}

std::string TextToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // ASCII and 0xA0..0xFF are the same byte in the code page.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c || (kCp1252High[i] == 0 && c == 0x80 + i)) mapped = static_cast<char>(0x80 + i);
    out += mapped;
  }
  return out;
}

std::u16string Utf8ToText(std::string_view bytes) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, nor does a malformed sequence.
  std::u16string out(bytes.size(), u'\0');
  char16_t* p = out.data();
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // Runs of ASCII go eight bytes at a time.
      if (n - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          WidenEight(word, p);
          p += 8;
          i += 8;
          continue;
        }
      }
      *p++ = b;
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0, min = 0;
    // A continuation byte or a byte from 0xF8 up leaves len at 0 and becomes one U+FFFD.
    if ((b & 0xE0) == 0xC0)
      len = 2, c = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
      len = 3, c = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
      len = 4, c = b & 0x07, min = 0x10000;
    int k = 1;
    // Gathers continuation bytes until len is reached, a non-continuation byte appears, or the
    // input ends.
    for (; len && k < len && i + k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    // Rejects truncated sequences, overlong forms (C0 80 gives 0, below min 0x80), values past
    // U+10FFFF and encoded surrogates.
    if (len == 0 || k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      *p++ = u'\xFFFD';
      // Skips the lead byte and the continuation bytes taken, so a byte that broke the sequence is
      // read again: E2 82 41 gives U+FFFD then 'A'.
      i += (len == 0) ? 1 : static_cast<size_t>(k);
      continue;
    }
    p = PutUtf16(p, c);
    i += static_cast<size_t>(len);
  }
  // Four-byte sequences give two units and shorter ones one, so the string shrinks to what was
  // written.
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::string TextToUtf8(std::u16string_view text) {
  std::string out;
  // Each unit gives at least one byte, so this is a lower bound on the size.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one joins into one code point and consumes both units.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string AsciiToText(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  char16_t* p = out.data();
  for (char b : bytes) *p++ = static_cast<unsigned char>(b);
  return out;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendHex(std::string& out, uint8_t b) {
  // The high nibble comes first: 0xA7 appends "A7".
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

void AppendHex(std::u16string& out, uint8_t b) {
  out += char16_t(kHexDigits[b >> 4]);
  out += char16_t(kHexDigits[b & 0x0F]);
}

void CommaJoin(std::u16string& text, std::u16string_view piece) {
  if (piece.empty()) return;
  if (!text.empty()) text += u", ";
  text += piece;
}
