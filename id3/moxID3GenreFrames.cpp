#include "id3/moxID3GenreFrames.h"

constinit const ClassOf<TmoxID3v22TCOTag, ID3ItemClass> TmoxID3v22TCOTagClass{
    "TmoxID3v22TCOTag", &TmoxID3v22CustomEncodingTextListTagClass};
constinit const ClassOf<TmoxID3v23TCONTag, ID3ItemClass> TmoxID3v23TCONTagClass{
    "TmoxID3v23TCONTag", &TmoxID3v23CustomEncodingTextListTagClass};

namespace {

constexpr int32_t kNoGenreNumber = -2;

bool IsBlank(char16_t c) { return c <= u' '; }

// `text` without blanks and control characters at either end.
std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A signed 32-bit integer: optional sign, then decimal digits or hexadecimal digits after
// $, x, X, 0x or 0X; -2 when the text is not such a number or is out of range.
int32_t GenreNumber(std::u16string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with(u"0x") || text.starts_with(u"0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && (text[0] == u'$' || text[0] == u'x' || text[0] == u'X')) {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return kNoGenreNumber;
  int64_t value = 0;
  for (char16_t c : text) {
    const int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return kNoGenreNumber;
    value = value * base + digit;
    if (value > int64_t(INT32_MAX) + 1) return kNoGenreNumber;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return kNoGenreNumber;
  return static_cast<int32_t>(value);
}

// Splits a genre text such as "(4)(17)Eurodisco" into entries: a reference in parentheses
// names the genre through the genre list unless text follows it; "((" is a literal "(".
void ParseGenres(std::u16string_view text, std::vector<TmoxTextListItem>& items) {
  auto isEscape = [&](size_t i) { return i + 1 < text.size() && text[i] == u'(' && text[i + 1] == u'('; };
  auto isSingleOpen = [&](size_t i) { return text[i] == u'(' && !isEscape(i); };
  size_t i = 0;
  while (i < text.size()) {
    std::u16string reference, name;
    if (isSingleOpen(i)) {
      ++i;
      while (i < text.size() && text[i] != u')') {
        reference += text[i];
        i += isEscape(i) ? 2 : 1;
      }
      if (i < text.size()) ++i;
    }
    while (i < text.size() && !isSingleOpen(i)) {
      name += text[i];
      i += isEscape(i) ? 2 : 1;
    }
    const int32_t number = GenreNumber(Trimmed(reference));
    if (name.empty()) name = GenreName(number);
    if (name.empty()) name = reference;
    items.push_back({std::u16string(Trimmed(name)), number});
  }
}

}  // namespace

void TmoxID3v22TCOTag::LoadData(TmoxStream& body) {
  TmoxID3v22CustomEncodingTag::LoadData(body);
  ParseGenres(ReadTextField(body, encoding_, -1), items_);
}

void TmoxID3v23TCONTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  ParseGenres(ReadTextField(body, encoding_, -1), items_);
  moreValues_ = ReadFurtherStrings(body, encoding_);
}
