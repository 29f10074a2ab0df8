// Prints the tag version and the unknown-frame report of each file.
#include <cstdio>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    TmoxID3 tag;
    tag.LoadFromFile(argv[i]);
    const std::u16string version = tag.Header() ? tag.Header()->GetValueText() : u"no ID3v2 tag";
    std::printf("%s: %s [%s]\n", argv[i], TextToUtf8(version).c_str(), TextToUtf8(tag.GetUnknownReport()).c_str());
  }
}
