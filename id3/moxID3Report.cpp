/*
 * Collects short text entries from a tag container's items about what was read but not fully
 * interpreted: a footer flag on a leading ID3v2.2 header, a parse error, encryption, compression
 * or grouping flags on ID3v2.3 frames, and frames that are exactly one of the generic or base
 * classes. GetUnknownReport joins the entries into one text.
 */
#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Container.h"
#include "id3/moxID3Frame.h"
#include "id3/moxID3Header.h"
#include "id3/moxID3PrivateFrames.h"
#include "id3/moxID3TextFrames.h"
#include "mediainfo/moxText.h"

namespace {

// Empty pieces are dropped, so the joined report never holds empty entries.
void Add(std::vector<std::u16string>& report, std::u16string piece) {
  if (!piece.empty()) report.push_back(std::move(piece));
}

}  // namespace

std::u16string JoinUnknownReport(const std::vector<std::u16string>& items) {
  std::u16string report;
  for (const std::u16string& item : items) CommaJoin(report, item);
  return report;
}

std::u16string TmoxID3::GetUnknownReport() const { return JoinUnknownReport(GetUnknownReportItems()); }

std::vector<std::u16string> TmoxID3::GetUnknownReportItems() const {
  std::vector<std::u16string> report;
  // The header is examined only when it is the first item; Is also accepts classes derived from
  // the header class.
  if (Count() > 0 && GetItem(0)->Is(TmoxID3v22HeaderClass) &&
      static_cast<const TmoxID3v22Header*>(GetItem(0))->GetFlag(kTagFooter))
    Add(report, u"FooterPresent");
  if (parseError_) Add(report, u"Error");
  for (int i = 0; i < Count(); ++i) {
    const TmoxMediaInfoItem* child = GetItem(i);
    if (child->Is(TmoxID3v23CustomTagClass)) {
      const auto* frame = static_cast<const TmoxID3v23CustomTag*>(child);
      // A single mask test skips the identifier conversion for frames that have none of the three
      // flags.
      constexpr uint16_t kReported = (1u << kFrameEncryption) | (1u << kFrameCompression) | (1u << kFrameGrouping);
      if (frame->Flags() & kReported) {
        const std::u16string id = AsciiToText(frame->GetID());
        if (frame->GetFlag(kFrameEncryption)) Add(report, id + u": Encryption");
        if (frame->GetFlag(kFrameCompression)) Add(report, id + u": Compression");
        if (frame->GetFlag(kFrameGrouping)) Add(report, id + u": Grouping");
      }
    }
    // IsExactly means frames that became a specialised subclass are not reported; only frames left
    // on these exact classes give their name.
    if (child->IsExactly(TmoxID3v22TagClass) || child->IsExactly(TmoxID3v23TagClass) ||
        child->IsExactly(TmoxID3v23CustomEncodingTextTagClass)) {
      Add(report, child->GetName());
    } else if (child->IsExactly(TmoxID3v22COMTagClass)) {
      // A comment frame with an empty description is not reported.
      if (!static_cast<const TmoxID3v22COMTag*>(child)->Description().empty()) Add(report, u"COM:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23COMMTagClass)) {
      if (!static_cast<const TmoxID3v23COMMTag*>(child)->Description().empty())
        Add(report, u"COMM:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23TXXXTagClass)) {
      Add(report, u"TXXX:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23PRIVTagClass)) {
      Add(report, u"PRIV:" + child->GetName());
    }
  }
  return report;
}
