// The selection display's picture: checkerboard, document (plain or faded by the mask), marching
// edges and markers, composed into the back buffer.
#include <algorithm>
#include <cstring>

#include "common/Numbers.h"
#include "ui/Display.h"
#include "ui/MarkerGlyphs.h"

namespace varnix {

namespace {

constexpr uint32_t EdgePixels[2] = {0xFF000000u, 0xFFFFFFFFu};  // Colors as opaque device pixels

// The colour of the marching edges at (X, Y) relative to the document's corner: diagonal runs of
// four black and four white pixels, shifted by the phase.
inline uint32_t EdgePixel(int64_t X, int64_t Y, int32_t Phase) {
  return EdgePixels[((X + Y + Phase) & 7) > 3 ? 1 : 0];
}

inline int32_t Mod16(int64_t V) { return static_cast<int32_t>(V & 15); }

// The source pixels that a scaled drawing of Source into Dest reads for the target pixels inside
// View: each target pixel takes the source pixel under its centre.
TRect VisibleSource(const TRect& Dest, const TRect& View, const TRect& Source) {
  const TRect V = IntersectRect(Dest, View);
  if (V.IsEmpty() || Source.IsEmpty()) return TRect{};
  auto Map = [](int32_t T, int32_t DestStart, int64_t DestSize, int32_t SourceStart, int64_t SourceSize) {
    return SourceStart + static_cast<int32_t>((2 * static_cast<int64_t>(T - DestStart) + 1) * SourceSize / (2 * DestSize));
  };
  return Rect(Map(V.Left, Dest.Left, Dest.Width(), Source.Left, Source.Width()),
              Map(V.Top, Dest.Top, Dest.Height(), Source.Top, Source.Height()),
              Map(V.Right - 1, Dest.Left, Dest.Width(), Source.Left, Source.Width()) + 1,
              Map(V.Bottom - 1, Dest.Top, Dest.Height(), Source.Top, Source.Height()) + 1);
}

}  // namespace

void TSelectionDisplay::InitializeTile() {
  FTile.SetSize(16, 16);
  FTile.Fill(clWhite);
  const uint32_t Silver = ColorToPixel(clSilver);
  for (int32_t Y = 0; Y < 16; ++Y)
    for (int32_t X = 0; X < 16; ++X)
      if ((X < 8) == (Y < 8)) std::memcpy(FTile.ScanLine(Y) + 4 * X, &Silver, 4);
}

void TSelectionDisplay::DrawTile(TBitmap& Target, const TRect& R, TPoint Origin) const {
  const TRect Clip = IntersectRect(R, Rect(0, 0, Target.Width(), Target.Height()));
  if (Clip.IsEmpty()) return;
  // The pattern repeats every 16 rows: compose the first 16 rows of R from the tile, then copy.
  const size_t RowBytes = 4 * static_cast<size_t>(Clip.Width());
  for (int32_t Y = Clip.Top; Y < Clip.Bottom; ++Y) {
    uint8_t* Row = Target.ScanLine(Y) + 4 * static_cast<ptrdiff_t>(Clip.Left);
    if (Y >= Clip.Top + 16) {
      std::memcpy(Row, Target.ScanLine(Y - 16) + 4 * static_cast<ptrdiff_t>(Clip.Left), RowBytes);
      continue;
    }
    const uint8_t* TileRow = FTile.ScanLine(Mod16(static_cast<int64_t>(Y) - Origin.Y));
    for (int32_t X = Clip.Left; X < Clip.Right; ++X)
      std::memcpy(Row + 4 * static_cast<ptrdiff_t>(X - Clip.Left),
                  TileRow + 4 * Mod16(static_cast<int64_t>(X) - Origin.X), 4);
  }
}

void TSelectionDisplay::PaintBuffer() {
  const TPoint O = DocumentOrigin();
  const TRect D = Rect(O.X, O.Y, O.X + FScaledWidth, O.Y + FScaledHeight);
  const TRect Whole = Rect(0, 0, FDocument.Width(), FDocument.Height());
  const TBitmapStretchMode Mode = FZoomLevel < 0 ? bsLinearInterpolation : bsNoInterpolation;
  DrawTile(FBuffer, Rect(0, 0, FBuffer.Width(), FBuffer.Height()), O);
  FTimer->SetEnabled(false);
  HDC DC = FBuffer.DeviceContext();
  switch (FShowSelection) {
    case ssShowSelection:
      FMask.Draw(DC, Rect(0, 0, FMask.Width(), FMask.Height()), D);
      break;
    case ssMaskDocument:
      PrepareMaskedDocument(VisibleSource(D, Rect(0, 0, FBuffer.Width(), FBuffer.Height()), Whole));
      FMaskedDocument.Draw(DC, Whole, D, Mode);
      break;
    case ssHideSelection:
    case ssShowEdges:
      FDocument.Draw(DC, Whole, D, Mode);
      if (FShowSelection == ssShowEdges && FMarkers.Count() > 0) {
        DrawSelectionEdges(O);
        FTimer->SetEnabled(true);
      }
      break;
  }
  if (FShowMarkers) DrawMarkers();
}

void TSelectionDisplay::PrepareMaskedDocument(const TRect& Need) {
  if (!FMaskedValid) {
    FMaskedDocument.Resize(FDocument.Width(), FDocument.Height());
    FMaskedRows.assign(static_cast<size_t>(FDocument.Height()), {0, 0});
    FMaskedValid = true;
  }
  const TRect R = IntersectRect(Need, Rect(0, 0, FDocument.Width(), FDocument.Height()));
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    auto& [First, Last] = FMaskedRows[static_cast<size_t>(Y)];
    if (First <= R.Left && R.Right <= Last) continue;
    if (First >= Last || R.Right < First || R.Left > Last) {
      // Nothing current that touches the need: replace the row's interval.
      FMaskedDocument.MaskArea(&FDocument, &FMask, Rect(R.Left, Y, R.Right, Y + 1));
      First = R.Left;
      Last = R.Right;
      continue;
    }
    // Extend the current interval by what is missing on either side.
    if (R.Left < First) FMaskedDocument.MaskArea(&FDocument, &FMask, Rect(R.Left, Y, First, Y + 1));
    if (R.Right > Last) FMaskedDocument.MaskArea(&FDocument, &FMask, Rect(Last, Y, R.Right, Y + 1));
    First = std::min(First, R.Left);
    Last = std::max(Last, R.Right);
  }
}

void TSelectionDisplay::DrawSelectionEdges(TPoint Origin) {
  const int32_t W = FBuffer.Width(), H = FBuffer.Height();
  const int32_t Phase = FEdgePhase;
  // Writes the pixel (Origin + (X, Y)) when it lies in the buffer.
  auto Put = [&](int64_t X, int64_t Y) {
    const int64_t BX = Origin.X + X, BY = Origin.Y + Y;
    if (BX < 0 || BY < 0 || BX >= W || BY >= H) return;
    const uint32_t P = EdgePixel(X, Y, Phase);
    std::memcpy(FBuffer.ScanLine(static_cast<int32_t>(BY)) + 4 * BX, &P, 4);
  };
  const int32_t Count = FEdges.Count();
  if (FZoomLevel > 0) {
    // Each side of an outline pixel becomes a line along the edge of its z × z square.
    const int64_t Z = static_cast<int64_t>(ZoomFactor());
    for (int32_t I = 0; I < Count; ++I) {
      const TPoint P = FEdges.GetPoint(I);
      const int64_t X0 = P.X * Z, Y0 = P.Y * Z;
      if (Origin.X + X0 + Z <= 0 || Origin.Y + Y0 + Z <= 0 || Origin.X + X0 >= W || Origin.Y + Y0 >= H) continue;
      const TPointSides Sides = FEdges.GetSides(I);
      for (int64_t K = 0; K < Z; ++K) {
        if (Sides.Contains(psLeft)) Put(X0, Y0 + K);
        if (Sides.Contains(psRight)) Put(X0 + Z - 1, Y0 + K);
      }
      for (int64_t K = 0; K < Z; ++K) {
        if (Sides.Contains(psTop)) Put(X0 + K, Y0);
        if (Sides.Contains(psBottom)) Put(X0 + K, Y0 + Z - 1);
      }
    }
  } else {
    // One pixel per outline entry, at the 16.16 fixed-point scaled position.
    const int64_t F = Round(ZoomFactor() * 65536);
    for (int32_t I = 0; I < Count; ++I) {
      const TPoint P = FEdges.GetPoint(I);
      Put(P.X * F / 65536, P.Y * F / 65536);
    }
  }
}

void TSelectionDisplay::DrawMarkers() {
  TCanvas& C = FBuffer.Canvas();
  // Later markers are drawn over earlier ones.
  for (int32_t I = 0; I < FMarkers.Count(); ++I) {
    const TSelectionMarker& M = *FMarkers.Markers(I);
    const TPoint S = DocumentToClient(M.Position());
    if (S.X < -16 || S.Y < -16 || S.X > FBuffer.Width() + 16 || S.Y > FBuffer.Height() + 16) continue;
    DrawMarker(C, M, S.X, S.Y);
  }
}

void TSelectionDisplay::TimerTimer(TObject*) {
  FEdgePhase = (FEdgePhase + 1) % 8;
  InvalidateBuffer();
}

}  // namespace varnix
