#include "app/scan/LorvaneOtherTags.h"

#include "id3/moxID3.h"
#include "mediainfo/moxError.h"

std::vector<TOtherTag> ReadOtherTags(TmoxStream& stream) {
  std::vector<TmoxID3Location> locations = LocateOtherID3Tags(stream);
  StreamPositionGuard guard(stream);
  std::vector<TOtherTag> tags;
  for (TmoxID3Location& location : locations) {
    TOtherTag& tag = tags.emplace_back();
    tag.Where = DescribeID3Location(location);
    tag.Bytes.resize(static_cast<size_t>(location.Size));
    stream.Seek(location.Offset);
    // A file cut short since the search keeps what it still holds.
    tag.Bytes.resize(stream.Read(tag.Bytes.data(), tag.Bytes.size()));
    tag.Location = std::move(location);
  }
  return tags;
}

TOtherTagReport ReportOtherTag(const TOtherTag& tag) {
  TOtherTagReport report;
  try {
    TmoxMemoryStream bytes(tag.Bytes.data(), tag.Bytes.size());
    TmoxID3 id3;
    id3.LoadFromStream(bytes);
    report.Report = id3.GetUnknownReportItems();
  } catch (const EmoxError& e) {
    report.LoadError = e.Message();
  }
  return report;
}
