// The pixel store of the UI library's bitmaps: a 32-bit image in memory and the drawing of one
// image into another. It needs no text, font or window library, so the image foundation (whose
// document bitmap keeps its pixels here) and the command-line tool link it without them; the
// canvas, fonts and windows build on it in Graphics.h.
//
// Pixels are four bytes in the order R, G, B, A, colour premultiplied by alpha; rows run top-down,
// each padded to a multiple of 16 bytes; the buffer is 16-byte aligned and zero-filled whenever
// the size changes.
#pragma once

#include <cstdint>

#include "common/Objects.h"
#include "common/Types.h"

namespace varnix {

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

VARNIX_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

class TPixelBitmap;

// A drawing target: a bitmap, the device position of the logical origin, and the device
// rectangle outside which nothing is drawn. A canvas bound to a control gets the control's
// position inside its window and the visible part of the control.
struct TDeviceContext {
  TPixelBitmap* Bitmap = nullptr;
  TPoint Origin;
  TRect Clip;
};
using HDC = TDeviceContext*;

// Holds a 32-bit image. Empty state: 0 x 0 without a buffer. Copying is not allowed (use Assign).
class TPixelBitmap : public TObject {
 public:
  TPixelBitmap() = default;
  ~TPixelBitmap() override;
  TPixelBitmap(const TPixelBitmap&) = delete;
  TPixelBitmap& operator=(const TPixelBitmap&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetWidth(int32_t Value) { SetSize(Value, FHeight); }
  void SetHeight(int32_t Value) { SetSize(FWidth, Value); }
  // Reallocates the pixels for the new size, all zero. Raises EInvalidGraphic for a negative size
  // or one whose buffer cannot be addressed, EOutOfMemory when the allocation fails; the bitmap
  // keeps its old size and pixels in both cases.
  void SetSize(int32_t AWidth, int32_t AHeight);

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat Value) { FPixelFormat = Value; }
  TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
  void SetAlphaFormat(TAlphaFormat Value) { FAlphaFormat = Value; }

  // The first byte of row Row (0 = top). REQUIRES: 0 <= Row < Height.
  uint8_t* ScanLine(int32_t Row) const { return FBits + static_cast<intptr_t>(Row) * FRowBytes; }
  // Distance in bytes between two rows: (4 × Width + 15) rounded down to a multiple of 16.
  int32_t RowBytes() const { return FRowBytes; }

  // Releases any cached platform image made from the pixels, so the next drawing sees changes
  // made through ScanLine. Drawing here always reads the pixels themselves, so nothing is cached.
  void Dormant() {}

  // A device context covering the whole bitmap (valid until the next SetSize or the bitmap's end).
  HDC DeviceContext();

  // Draws SourceRect of this bitmap scaled into Dest of the device context (nearest pixel),
  // blended with premultiplied alpha over the target, clipped to the context's clip rectangle.
  void Draw(HDC DC, const TRect& SourceRect, const TRect& Dest) const;

  // Copies size, pixels and formats of Source.
  void Assign(const TPixelBitmap& Source);

  // The pixel at (X, Y) as (A << 24) | (B << 16) | (G << 8) | R; REQUIRES: inside the bitmap.
  uint32_t RawPixel(int32_t X, int32_t Y) const {
    const uint8_t* P = ScanLine(Y) + 4 * X;
    return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<uint32_t>(P[3]) << 24);
  }

 private:
  void Release();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FRowBytes = 0;
  uint8_t* FBits = nullptr;
  TPixelFormat FPixelFormat = pf32bit;
  TAlphaFormat FAlphaFormat = afPremultiplied;
  TDeviceContext FContext;
};

// The part of the device context's clip rectangle that lies inside its bitmap (device
// coordinates); empty without a bitmap.
TRect DeviceClip(HDC DC);

// Draws SourceRect of Source into Dest (logical coordinates of DC), nearest pixel, limited to Clip
// (device coordinates). Blend: premultiplied source-over; otherwise the pixels are copied.
void DrawScaledPixels(const TPixelBitmap& Source, TRect SourceRect, HDC DC, const TRect& Dest, const TRect& Clip,
                      bool Blend);

// Source over destination for one premultiplied pixel (S as RawPixel gives it).
void BlendPixelOver(uint8_t* D, uint32_t S);

}  // namespace varnix
