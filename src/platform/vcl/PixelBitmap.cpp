/*
 * Allocates the 16-byte aligned pixel buffer, hands out device contexts over it, copies bitmaps,
 * and draws one bitmap into another. SetSize is the only place the buffer is made. Draw passes the
 * target's own clip to DrawScaledPixels, which samples the nearest source pixel for each target
 * pixel and either copies it or mixes it in with BlendPixelOver.
 */
#include "platform/vcl/PixelBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace varnix {

TPixelBitmap::~TPixelBitmap() { Release(); }

void TPixelBitmap::Release() {
  std::free(FBits);
  FBits = nullptr;
}

void TPixelBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(AWidth) + " x " + std::to_string(AHeight));
  // Rows are rounded up to 16 bytes. Example: width 10 gives 40 bytes, padded to 48. Every buffer
  // size is therefore a multiple of 16, as aligned_alloc needs.
  const int64_t RowBytes = (4 * static_cast<int64_t>(AWidth) + 15) / 16 * 16;
  // Both limits are checked before allocating, so the row size fits FRowBytes and the total cannot
  // overflow.
  if (RowBytes > std::numeric_limits<int32_t>::max() ||
      (AHeight > 0 && RowBytes > std::numeric_limits<int64_t>::max() / AHeight))
    throw EInvalidGraphic("Bitmap too large: " + std::to_string(AWidth) + " x " + std::to_string(AHeight));
  const int64_t Total = RowBytes * AHeight;
  uint8_t* Bits = nullptr;
  // A zero width or height gives no buffer at all.
  if (Total > 0) {
    Bits = static_cast<uint8_t*>(std::aligned_alloc(16, static_cast<size_t>(Total)));
    if (!Bits) throw EOutOfMemory();
    std::memset(Bits, 0, static_cast<size_t>(Total));
  }
  // The old buffer is released only once the new one exists, so either exception above leaves the
  // bitmap unchanged.
  Release();
  FBits = Bits;
  FWidth = AWidth;
  FHeight = AHeight;
  FRowBytes = static_cast<int32_t>(RowBytes);
  FContext.Clip = Rect(0, 0, FWidth, FHeight);
}

// Always returns the same object, resetting origin and clip to the whole bitmap, so changes a
// previous user made to it are discarded.
HDC TPixelBitmap::DeviceContext() {
  FContext.Bitmap = this;
  FContext.Origin = {0, 0};
  FContext.Clip = Rect(0, 0, FWidth, FHeight);
  return &FContext;
}

void TPixelBitmap::Assign(const TPixelBitmap& Source) {
  // The self check is needed because SetSize would zero this bitmap's pixels before they were
  // copied.
  if (&Source == this) return;
  SetSize(Source.FWidth, Source.FHeight);
  // Equal sizes give equal row padding, so the whole padded buffer is copied in one go.
  if (FBits && Source.FBits) std::memcpy(FBits, Source.FBits, static_cast<size_t>(FRowBytes) * FHeight);
  FPixelFormat = Source.FPixelFormat;
  FAlphaFormat = Source.FAlphaFormat;
}

namespace {
// Divides by 255 with rounding. Example: 200 × 127 = 25400, and (25400 + 127) / 255 = 100.
inline uint8_t Div255(uint32_t V) { return static_cast<uint8_t>((V + 127) / 255); }
}  // namespace

void BlendPixelOver(uint8_t* D, uint32_t S) {
  const uint32_t A = S >> 24;
  // An opaque source replaces the destination outright; a source with all four bytes zero leaves
  // it untouched.
  if (A == 255) {
    std::memcpy(D, &S, 4);
    return;
  }
  if (A == 0 && (S & 0xFFFFFF) == 0) return;
  // Premultiplied source-over: each byte becomes source + destination × (255 − A) / 255, capped at
  // 255. Example: source red 128, alpha 128, over red 200 gives 128 + 100 = 228.
  const uint32_t Inv = 255 - A;
  D[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (S & 0xFF) + Div255(D[0] * Inv)));
  D[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((S >> 8) & 0xFF) + Div255(D[1] * Inv)));
  D[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((S >> 16) & 0xFF) + Div255(D[2] * Inv)));
  D[3] = static_cast<uint8_t>(std::min<uint32_t>(255, A + Div255(D[3] * Inv)));
}

TRect DeviceClip(HDC DC) {
  // Without a context or bitmap the result is empty, and so nothing gets drawn.
  if (!DC || !DC->Bitmap) return TRect{};
  return IntersectRect(DC->Clip, Rect(0, 0, DC->Bitmap->Width(), DC->Bitmap->Height()));
}

void DrawScaledPixels(const TPixelBitmap& Src, TRect SourceRect, HDC DC, const TRect& Dest, const TRect& Clip,
                      bool Blend) {
  // The source rectangle is cut to the source bitmap first, so sampling never reads outside it.
  SourceRect = IntersectRect(SourceRect, Rect(0, 0, Src.Width(), Src.Height()));
  if (SourceRect.IsEmpty() || Dest.IsEmpty() || !DC || !DC->Bitmap) return;
  TRect DevDest = Dest;
  // Dest is in logical coordinates; adding the origin moves it to device coordinates so it can be
  // cut by Clip.
  DevDest.Left += DC->Origin.X;
  DevDest.Right += DC->Origin.X;
  DevDest.Top += DC->Origin.Y;
  DevDest.Bottom += DC->Origin.Y;
  const TRect Visible = IntersectRect(DevDest, Clip);
  if (Visible.IsEmpty()) return;
  const int64_t SW = SourceRect.Width(), SH = SourceRect.Height();
  const int64_t DW = DevDest.Width(), DH = DevDest.Height();
  TPixelBitmap* Target = DC->Bitmap;
  // Each target pixel takes the source pixel under its centre.
  std::vector<int32_t> Columns(static_cast<size_t>(Visible.Width()));
  // Each column is computed once for all rows. A 64-bit product keeps large sizes from
  // overflowing. Example: 4 source columns spread over 8 gives offsets 0,0,1,1,2,2,3,3 (d = 3
  // gives 7 × 4 / 16 = 1).
  for (int32_t X = Visible.Left; X < Visible.Right; ++X)
    Columns[static_cast<size_t>(X - Visible.Left)] =
        SourceRect.Left + static_cast<int32_t>((2 * (X - DevDest.Left) + 1) * SW / (2 * DW));
  for (int32_t Y = Visible.Top; Y < Visible.Bottom; ++Y) {
    const int32_t SY = SourceRect.Top + static_cast<int32_t>((2 * (Y - DevDest.Top) + 1) * SH / (2 * DH));
    const uint8_t* SRow = Src.ScanLine(SY);
    uint8_t* DRow = Target->ScanLine(Y);
    // At equal widths the columns are consecutive, so a plain copy can move the whole visible span
    // of a row at once.
    if (!Blend && SW == DW) {
      std::memcpy(DRow + 4 * Visible.Left, SRow + 4 * Columns[0], 4 * static_cast<size_t>(Visible.Width()));
      continue;
    }
    for (int32_t X = Visible.Left; X < Visible.Right; ++X) {
      uint32_t S;
      std::memcpy(&S, SRow + 4 * Columns[static_cast<size_t>(X - Visible.Left)], 4);
      if (Blend)
        BlendPixelOver(DRow + 4 * X, S);
      else
        std::memcpy(DRow + 4 * X, &S, 4);
    }
  }
}

void TPixelBitmap::Draw(HDC DC, const TRect& SourceRect, const TRect& Dest) const {
  // Blends, cut to the part of the context's clip that lies inside its bitmap.
  DrawScaledPixels(*this, SourceRect, DC, Dest, DeviceClip(DC), true);
}

}  // namespace varnix
