/*
 * Copies an extra ID3v2 tag out of a file into its own buffer, then parses that copy alone for its
 * unknown-frame report, turning a load failure into a message instead of a throw.
 */
#include "app/scan/LorvaneOtherTags.h"

#include "id3/moxID3.h"
#include "mediainfo/moxError.h"

TOtherTag ReadOtherTag(TmoxStream& stream, TmoxID3Location location) {
  StreamPositionGuard guard(stream);
  TOtherTag tag;
  tag.Where = DescribeID3Location(location);
  tag.Bytes.resize(static_cast<size_t>(location.Size));
  stream.Seek(location.Offset);
  // A file cut short since the search keeps what it still holds.
  tag.Bytes.resize(stream.Read(tag.Bytes.data(), tag.Bytes.size()));
  tag.Location = std::move(location);
  return tag;
}

TOtherTagReport ReportOtherTag(const TOtherTag& tag) {
  TOtherTagReport report;
  try {
    // Parsing from the copied bytes leaves the file's stream untouched, and a tag read short still
    // loads as far as it goes.
    TmoxMemoryStream bytes(tag.Bytes.data(), tag.Bytes.size());
    TmoxID3 id3;
    id3.LoadFromStream(bytes);
    report.Report = id3.GetUnknownReportItems();
  } catch (const EmoxError& e) {
    report.LoadError = e.Message();
  }
  return report;
}
