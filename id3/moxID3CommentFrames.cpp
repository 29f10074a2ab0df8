/*
 * Defines the metaclasses of the comment, lyrics, terms-of-use and keyed user-text frames, and the
 * behaviour behind keyed specialisations. A KeyedFrameMeta takes its key from the class name by
 * cutting off `prefix_` and "Tag". It matches a read key against that encoded part, and it indexes
 * the decoded key in upper case. CueTrackMeta instead matches a whole family of keys by pattern
 * and gives no index key. The video-kind user text turns its numeric value into a name.
 */
#include "id3/moxID3CommentFrames.h"

#include "id3/moxID3Escapes.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v22COMTag, ListedFrameMeta> TmoxID3v22COMTagClass{"TmoxID3v22COMTag",
                                                                                 &TmoxID3v22CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v23COMMTag, ListedFrameMeta> TmoxID3v23COMMTagClass{
    "TmoxID3v23COMMTag", &TmoxID3v23CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v22ULTTag, ID3ItemClass> TmoxID3v22ULTTagClass{"TmoxID3v22ULTTag",
                                                                              &TmoxID3v22CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v23USLTTag, ID3ItemClass> TmoxID3v23USLTTagClass{"TmoxID3v23USLTTag",
                                                                                &TmoxID3v23CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v23USERTag, ID3ItemClass> TmoxID3v23USERTagClass{"TmoxID3v23USERTag",
                                                                                &TmoxID3v23CustomEncodingLangTagClass};
// Comment descriptions are compared exactly (false), while the user-text specialisations below
// pass true and compare without regard to letter case.
constinit const KeyedFrameMeta TmoxID3v22COMExTagClass{"TmoxID3v22COMExTag", &TmoxID3v22COMTagClass, "TmoxID3v22COMEx",
                                                       false};
constinit const KeyedFrameMeta TmoxID3v23COMMExTagClass{"TmoxID3v23COMMExTag", &TmoxID3v23COMMTagClass,
                                                        "TmoxID3v23COMMEx", false};
// A listed class under the keyed comment class: its frames do enter the owner's comment list,
// unlike those of the keyed class.
constinit const ListedFrameMeta TmoxID3v23COMMExTag2Class{"TmoxID3v23COMMExTag2", &TmoxID3v23COMMExTagClass};
constinit const KeyedFrameMeta TmoxID3v23TXXXExTagClass{"TmoxID3v23TXXXExTag", &TmoxID3v23TXXXTagClass,
                                                        "TmoxID3v23TXXXEx", true};
constinit const ID3ItemClass TmoxID3v23TXXXExDateTimeTagClass{"TmoxID3v23TXXXExDateTimeTag", &TmoxID3v23TXXXExTagClass};
constinit const CueTrackMeta TmoxID3v23TXXXExcue_trackNN_isrcTagClass{"TmoxID3v23TXXXExcue_trackNN_isrcTag",
                                                                      &TmoxID3v23TXXXExTagClass};
constinit const ClassOf<TmoxID3v23TXXXExVideoKindTag, ID3ItemClass> TmoxID3v23TXXXExVideoKindTagClass{
    "TmoxID3v23TXXXExVideoKindTag", &TmoxID3v23TXXXExTagClass};

namespace {

// The encoded key part of a specialisation class name; empty when the name has no such part.
std::string_view ClassKeyPart(std::string_view name, std::string_view prefix) {
  // The key part must not be empty. With prefix "TmoxID3v23TXXXEx" (16 characters),
  // "TmoxID3v23TXXXExTag" (19) is rejected because 19 <= 19, while "TmoxID3v23TXXXExVideoKindTag"
  // (28) gives substr(16, 9) = "VideoKind".
  if (name.size() <= prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with("Tag")) return {};
  return name.substr(prefix.size(), name.size() - prefix.size() - 3);
}

}  // namespace

std::u16string KeyFromClassName(std::string_view name, std::string_view prefix) {
  return DecodeClassKey(ClassKeyPart(name, prefix));
}

std::u16string KeyedFrameMeta::keyFromClassName(const ID3ItemClass& self) const {
  return ::KeyFromClassName(self.name(), prefix_);
}

bool KeyedFrameMeta::matchesKey(const ID3ItemClass& self, TmoxStream&, std::u16string_view key, TmoxID3Owner*) const {
  // The key keyFromClassName gives, compared as it is decoded.
  return ClassKeyEquals(ClassKeyPart(self.name(), prefix_), key, ignoreCase_);
}

std::optional<std::u16string> KeyedFrameMeta::indexKey(const ID3ItemClass& self) const {
  // The decoded key is upper-cased for the index, so keys that differ only in letter case share
  // one entry.
  return UpperCase(self.KeyFromClassName());
}

// For example, "cue_track07_isrc" (16 characters) matches, while "CUE_TRACK7_ISRC" (15) does not.
// The class, stream and owner are not consulted.
bool CueTrackMeta::matchesKey(const ID3ItemClass&, TmoxStream&, std::u16string_view key, TmoxID3Owner*) const {
  // "CUE_TRACK", two characters, "_ISRC", then anything: the first "_ISRC" of such a key is the
  // one at 11, since none can start within "CUE_TRACKnn".
  return key.size() >= 16 && EqualsIgnoringCase(key.substr(0, 9), u"CUE_TRACK") &&
         EqualsIgnoringCase(key.substr(11, 5), u"_ISRC");
}

void TmoxID3v23USERTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingLangTag::LoadData(body);
  // The base reads the encoding and language bytes; the rest of the body is the text, in that
  // encoding.
  text_ = ReadTextField(body, encoding_, -1);
}

namespace {

// The value as a decimal integer; -1 when it is not one.
int IntegerOrMinusOne(std::u16string_view text) {
  // A single leading sign is skipped. At most nine digits are allowed, so the value stays within
  // int: "+14" gives 14, while "", "-" and "1234567890" give -1.
  size_t i = (!text.empty() && (text[0] == u'-' || text[0] == u'+')) ? 1 : 0;
  if (i == text.size() || text.size() - i > 9) return -1;
  int value = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < u'0' || text[k] > u'9') return -1;
    value = value * 10 + (text[k] - u'0');
  }
  // text is not empty here because of the check above. A "-1" value also yields -1, the same as a
  // non-number.
  return text[0] == u'-' ? -value : value;
}

}  // namespace

std::u16string TmoxID3v23TXXXExVideoKindTag::GetValueText() const {
  // Any value not named below, including non-numbers, gives "Unknown " followed by the raw text.
  switch (IntegerOrMinusOne(value_)) {
    case 1: return u"Normal";
    case 2: return u"Audiobook";
    case 5: return u"Whacked bookmark";
    case 6: return u"Music video";
    case 9: return u"Short video";
    case 10: return u"TV show";
    case 11: return u"Booklet";
    case 14: return u"Rington";
    default: return u"Unknown " + value_;
  }
}
