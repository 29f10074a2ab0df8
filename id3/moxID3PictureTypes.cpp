/*
 * Maps a picture type byte to its display name by indexing a 21-entry table, and past the table's
 * end builds a numbered name instead.
 */
#include <array>
#include <string>
#include <string_view>

#include "id3/moxID3PictureFrames.h"
#include "mediainfo/moxText.h"

namespace {

constexpr std::array<std::u16string_view, 21> kPictureTypeNames{
    u"Other",
    u"File icon",
    u"Other file icon",
    u"Front cover",
    u"Back cover",
    u"Leaflet page",
    u"Media",
    u"Lead artist",
    u"Artist",
    u"Conductor",
    u"Band/orchestra",
    u"Composer",
    u"Lyricist/text writer",
    u"Recording Location",
    u"During recording",
    u"During performance",
    u"Movie/video screen capture",
    u"Bright coloured fish",
    u"Illustration",
    u"Band/artist logotype",
    u"Publisher/studio logotype",
};

}  // namespace

std::u16string PictureTypeName(uint8_t pictureType) {
  // Byte 3 gives "Front cover"; any byte from 21 up, such as 25, gives "Picture ID 25".
  if (pictureType < kPictureTypeNames.size()) return std::u16string(kPictureTypeNames[pictureType]);
  return AsciiToText("Picture ID " + std::to_string(pictureType));
}
