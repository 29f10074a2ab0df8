/*
 * Defines the class objects of the text and URL frame families and the helpers that text frames
 * use. Those helpers split and join "/"-separated lists, read a date from fixed character
 * positions, and render that date either as ISO 8601 or in the locale's format. It also reads the
 * URL, user URL and user text frames. The user URL and user text frames enter their container's
 * owner list from their constructors. The templates declared with these classes call
 * SplitTextList, JoinTextList, ParseDateValue and RenderDateTimeText.
 */
#include "id3/moxID3TextFrames.h"

#include <clocale>
#include <cstdio>
#include <string_view>

#include "mediainfo/moxText.h"

// constinit makes each class object a compile-time constant, so it can serve as another object's
// base and as a registry entry before any dynamic initialisation runs.
constinit const ClassOf<TmoxID3v22CustomEncodingTextTag, ID3ItemClass> TmoxID3v22CustomEncodingTextTagClass{
    "TmoxID3v22CustomEncodingTextTag", &TmoxID3v22CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingTextTag, ID3ItemClass> TmoxID3v23CustomEncodingTextTagClass{
    "TmoxID3v23CustomEncodingTextTag", &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v22CustomEncodingTextListTag, ID3ItemClass> TmoxID3v22CustomEncodingTextListTagClass{
    "TmoxID3v22CustomEncodingTextListTag", &TmoxID3v22CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingTextListTag, ID3ItemClass> TmoxID3v23CustomEncodingTextListTagClass{
    "TmoxID3v23CustomEncodingTextListTag", &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v22CustomEncodingTextDateTimeTag, ID3ItemClass>
    TmoxID3v22CustomEncodingTextDateTimeTagClass{"TmoxID3v22CustomEncodingTextDateTimeTag",
                                                 &TmoxID3v22CustomEncodingTextTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingTextDateTimeTag, ID3ItemClass>
    TmoxID3v23CustomEncodingTextDateTimeTagClass{"TmoxID3v23CustomEncodingTextDateTimeTag",
                                                 &TmoxID3v23CustomEncodingTextTagClass};
constinit const ClassOf<TmoxID3v23CustomTextTag, ID3ItemClass> TmoxID3v23CustomTextTagClass{"TmoxID3v23CustomTextTag",
                                                                                            &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23WOARTag, ID3ItemClass> TmoxID3v23WOARTagClass{"TmoxID3v23WOARTag",
                                                                                &TmoxID3v23CustomTextTagClass};
constinit const ClassOf<TmoxID3v23WXXXTag, ID3ItemClass> TmoxID3v23WXXXTagClass{"TmoxID3v23WXXXTag",
                                                                                &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23TXXXTag, ListedFrameMeta> TmoxID3v23TXXXTagClass{"TmoxID3v23TXXXTag",
                                                                                   &TmoxID3v23CustomEncodingTagClass};

constinit const ID3ItemClass TmoxID3v22CustomEncodingTextNumTagClass{"TmoxID3v22CustomEncodingTextNumTag",
                                                                     &TmoxID3v22CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v22CustomEncodingTextNum2TagClass{"TmoxID3v22CustomEncodingTextNum2Tag",
                                                                      &TmoxID3v22CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v22NumExTextTagClass{"TmoxID3v22NumExTextTag",
                                                         &TmoxID3v22CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v22NumExTextTag2Class{"TmoxID3v22NumExTextTag2",
                                                          &TmoxID3v22CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v23CustomEncodingTextNumTagClass{"TmoxID3v23CustomEncodingTextNumTag",
                                                                     &TmoxID3v23CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v23CustomEncodingTextNum2TagClass{"TmoxID3v23CustomEncodingTextNum2Tag",
                                                                      &TmoxID3v23CustomEncodingTextTagClass};
constinit const ID3ItemClass TmoxID3v22TRKTagClass{"TmoxID3v22TRKTag", &TmoxID3v22CustomEncodingTextNum2TagClass};
constinit const ID3ItemClass TmoxID3v23TSRCTagClass{"TmoxID3v23TSRCTag", &TmoxID3v23CustomEncodingTextTagClass};

// Appends to `items` without clearing it. Example: "Rock//Pop/" adds "Rock" and "Pop", because
// empty pieces between, before and after slashes are skipped.
void SplitTextList(std::u16string_view text, std::vector<TmoxTextListItem>& items) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t slash = text.find(u'/', start);
    if (slash == std::u16string_view::npos) {
      items.push_back({std::u16string(text.substr(start))});
      return;
    }
    // A slash right at `start` gives an empty piece, which is not added.
    if (slash > start) items.push_back({std::u16string(text.substr(start, slash - start))});
    start = slash + 1;
  }
}

// No separator while the text is still empty, so a leading empty genre entry leaves no trace.
std::u16string JoinTextList(const std::vector<TmoxTextListItem>& items) {
  std::u16string text;
  for (const TmoxTextListItem& item : items) {
    if (!text.empty()) text += u", ";
    text += item.Text;
  }
  return text;
}

namespace {

// The decimal integer at 1-based positions [from, from + length) of `text`.
bool FieldAt(std::u16string_view text, size_t from, size_t length, int& value) {
  if (text.size() < from - 1 + length) return false;
  std::u16string_view field = text.substr(from - 1, length);
  size_t i = 0;
  bool negative = false;
  // A sign counts toward the field width, so "+5" fills a two-unit field.
  if (field[0] == u'+' || field[0] == u'-') {
    negative = field[0] == u'-';
    i = 1;
  }
  // A field that is only a sign is not a number.
  if (i == field.size()) return false;
  int v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < u'0' || field[i] > u'9') return false;
    v = v * 10 + (field[i] - u'0');
  }
  value = negative ? -v : v;
  return true;
}

// The C and POSIX locales (C.UTF-8 included): no user preference for dates.
bool IsPlainLocale(const char* name) {
  // A null name from setlocale counts as the plain locale.
  if (name == nullptr) return true;
  const std::string_view n = name;
  return n == "C" || n == "POSIX" || n.starts_with("C.");
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: divisible by 4 but not by 100, or divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Needs month in 1..12; ParseDateValue checks that before calling.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

TmoxDateValue ParseDateValue(std::u16string_view text) {
  TmoxDateValue result;
  int year, month, day, hour, minute;
  // Without a year in 1..9999 the whole value is invalid. Each later step needs the step before it
  // to succeed.
  if (!FieldAt(text, 1, 4, year) || year < 1 || year > 9999) return result;
  // Once a year is read, the value becomes valid with defaults of January 1 at 00:00. A text of
  // only a four-digit year keeps those defaults.
  result = {true, year, 1, 1, 0, 0};
  // The separators at positions 5, 8, 11 and 14 are never checked, so any character is accepted
  // there.
  if (!FieldAt(text, 6, 2, month) || month < 1 || month > 12) return result;
  result.month = month;
  if (!FieldAt(text, 9, 2, day) || day < 1 || day > DaysInMonth(year, month)) return result;
  result.day = day;
  if (!FieldAt(text, 12, 2, hour) || hour < 0 || hour > 23) return result;
  result.hour = hour;
  if (!FieldAt(text, 15, 2, minute) || minute < 0 || minute > 59) return result;
  result.minute = minute;
  return result;
}

std::u16string RenderDateTimeText(std::u16string_view text) {
  const TmoxDateValue value = ParseDateValue(text);
  if (!value.valid) return std::u16string(text);
  std::tm tm{};
  tm.tm_year = value.year - 1900;
  tm.tm_mon = value.month - 1;
  tm.tm_mday = value.day;
  tm.tm_hour = value.hour;
  tm.tm_min = value.minute;
  // Midnight covers both a text that gives no time and an explicit 00:00; both render with the
  // date alone.
  const bool midnight = value.hour == 0 && value.minute == 0;
  char buffer[128];
  size_t n;
  // Calling setlocale with nullptr only queries the current LC_TIME locale and does not change it.
  if (IsPlainLocale(std::setlocale(LC_TIME, nullptr))) {
    // Without a user's preference dates are ISO 8601: the C locale's %x drops the century.
    const int written = midnight
                            ? std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", value.year, value.month, value.day)
                            : std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:00", value.year,
                                            value.month, value.day, value.hour, value.minute);
    // A negative snprintf result becomes 0, which falls back to the raw text below.
    n = written > 0 ? static_cast<size_t>(written) : 0;
  } else {
    // strftime returns 0 when the result does not fit or is empty; that also falls back to the raw
    // text.
    n = std::strftime(buffer, sizeof buffer, midnight ? "%x" : "%x %X", &tm);
  }
  if (n == 0) return std::u16string(text);
  return Utf8ToText(std::string_view(buffer, n));
}

void TmoxID3v23CustomTextTag::LoadData(TmoxStream& body) { url_ = ReadAnsiString(body, -1); }

std::u16string TmoxID3v23CustomTextTag::GetValueText() const { return AnsiToText(url_); }

TmoxID3v23WOARTag::TmoxID3v23WOARTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v23CustomTextTag(cls, parent) {
  EnterOwnerList(TmoxID3FrameList::WOAR);
}

TmoxID3v23WXXXTag::TmoxID3v23WXXXTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v23CustomEncodingTag(cls, parent) {
  EnterOwnerList(TmoxID3FrameList::WXXX);
}

void TmoxID3v23WXXXTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  description_ = ReadTextField(body, encoding_, -1);
  url_ = ReadAnsiString(body, -1);
  // A URL stored in the description, with an empty URL field, is moved into the URL; the prefix
  // check ignores case.
  if (url_.empty()) {
    const std::u16string upper = UpperCase(description_);
    if (upper.starts_with(u"HTTP://") || upper.starts_with(u"HTTPS://")) {
      url_ = TextToAnsi(description_);
      description_.clear();
    }
  }
}

std::u16string TmoxID3v23WXXXTag::GetName() const {
  return description_.empty() ? TmoxID3v23CustomEncodingTag::GetName() : description_;
}

std::u16string TmoxID3v23WXXXTag::GetValueText() const { return AnsiToText(url_); }

TmoxID3v23TXXXTag::TmoxID3v23TXXXTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v23CustomEncodingTag(cls, parent) {
  // Whether the frame enters the list depends on its class object; TmoxID3v23TXXXTagClass uses
  // ListedFrameMeta, which answers true.
  if (ID3Class().IsListedInOwner()) EnterOwnerList(TmoxID3FrameList::TXXX);
}

void TmoxID3v23TXXXTag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v23CustomEncodingTag::DescribeFields(fields);
  fields.MoreValues = moreValues_;
}

void TmoxID3v23TXXXTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  // The description comes from TakeReadKey when that returns true; otherwise it is read from the
  // body.
  if (!TakeReadKey(body, description_)) description_ = ReadTextField(body, encoding_, -1);
  value_ = ReadTextField(body, encoding_, -1);
  // Any strings after the value are kept as further values, and DescribeFields reports them.
  moreValues_ = ReadFurtherStrings(body, encoding_);
}
