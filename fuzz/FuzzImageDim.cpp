// Probes any bytes as an image, at the start of a stream and again further into one. The probe
// must return normally, put the stream back and find the same either way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imagedim/moxImageDim.h"
#include "mediainfo/moxStream.h"

namespace {

bool Same(const TmoxImageDim& a, const TmoxImageDim& b) {
  return a.Width == b.Width && a.Height == b.Height && a.BitsPerPixel == b.BitsPerPixel && a.AlphaBits == b.AlphaBits &&
         a.Format == b.Format;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TmoxMemoryStream atStart(data, size);
  TmoxImageDim first;
  GetImageDim(atStart, first);
  if (atStart.Position() != 0) Fail("The probe did not restore the stream position");

  constexpr size_t kOffset = 3;
  std::vector<uint8_t> shifted(kOffset, 0xEE);
  shifted.insert(shifted.end(), data, data + size);
  TmoxMemoryStream further(shifted.data(), shifted.size());
  further.Seek(kOffset);
  TmoxImageDim second;
  GetImageDim(further, second);
  if (further.Position() != static_cast<int64_t>(kOffset)) Fail("The probe did not restore the stream position");
  if (!Same(first, second)) Fail("The probe found something else further into a stream");
  return 0;
}
