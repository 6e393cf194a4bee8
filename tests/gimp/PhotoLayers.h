// Layers made from the sample photo for the varnix-gimp tests.
#pragma once

#include <cstdint>

#include "imageio/ImageFiles.h"

namespace varnix::testing {

// An 8-bit RGBA image of Photo's size whose pixel (X, Y) has the colour of Photo's pixel
// (X + DX, Y + DY) and the alpha Alpha(X, Y); transparent black where that pixel lies outside
// Photo. REQUIRES: Photo is 8-bit RGB or RGBA.
template <class TAlpha>
TImage PhotoLayer(const TImage& Photo, int32_t DX, int32_t DY, TAlpha Alpha) {
  TImage Layer;
  Layer.Allocate(Photo.Width(), Photo.Height(), icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < Photo.Height(); ++Y)
    for (int32_t X = 0; X < Photo.Width(); ++X) {
      const int32_t SX = X + DX, SY = Y + DY;
      if (SX < 0 || SY < 0 || SX >= Photo.Width() || SY >= Photo.Height()) continue;
      for (int32_t C = 0; C < 3; ++C) Layer.Row(Y)[X * 4 + C] = Photo.Row(SY)[SX * Photo.Channels() + C];
      Layer.Row(Y)[X * 4 + 3] = static_cast<uint8_t>(Alpha(X, Y));
    }
  return Layer;
}

// The photo with its left 100 columns half transparent (alpha 128), the rest opaque.
inline TImage BandedPhoto(const TImage& Photo) {
  return PhotoLayer(Photo, 0, 0, [](int32_t X, int32_t) { return X < 100 ? 128 : 255; });
}

}  // namespace varnix::testing
