// The sample files as the engine's bitmaps, for the tests that link the image core.
#pragma once

#include "core/CoreBitmaps.h"
#include "support/Samples.h"

namespace varnix::testing {

// The photo as a premultiplied colour bitmap: colour × alpha div 255, as documents are read.
inline TOwned<TColorBitmap> LoadSampleBitmap(const std::string& FileName) {
  const TSamplePhoto Photo = LoadPngPhoto(FileName);
  TOwned<TColorBitmap> B(NewObject<TColorBitmap>());
  B->Resize(Photo.Width, Photo.Height);
  for (int32_t Y = 0; Y < Photo.Height; ++Y)
    for (int32_t X = 0; X < Photo.Width; ++X) {
      const uint8_t* P = &Photo.Rgba[(static_cast<size_t>(Y) * Photo.Width + X) * 4];
      B->SetPixel(X, Y, TColorPixel{static_cast<uint8_t>(P[0] * P[3] / 255), static_cast<uint8_t>(P[1] * P[3] / 255),
                                    static_cast<uint8_t>(P[2] * P[3] / 255), P[3]});
    }
  return B;
}

inline void WriteGrayPng(const std::string& FileName, const TGrayscaleBitmap& Bitmap) {
  WriteGrayPng(FileName, Bitmap.Width(), Bitmap.Height(), Bitmap.Bits(), Bitmap.RowSize());
}

}  // namespace varnix::testing
