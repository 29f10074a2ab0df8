#pragma once
#include <cstdint>
#include <string>

#include "mediainfo/moxStream.h"

// What the image probe found: pixel size, colour and alpha bits per pixel and the format.
struct TmoxImageDim {
  int32_t Width = 0;
  int32_t Height = 0;
  // Colour bits per pixel as the format states them (alpha excluded for PNG).
  int32_t BitsPerPixel = 0;
  // Alpha bits per pixel; set only for PNG images with an alpha channel.
  int32_t AlphaBits = 0;
  // "bmp", "gif", "jpg", "png" or "jp2"; empty when no format was recognised.
  std::u16string Format;
};

// Recognises a BMP, GIF, JPEG, PNG or JPEG 2000 image at the stream's position and fills `Dim`
// from its header alone. Never fails: unrecognised data leaves `Dim` clear, a cut or malformed
// header leaves what was found before it. The stream's position is restored.
void GetImageDim(TmoxStream& Data, TmoxImageDim& Dim);
