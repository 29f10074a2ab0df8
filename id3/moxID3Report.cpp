#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Container.h"
#include "id3/moxID3Frame.h"
#include "id3/moxID3Header.h"
#include "id3/moxID3PrivateFrames.h"
#include "id3/moxID3TextFrames.h"
#include "mediainfo/moxText.h"

std::u16string TmoxID3::GetUnknownReport() const {
  std::u16string report;
  if (Count() > 0 && GetItem(0)->Is(TmoxID3v22HeaderClass) &&
      static_cast<const TmoxID3v22Header*>(GetItem(0))->GetFlag(kTagFooter))
    CommaJoin(report, u"FooterPresent");
  if (parseError_) CommaJoin(report, u"Error");
  for (int i = 0; i < Count(); ++i) {
    const TmoxMediaInfoItem* child = GetItem(i);
    if (child->Is(TmoxID3v23CustomTagClass)) {
      const auto* frame = static_cast<const TmoxID3v23CustomTag*>(child);
      const std::u16string id = AsciiToText(frame->GetID());
      if (frame->GetFlag(kFrameEncryption)) CommaJoin(report, id + u": Encryption");
      if (frame->GetFlag(kFrameCompression)) CommaJoin(report, id + u": Compression");
      if (frame->GetFlag(kFrameGrouping)) CommaJoin(report, id + u": Grouping");
    }
    if (child->IsExactly(TmoxID3v22TagClass) || child->IsExactly(TmoxID3v23TagClass) ||
        child->IsExactly(TmoxID3v23CustomEncodingTextTagClass)) {
      CommaJoin(report, child->GetName());
    } else if (child->IsExactly(TmoxID3v22COMTagClass)) {
      if (!static_cast<const TmoxID3v22COMTag*>(child)->Description().empty())
        CommaJoin(report, u"COM:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23COMMTagClass)) {
      if (!static_cast<const TmoxID3v23COMMTag*>(child)->Description().empty())
        CommaJoin(report, u"COMM:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23TXXXTagClass)) {
      CommaJoin(report, u"TXXX:" + child->GetName());
    } else if (child->IsExactly(TmoxID3v23PRIVTagClass)) {
      CommaJoin(report, u"PRIV:" + child->GetName());
    }
  }
  return report;
}
