/*
 * Defines the class objects and the reading and value text of four frames with structured bodies:
 * involved people, synchronised lyrics, languages and file type. Each LoadData calls its base's
 * LoadData first and then reads the rest of the body. Every loop stops when the body is used up,
 * when a read yields nothing, or when a read makes no progress. Two constant tables map role words
 * to display prefixes and file type codes to readable names.
 */
#include "id3/moxID3StructuredFrames.h"

#include <iterator>
#include <string_view>

#include "mediainfo/moxText.h"

// constinit fixes these class objects at compile time, so other static initialisation can refer to
// them without depending on initialisation order.
constinit const ClassOf<TmoxID3v23IPLSTag, ID3ItemClass> TmoxID3v23IPLSTagClass{"TmoxID3v23IPLSTag",
                                                                                &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23SYLTTag, ID3ItemClass> TmoxID3v23SYLTTagClass{"TmoxID3v23SYLTTag",
                                                                                &TmoxID3v23CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v23TLANTag, ID3ItemClass> TmoxID3v23TLANTagClass{"TmoxID3v23TLANTag",
                                                                                &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23TFLTTag, ID3ItemClass> TmoxID3v23TFLTTagClass{"TmoxID3v23TFLTTag",
                                                                                &TmoxID3v23CustomEncodingTextTagClass};

namespace {

struct RoleRow {
  std::u16string_view upperWord;
  std::u16string_view prefix;
};

// Indexed by TmoxIPLSRole.
constexpr RoleRow kRoles[] = {
    {u"ARRANGER", u"Arranger: "},     {u"DJ-MIX", u"DJ mixer: "}, {u"ENGINEER", u"Engineer: "},
    {u"INSTRUMENT", u"Instrument: "}, {u"MIX", u"Mixer: "},       {u"PRODUCER", u"Producer: "},
};
// people_ and kRoles share one index, so this table must keep the enum's order and length.
static_assert(std::size(kRoles) == static_cast<size_t>(TmoxIPLSRole::Count));

struct FileTypeRow {
  std::u16string_view code;
  std::u16string_view name;
};

// A code matches only the whole text, exactly and with case; for example "/3" renders as "MPEG 1/2
// layer III", while "mpg" stays as it is.
constexpr FileTypeRow kFileTypes[] = {
    {u"MPG", u"MPEG Audio"},
    {u"/1", u"MPEG 1/2 layer I"},
    {u"/2", u"MPEG 1/2 layer II"},
    {u"/3", u"MPEG 1/2 layer III"},
    {u"/2.5", u"MPEG 2.5"},
    {u"/AAC", u"Advanced audio compression"},
    {u"VQF", u"Transform-domain Weighted Interleave Vector Quantization"},
    {u"PCM", u"Pulse Code Modulated audio"},
};

// The index into kRoles of `text`, compared without regard to letter case; -1 for none.
int RoleIndex(std::u16string_view text) {
  // Both sides are compared upper-case, so "producer" gives 5.
  const std::u16string upper = UpperCase(text);
  for (size_t i = 0; i < std::size(kRoles); ++i)
    if (upper == kRoles[i].upperWord) return static_cast<int>(i);
  return -1;
}

}  // namespace

// The body is read as role and person pairs. An unrecognised role does not consume the text after
// it, so with "Vocals" followed by "Ann" both texts go to others_. An empty terminated text also
// ends the list.
void TmoxID3v23IPLSTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  while (body.Remaining() > 0) {
    // A read that consumes nothing (one odd byte left in UTF-16) gives an empty text and ends
    // the list.
    const std::u16string role = ReadTextField(body, encoding_, -1);
    if (role.empty()) break;
    const int index = RoleIndex(role);
    if (index < 0)
      others_.push_back(role);
    else
      people_[static_cast<size_t>(index)] = ReadTextField(body, encoding_, -1);
  }
}

// Roles come out in table order whatever their order in the body; roles with no person are
// skipped.
std::u16string TmoxID3v23IPLSTag::GetValueText() const {
  std::u16string text;
  for (size_t i = 0; i < people_.size(); ++i)
    if (!people_[i].empty()) CommaJoin(text, std::u16string(kRoles[i].prefix) + people_[i]);
  for (const std::u16string& other : others_) CommaJoin(text, other);
  return text;
}

// After the base fields come a time stamp format byte, a content type byte, the descriptor, and
// then entries made of a text and a big-endian 32-bit time stamp.
void TmoxID3v23SYLTTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingLangTag::LoadData(body);
  timeStampFormat_ = body.ReadByte();
  contentType_ = body.ReadByte();
  descriptor_ = ReadTextField(body, encoding_, -1);
  while (body.Remaining() > 0) {
    const int64_t start = body.Position();
    try {
      TmoxSYLTEntry entry;
      entry.Text = ReadEncodedString(body, encoding_, -1);
      // A text with fewer than four bytes left after it ends the list without adding an entry.
      if (body.Remaining() < 4) break;
      entry.TimeStamp = ReadBE32(body);
      entries_.push_back(std::move(entry));
    } catch (const EmoxError&) {
      // An entry that fails to read is skipped; the loop goes on while it makes progress.
    }
    // Without progress, for example when the read throws before consuming anything, the loop would
    // never end.
    if (body.Position() == start) break;
  }
}

void TmoxID3v23TLANTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  while (body.Remaining() > 0) {
    const int64_t start = body.Position();
    std::u16string language = ReadTextField(body, encoding_, -1);
    // A UTF-16 read facing one odd last byte consumes nothing: that byte is no entry.
    if (body.Position() == start || body.Failure()) break;
    languages_.push_back(std::move(language));
  }
}

std::u16string TmoxID3v23TLANTag::GetValueText() const {
  std::u16string text;
  for (const std::u16string& language : languages_) {
    // The separator goes before every entry but the first: ["eng", "", "ger"] gives "eng, , ger".
    if (!text.empty()) text += u", ";
    text += language;
  }
  return text;
}

std::u16string TmoxID3v23TFLTTag::GetValueText() const {
  // The first row whose code equals the whole text wins; an unknown code is shown as it is.
  for (const FileTypeRow& row : kFileTypes)
    if (text_ == row.code) return std::u16string(row.name);
  return text_;
}
