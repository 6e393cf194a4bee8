/*
 * Implements the sizing and buffer management shared by the bitmap classes, plus copying,
 * clearing, masking and drawing. Resize checks the size, releases the old buffer, rebuilds the
 * interior flags, then calls the concrete class's AllocateBitmap and Resized; on a failure it
 * falls back to an empty bitmap. The byte, word and integer grayscale classes keep a row-pointer
 * table rebuilt by BuildRows in Resized; the other classes compute addresses from the width.
 * TColorBitmap keeps its pixels in a TPixelBitmap and fades them by mask two bytes at a time.
 */
#include "core/CoreBitmaps.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace varnix {

namespace {

std::string SizeText(int32_t AWidth, int32_t AHeight) {
  return std::to_string(AWidth) + " x " + std::to_string(AHeight);
}

// An uninitialised heap block; EOutOfMemory when the heap refuses it.
template <class T>
T* AllocateBuffer(int64_t Bytes) {
  // CheckSize has already limited the byte count to what ptrdiff_t can hold, and callers allocate
  // only when both sides are positive.
  void* P = std::malloc(static_cast<size_t>(Bytes));
  if (!P) throw EOutOfMemory();
  return static_cast<T*>(P);
}

template <class T>
void FreeBuffer(T*& Bits) {
  std::free(Bits);
  Bits = nullptr;
}

// Rows[Y] = Bits + Y x RowSize bytes.
template <class P>
void BuildRows(std::vector<P>& Rows, P Bits, int32_t Height, int32_t RowSize) {
  // Every entry starts null, so a bitmap without a buffer gets a table of null rows; height 0
  // gives an empty table.
  GuardAllocation([&] { Rows.assign(static_cast<size_t>(Height), nullptr); });
  if (!Bits) return;
  uint8_t* Row = reinterpret_cast<uint8_t*>(Bits);
  // Row advances in bytes: with RowSize 8, row 2 starts 16 bytes after Bits.
  for (int32_t Y = 0; Y < Height; ++Y, Row += RowSize) Rows[Y] = reinterpret_cast<P>(Row);
}

}  // namespace

// ---- TAbstractBitmap -----------------------------------------------------------------------

void TAbstractBitmap::CheckSize(int32_t AWidth, int32_t AHeight) const {
  if (AWidth < 0 || AHeight < 0) throw EBitmapError("Invalid bitmap size " + SizeText(AWidth, AHeight));
  // The row length is a 32-bit quantity, and the whole buffer must be addressable.
  const int64_t RowSize = (static_cast<int64_t>(AWidth) * FPixelSize + FRowAlignment - 1) &
                          ~static_cast<int64_t>(FRowAlignment - 1);
  // For a TColorBitmap (4 bytes, alignment 16) of width 10: 40 + 15 = 55, rounded down to a
  // multiple of 16 gives 48. The buffer test divides instead of multiplying, so the test itself
  // cannot overflow.
  if (RowSize > std::numeric_limits<int32_t>::max() ||
      (AHeight > 0 && RowSize > std::numeric_limits<ptrdiff_t>::max() / AHeight))
    throw EBitmapError("Bitmap size " + SizeText(AWidth, AHeight) + " is too large");
}

void TAbstractBitmap::Resize(int32_t AWidth, int32_t AHeight) {
  // Returns before any check, so the pixel content survives and Resized is not called.
  if (AWidth == FWidth && AHeight == FHeight) return;
  // Throws before anything is changed, so an invalid size leaves the bitmap as it was.
  CheckSize(AWidth, AHeight);
  // Only a bitmap with both sides positive owns a buffer to release.
  if (FWidth > 0 && FHeight > 0) ReleaseBitmap();
  FWidth = AWidth;
  FHeight = AHeight;
  bool Allocated = false;
  try {
    GuardAllocation([&] {
      FInnerColumns.assign(static_cast<size_t>(AWidth), 0);
      FInnerRows.assign(static_cast<size_t>(AHeight), 0);
    });
    // Width 5 gives flags 0,1,1,1,0; widths 1 and 2 have no interior column, so every pixel takes
    // the border branch of the neighbour functions.
    for (int32_t X = 1; X < AWidth - 1; ++X) FInnerColumns[X] = 1;
    for (int32_t Y = 1; Y < AHeight - 1; ++Y) FInnerRows[Y] = 1;
    // A zero side keeps the new size without a buffer, but Resized still runs so the derived
    // tables match.
    if (FWidth > 0 && FHeight > 0) {
      AllocateBitmap();
      Allocated = true;
    }
    Resized();
  } catch (...) {
    // Leave a consistent empty bitmap rather than a size without a buffer.
    if (Allocated) ReleaseBitmap();
    FWidth = 0;
    FHeight = 0;
    FInnerColumns.clear();
    FInnerRows.clear();
    // Resized runs again so the row tables describe the empty bitmap instead of the released
    // buffer.
    Resized();
    throw;
  }
}

// ---- TGrayscaleBitmap ----------------------------------------------------------------------

TGrayscaleBitmap::~TGrayscaleBitmap() { ReleaseBitmap(); }

void TGrayscaleBitmap::AllocateBitmap() {
  // Computed here as well because AllocateBitmap runs before Resized; width 5 gives 5 + 3 = 8,
  // rounded to 8.
  FRowSize = CalculateRowSize(Width());
  FBits = AllocateBuffer<TGrayscalePixel>(static_cast<int64_t>(FRowSize) * Height());
}

void TGrayscaleBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

void TGrayscaleBitmap::Resized() {
  // Recomputed even without a buffer, so RowSize follows Width when the height is zero.
  FRowSize = CalculateRowSize(Width());
  BuildRows(FRows, FBits, Height(), FRowSize);
}

void TGrayscaleBitmap::Clear() {
  // Clears the whole buffer, row padding included.
  if (FBits) std::memset(FBits, 0, static_cast<size_t>(FRowSize) * Height());
}

void TGrayscaleBitmap::Assign(const TGrayscaleBitmap* Source) {
  if (Source == this) return;
  // When the sizes already match, Resize keeps the old content and the copy replaces it; equal
  // widths mean equal row sizes, so one block copy lines up row for row.
  Resize(Source->Width(), Source->Height());
  if (FBits && Source->FBits) std::memcpy(FBits, Source->FBits, static_cast<size_t>(FRowSize) * Height());
}

void TGrayscaleBitmap::FillRect(const TRect& Rect, uint8_t Value) {
  const TRect R = IntersectRect(Rect, TRect{0, 0, Width(), Height()});
  if (R.IsEmpty()) return;
  // Works through FRows per row, so the padding bytes at row ends are never written.
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) std::memset(FRows[Y] + R.Left, Value, static_cast<size_t>(R.Width()));
}

// ---- TFloatGrayscaleBitmap -----------------------------------------------------------------

TFloatGrayscaleBitmap::~TFloatGrayscaleBitmap() { ReleaseBitmap(); }

void TFloatGrayscaleBitmap::AllocateBitmap() {
  // These classes use alignment 1, so rows are unpadded and RowSize() is pixel size times width.
  FBits = AllocateBuffer<TFloatGrayscalePixel>(static_cast<int64_t>(RowSize()) * Height());
}

void TFloatGrayscaleBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

void TFloatGrayscaleBitmap::Clear() {
  if (FBits) std::memset(FBits, 0, static_cast<size_t>(RowSize()) * Height());
}

// ---- TWordGrayscaleBitmap ------------------------------------------------------------------

TWordGrayscaleBitmap::~TWordGrayscaleBitmap() { ReleaseBitmap(); }

void TWordGrayscaleBitmap::AllocateBitmap() {
  FBits = AllocateBuffer<TWordGrayscalePixel>(static_cast<int64_t>(RowSize()) * Height());
}

void TWordGrayscaleBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

// This class keeps no stored row size, so the table is built from RowSize().
void TWordGrayscaleBitmap::Resized() { BuildRows(FRows, FBits, Height(), RowSize()); }

// ---- TIntegerGrayscaleBitmap ---------------------------------------------------------------

TIntegerGrayscaleBitmap::~TIntegerGrayscaleBitmap() { ReleaseBitmap(); }

void TIntegerGrayscaleBitmap::AllocateBitmap() {
  FBits = AllocateBuffer<TIntegerGrayscalePixel>(static_cast<int64_t>(RowSize()) * Height());
}

void TIntegerGrayscaleBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

void TIntegerGrayscaleBitmap::Resized() { BuildRows(FRows, FBits, Height(), RowSize()); }

// ---- TColorBitmap --------------------------------------------------------------------------

TColorBitmap::~TColorBitmap() { ReleaseBitmap(); }

void TColorBitmap::AllocateBitmap() {
  // TOwned holds the store until setup is complete, so an exception from any setup call frees it;
  // FBitmap takes it only at the end.
  TOwned<TPixelBitmap> NewBitmap(GuardAllocation([] { return new TPixelBitmap; }));
  NewBitmap->SetPixelFormat(pf32bit);
  NewBitmap->SetAlphaFormat(afPremultiplied);
  NewBitmap->SetSize(Width(), Height());
  // The row length comes from the store, not from CalculateRowSize, so Address follows the store's
  // own layout.
  FRowSize = NewBitmap->RowBytes();
  FBits = reinterpret_cast<PColorPixel>(NewBitmap->ScanLine(0));
  FBitmap = std::move(NewBitmap);
}

void TColorBitmap::ReleaseBitmap() {
  // Freeing the store frees the pixels; FBits points into it and is cleared with it.
  FBitmap.reset();
  FBits = nullptr;
  FRowSize = 0;
}

void TColorBitmap::Assign(const TColorBitmap* Source) {
  if (Source == this) return;
  Resize(Source->Width(), Source->Height());
  if (FBits && Source->FBits) std::memcpy(FBits, Source->FBits, static_cast<size_t>(FRowSize) * Height());
}

namespace {

// Fades one premultiplied pixel by A = m + (m >> 7): every byte c becomes (c * A) >> 8. The two
// halves hold bytes 0 and 2 and bytes 1 and 3 in 16-bit lanes; a lane's product is at most
// 255 * 256 < 2^16, so no lane carries into the next and every byte is exact.
inline uint32_t FadePixel(uint32_t P, uint32_t A) {
  const uint32_t Even = (((P & 0x00FF00FFu) * A) >> 8) & 0x00FF00FFu;
  // Bytes 1 and 3 are shifted down into the lanes, multiplied, and the mask keeps the high byte of
  // each 16-bit product, which is already the >> 8 result back in its own byte position.
  const uint32_t Odd = (((P >> 8) & 0x00FF00FFu) * A) & 0xFF00FF00u;
  return Even | Odd;
}

}  // namespace

void TColorBitmap::Mask(const TGrayscaleBitmap* AMask) {
  // Only the overlap of the two bitmaps is faded; pixels outside the mask keep their value.
  const int32_t H = Height() < AMask->Height() ? Height() : AMask->Height();
  const int32_t W = Width() < AMask->Width() ? Width() : AMask->Width();
  for (int32_t Y = 0; Y < H; ++Y) {
    uint32_t* C = reinterpret_cast<uint32_t*>(Address(0, Y));
    const uint8_t* M = AMask->Address(0, Y);
    // Mask 128 gives A = 129, so byte 200 becomes 200 × 129 >> 8 = 100.
    for (int32_t X = 0; X < W; ++X) C[X] = FadePixel(C[X], M[X] + (M[X] >> 7));  // 255 -> 256 keeps the pixel
  }
}

void TColorBitmap::AssignMasked(const TColorBitmap* Source, const TGrayscaleBitmap* AMask) {
  // Fading in place gives the same bytes as copying the bitmap onto itself and then fading.
  if (Source == this) {
    Mask(AMask);
    return;
  }
  Resize(Source->Width(), Source->Height());
  MaskArea(Source, AMask, Rect(0, 0, Width(), Height()));
}

void TColorBitmap::MaskArea(const TColorBitmap* Source, const TGrayscaleBitmap* AMask, const TRect& Area) {
  const TRect R = IntersectRect(Area, Rect(0, 0, Width(), Height()));
  if (R.IsEmpty()) return;
  // The part of R under the mask is faded; the rest is copied.
  const TRect Masked = IntersectRect(R, Rect(0, 0, AMask->Width(), AMask->Height()));
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    const uint32_t* S = reinterpret_cast<const uint32_t*>(Source->Address(0, Y));
    uint32_t* T = reinterpret_cast<uint32_t*>(Address(0, Y));
    int32_t X = R.Left;
    if (Y >= Masked.Top && Y < Masked.Bottom) {
      const uint8_t* M = AMask->Address(0, Y);
      // The loop leaves X at the first pixel past the masked columns, where the plain copy below
      // continues.
      for (; X < Masked.Right; ++X) T[X] = FadePixel(S[X], M[X] + (M[X] >> 7));
    }
    // Four bytes per pixel; the rest of the row is copied unchanged from Source.
    if (X < R.Right) std::memcpy(T + X, S + X, 4 * static_cast<size_t>(R.Right - X));
  }
}

// ---- THSLColorBitmap, TFloatColorBitmap ----------------------------------------------------

THSLColorBitmap::~THSLColorBitmap() { ReleaseBitmap(); }

void THSLColorBitmap::AllocateBitmap() {
  FBits = AllocateBuffer<THSLColorPixel>(static_cast<int64_t>(RowSize()) * Height());
}

void THSLColorBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

TFloatColorBitmap::~TFloatColorBitmap() { ReleaseBitmap(); }

void TFloatColorBitmap::AllocateBitmap() {
  FBits = AllocateBuffer<TFloatColorPixel>(static_cast<int64_t>(RowSize()) * Height());
}

void TFloatColorBitmap::ReleaseBitmap() { FreeBuffer(FBits); }

// ---- Drawing ---------------------------------------------------------------------------------

void TColorBitmap::Draw(HDC DC) const { Draw(DC, Rect(0, 0, Width(), Height()), 0, 0); }

void TColorBitmap::Draw(HDC DC, const TRect& R, int32_t X, int32_t Y) const {
  // Unscaled: the source rectangle starts at (X, Y) and has Rect's size, and Rect is the
  // destination.
  Draw(DC, Bounds(X, Y, R.Width(), R.Height()), R, bsNoInterpolation);
}

void TColorBitmap::Draw(HDC DC, const TRect& SourceRect, const TRect& DestRect, TBitmapStretchMode) const {
  // An empty bitmap has no store to draw.
  if (!FBitmap) return;
  FBitmap->Draw(DC, SourceRect, DestRect);
  // Later changes made through Bits must be seen by the next drawing.
  FBitmap->Dormant();
}

void TGrayscaleBitmap::Draw(HDC DC, const TRect& SourceRect, const TRect& DestRect) const {
  if (!DC || Width() == 0 || Height() == 0 || SourceRect.IsEmpty() || DestRect.IsEmpty()) return;
  // Scaling maps DestRect onto SourceRect as a whole; the gray image is converted into a colour
  // bitmap of SourceRect's size, with pixels outside this bitmap left transparent.
  TPixelBitmap Gray;
  // Gray has SourceRect's size, so source row Y lands on Gray row Y - SourceRect.Top.
  Gray.SetSize(SourceRect.Width(), SourceRect.Height());
  const TRect Inside = IntersectRect(SourceRect, Rect(0, 0, Width(), Height()));
  for (int32_t Y = Inside.Top; Y < Inside.Bottom; ++Y) {
    // With SourceRect starting at X = -2, Inside.Left is 0, so writing begins 2 pixels, 8 bytes,
    // into each Gray row.
    uint8_t* D = Gray.ScanLine(Y - SourceRect.Top) + 4 * static_cast<ptrdiff_t>(Inside.Left - SourceRect.Left);
    const uint8_t* S = FRows[Y];
    for (int32_t X = Inside.Left; X < Inside.Right; ++X, D += 4) {
      D[0] = D[1] = D[2] = S[X];
      // Full alpha makes each copied pixel opaque.
      D[3] = 255;
    }
  }
  // The whole converted image is scaled into DestRect.
  Gray.Draw(DC, Rect(0, 0, SourceRect.Width(), SourceRect.Height()), DestRect);
}

}  // namespace varnix
