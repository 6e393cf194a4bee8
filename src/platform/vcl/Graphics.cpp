/*
 * Converts colours to pixels, keeps the font, pen and brush objects that raise OnChange only when
 * a value really changes, and draws into 32-bit bitmaps through a canvas that needs no platform
 * support. It also reads and writes PNG files with libpng and finds resource files. The canvas
 * works in its own coordinates; each drawing call adds the handle's Origin to get device
 * coordinates and clips against the device clip, narrowed by the top of the canvas's clip stack.
 * Pixels are kept premultiplied by alpha: loading multiplies each channel by alpha, saving divides
 * it back out, and text builds premultiplied pixels that it blends over the bitmap.
 */
#include "platform/vcl/Graphics.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/vcl/FontEngine.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// Colours

TColor ColorToRGB(TColor Color) {
  // A colour without the clSystemColor bit is a plain RGB value, and its top byte is dropped. A
  // system colour picks a fixed palette entry by its low byte, and any index not listed here gives
  // mid grey.
  if ((Color & clSystemColor) == 0) return Color & 0xFFFFFF;
  // The library's own look: a light neutral palette.
  switch (Color & 0xFF) {
    case 0: return RGB(0xD4, 0xD0, 0xC8);   // scroll bar
    case 1: return RGB(0x3A, 0x6E, 0xA5);   // desktop
    case 2: return RGB(0x0A, 0x24, 0x6A);   // active caption
    case 4: return RGB(0xF4, 0xF4, 0xF4);   // menu
    case 5: return RGB(0xFF, 0xFF, 0xFF);   // window
    case 6: return RGB(0x00, 0x00, 0x00);   // window frame
    case 7: return RGB(0x00, 0x00, 0x00);   // menu text
    case 8: return RGB(0x00, 0x00, 0x00);   // window text
    case 13: return RGB(0x31, 0x6A, 0xC5);  // highlight
    case 14: return RGB(0xFF, 0xFF, 0xFF);  // highlight text
    case 15: return RGB(0xEC, 0xE9, 0xD8);  // button face
    case 16: return RGB(0xAC, 0xA8, 0x99);  // button shadow
    case 17: return RGB(0xAC, 0xA8, 0x99);  // gray text
    case 18: return RGB(0x00, 0x00, 0x00);  // button text
    case 20: return RGB(0xFF, 0xFF, 0xFF);  // button highlight
    case 21: return RGB(0x71, 0x6F, 0x64);  // 3-D dark shadow
    case 22: return RGB(0xF1, 0xEF, 0xE2);  // 3-D light
    case 23: return RGB(0x00, 0x00, 0x00);  // info text
    case 24: return RGB(0xFF, 0xFF, 0xE1);  // info background
    default: return RGB(0x80, 0x80, 0x80);
  }
}

// Red goes in the low byte, then green, then blue, and alpha 0xFF in the top byte, so the result
// is always opaque; for example, RGB(0x31, 0x6A, 0xC5) gives 0xFFC56A31.
uint32_t ColorToPixel(TColor Color) {
  const TColor C = ColorToRGB(Color);
  return static_cast<uint32_t>(GetRValue(C)) | (static_cast<uint32_t>(GetGValue(C)) << 8) |
         (static_cast<uint32_t>(GetBValue(C)) << 16) | 0xFF000000u;
}

// The handler is called through a copy of OnChange, so a handler that clears or replaces OnChange
// does not destroy the function that is running.
void TGraphicsObject::Changed() {
  if (auto H = OnChange) H(this);
}

// ---------------------------------------------------------------------------------------------
// Font, pen, brush

TFont::TFont() = default;

// Nothing happens when the fonts already match, the charset included; otherwise every field is
// copied and a single change event follows.
void TFont::Assign(const TFont& Source) {
  if (*this == Source && FCharset == Source.FCharset) return;
  FName = Source.FName;
  FHeight = Source.FHeight;
  FStyle = Source.FStyle;
  FColor = Source.FColor;
  FCharset = Source.FCharset;
  Changed();
}

void TFont::SetName(const std::string& Value) {
  if (FName == Value) return;
  FName = Value;
  Changed();
}

void TFont::SetHeight(int32_t Value) {
  if (FHeight == Value) return;
  FHeight = Value;
  Changed();
}

// A negative Height is the character height in pixels, and Size converts it to points. For
// example, Height −16 at 96 pixels per inch gives −round(−16·72/96) = 12, and SetSize(12) gives
// back −round(12·96/72) = −16.
int32_t TFont::Size() const {
  return -static_cast<int32_t>(std::lround(FHeight * 72.0 / PixelsPerInch));
}

void TFont::SetSize(int32_t Value) { SetHeight(-static_cast<int32_t>(std::lround(Value * PixelsPerInch / 72.0))); }

void TFont::SetStyle(TFontStyles Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}

void TPen::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}
void TPen::SetWidth(int32_t Value) {
  if (FWidth == Value) return;
  FWidth = Value;
  Changed();
}
void TPen::SetStyle(TPenStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}
// Setting a colour also makes the brush solid, so a clear brush starts filling again; no event is
// raised when it is already solid in that colour.
void TBrush::SetColor(TColor Value) {
  if (FColor == Value && FStyle == bsSolid) return;
  FColor = Value;
  FStyle = bsSolid;
  Changed();
}
void TBrush::SetStyle(TBrushStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}

namespace {
// Divides by 255 and rounds to the nearest value: 200·128 = 25600 gives (25600+127)/255 = 100.
inline uint8_t Div255(uint32_t V) { return static_cast<uint8_t>((V + 127) / 255); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Bitmap

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

// The canvas is created on first use, but its handle is set again on every call, not only when it
// is created.
TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
  FCanvas->SetHandle(DeviceContext());
  return *FCanvas;
}

// Fills every row with an opaque pixel and ignores any canvas clip.
void TBitmap::Fill(TColor Color) {
  const uint32_t P = ColorToPixel(Color);
  for (int32_t Y = 0; Y < Height(); ++Y) {
    uint32_t* Row = reinterpret_cast<uint32_t*>(ScanLine(Y));
    std::fill(Row, Row + Width(), P);
  }
}

// ---------------------------------------------------------------------------------------------
// Canvas

TCanvas::TCanvas() { FFont.SetColor(clWindowText); }
TCanvas::~TCanvas() = default;

// Translates the effective device clip back into canvas coordinates. With Origin (10, 20) and a
// device clip of (0, 0, 100, 100), the result is (−10, −20, 90, 80).
TRect TCanvas::ClipRect() const {
  TRect C = DeviceClip(FHandle);
  if (!FClipStack.empty()) C = IntersectRect(C, FClipStack.back());
  if (!FHandle) return C;
  return Rect(C.Left - FHandle->Origin.X, C.Top - FHandle->Origin.Y, C.Right - FHandle->Origin.X,
              C.Bottom - FHandle->Origin.Y);
}

// Pushes the current effective clip, so a later IntersectClip narrows from it and RestoreClip
// returns to it.
void TCanvas::SaveClip() {
  TRect C = DeviceClip(FHandle);
  if (!FClipStack.empty()) C = IntersectRect(C, FClipStack.back());
  FClipStack.push_back(C);
}

void TCanvas::RestoreClip() {
  // Popping an empty stack does nothing, so an unmatched RestoreClip is harmless.
  if (!FClipStack.empty()) FClipStack.pop_back();
}

// Each push here needs a matching RestoreClip. Every stack entry was already intersected with the
// device clip when it was pushed, so only the top entry is used once the stack is not empty.
void TCanvas::IntersectClip(const TRect& R) {
  if (!FHandle) return;
  TRect D = Rect(R.Left + FHandle->Origin.X, R.Top + FHandle->Origin.Y, R.Right + FHandle->Origin.X,
                 R.Bottom + FHandle->Origin.Y);
  TRect C = DeviceClip(FHandle);
  if (!FClipStack.empty()) C = FClipStack.back();
  FClipStack.push_back(IntersectRect(C, D));
}

namespace {
TRect EffectiveClip(HDC DC, const std::vector<TRect>& Stack) {
  TRect C = DeviceClip(DC);
  if (!Stack.empty()) C = IntersectRect(C, Stack.back());
  return C;
}
}  // namespace

// Takes device coordinates; the clip test is the only bounds check before the raw 4-byte write
// into the scan line.
void TCanvas::PutDevicePixel(int32_t X, int32_t Y, uint32_t Pixel) {
  if (!EffectiveClip(FHandle, FClipStack).Contains({X, Y})) return;
  std::memcpy(FHandle->Bitmap->ScanLine(Y) + 4 * X, &Pixel, 4);
}

// Composites the premultiplied Pixel over the pixel already in the bitmap instead of replacing it.
void TCanvas::BlendDevicePixel(int32_t X, int32_t Y, uint32_t Pixel) {
  if (!EffectiveClip(FHandle, FClipStack).Contains({X, Y})) return;
  BlendPixelOver(FHandle->Bitmap->ScanLine(Y) + 4 * X, Pixel);
}

// The rectangle is clipped first; an empty result writes nothing, so callers may pass any
// rectangle.
void TCanvas::FillDeviceRect(TRect R, uint32_t Pixel) {
  R = IntersectRect(R, EffectiveClip(FHandle, FClipStack));
  if (R.IsEmpty()) return;
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    uint32_t* Row = reinterpret_cast<uint32_t*>(FHandle->Bitmap->ScanLine(Y));
    std::fill(Row + R.Left, Row + R.Right, Pixel);
  }
}

// Only the device clip is checked here, not the clip stack. A point outside it reads as clNone,
// and the alpha byte is dropped from the result.
TColor TCanvas::Pixel(int32_t X, int32_t Y) const {
  if (!FHandle || !FHandle->Bitmap) return clNone;
  X += FHandle->Origin.X;
  Y += FHandle->Origin.Y;
  if (!DeviceClip(FHandle).Contains({X, Y})) return clNone;
  const uint32_t P = FHandle->Bitmap->RawPixel(X, Y);
  return static_cast<TColor>(P & 0xFFFFFF);
}

void TCanvas::SetPixel(int32_t X, int32_t Y, TColor Color) {
  if (!FHandle) return;
  PutDevicePixel(X + FHandle->Origin.X, Y + FHandle->Origin.Y, ColorToPixel(Color));
}

// Draws a Bresenham line. The start point is plotted but the end point is not, because the loop
// stops when it reaches (X1, Y1); the next LineTo starts there. The pen position moves even when
// nothing is drawn.
void TCanvas::LineTo(int32_t X, int32_t Y) {
  if (FHandle && FPen.Style() != psClear) {
    const uint32_t P = ColorToPixel(FPen.Color());
    int32_t X0 = FPenPos.X + FHandle->Origin.X, Y0 = FPenPos.Y + FHandle->Origin.Y;
    const int32_t X1 = X + FHandle->Origin.X, Y1 = Y + FHandle->Origin.Y;
    const int32_t DX = std::abs(X1 - X0), DY = -std::abs(Y1 - Y0);
    const int32_t SX = X0 < X1 ? 1 : -1, SY = Y0 < Y1 ? 1 : -1;
    int32_t Err = DX + DY;
    const int32_t W = std::max(1, FPen.Width());
    int32_t Step = 0;
    while (X0 != X1 || Y0 != Y1) {
      // Step counts every pixel along the line. psDot draws every other pixel; any other non-solid
      // style draws four of every six. Step 0 is drawn for every style.
      const bool On = FPen.Style() == psSolid || (FPen.Style() == psDot ? (Step % 2 == 0) : (Step % 6 < 4));
      if (On) {
        if (W == 1)
          PutDevicePixel(X0, Y0, P);
        else
          FillDeviceRect(Rect(X0 - W / 2, Y0 - W / 2, X0 - W / 2 + W, Y0 - W / 2 + W), P);
      }
      ++Step;
      const int32_t E2 = 2 * Err;
      if (E2 >= DY) {
        Err += DY;
        X0 += SX;
      }
      if (E2 <= DX) {
        Err += DX;
        Y0 += SY;
      }
    }
  }
  FPenPos = {X, Y};
}

// Moves to the first point and draws to each following one; an empty list draws nothing and leaves
// the pen where it was.
void TCanvas::Polyline(const std::vector<TPoint>& Points) {
  if (Points.empty()) return;
  MoveTo(Points[0].X, Points[0].Y);
  for (size_t I = 1; I < Points.size(); ++I) LineTo(Points[I].X, Points[I].Y);
}

// Even-odd fill sampled at the centre of each pixel row. The half-open test A.Y <= CY < B.Y never
// counts horizontal edges and counts a shared vertex only once.
void TCanvas::Polygon(const std::vector<TPoint>& Points) {
  if (!FHandle || Points.size() < 2) return;
  if (FBrush.Style() != bsClear && Points.size() >= 3) {
    // Even-odd scan conversion sampled at pixel centres.
    const uint32_t P = ColorToPixel(FBrush.Color());
    int32_t MinY = Points[0].Y, MaxY = Points[0].Y;
    for (const TPoint& Pt : Points) {
      MinY = std::min(MinY, Pt.Y);
      MaxY = std::max(MaxY, Pt.Y);
    }
    std::vector<double> Xs;
    for (int32_t Y = MinY; Y <= MaxY; ++Y) {
      const double CY = Y + 0.5;
      Xs.clear();
      for (size_t I = 0; I < Points.size(); ++I) {
        const TPoint A = Points[I], B = Points[(I + 1) % Points.size()];
        if ((A.Y <= CY && B.Y > CY) || (B.Y <= CY && A.Y > CY))
          Xs.push_back(A.X + (CY - A.Y) * (B.X - A.X) / static_cast<double>(B.Y - A.Y));
      }
      std::sort(Xs.begin(), Xs.end());
      for (size_t I = 0; I + 1 < Xs.size(); I += 2) {
        // Pixel X is filled when its centre X+0.5 lies in [left, right). Crossings at 2.0 and 5.0
        // give L = ceil(1.5) = 2 and R = ceil(4.5) = 5, which fills pixels 2, 3 and 4.
        const int32_t L = static_cast<int32_t>(std::ceil(Xs[I] - 0.5));
        const int32_t R = static_cast<int32_t>(std::ceil(Xs[I + 1] - 0.5));
        FillDeviceRect(Rect(L + FHandle->Origin.X, Y + FHandle->Origin.Y, R + FHandle->Origin.X,
                            Y + 1 + FHandle->Origin.Y),
                       P);
      }
    }
  }
  if (FPen.Style() != psClear) {
    std::vector<TPoint> Closed = Points;
    Closed.push_back(Points[0]);
    Polyline(Closed);
    // LineTo plots nothing for a segment of zero length, so when all the points are equal this
    // single pixel is the only mark of the outline.
    SetPixel(Points[0].X, Points[0].Y, FPen.Color());
  }
}

// With an outline, the fill is inset by one pixel and the border is one pixel wide in the pen
// colour, whatever the pen's width or dash style.
void TCanvas::Rectangle(const TRect& R) {
  if (!FHandle || R.IsEmpty()) return;
  const bool Outline = FPen.Style() != psClear;
  if (FBrush.Style() != bsClear) {
    TRect Inner = R;
    if (Outline) Inner = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
    FillDeviceRect(Rect(Inner.Left + FHandle->Origin.X, Inner.Top + FHandle->Origin.Y, Inner.Right + FHandle->Origin.X,
                        Inner.Bottom + FHandle->Origin.Y),
                   ColorToPixel(FBrush.Color()));
  }
  if (Outline) {
    const uint32_t P = ColorToPixel(FPen.Color());
    const TPoint O = FHandle->Origin;
    FillDeviceRect(Rect(R.Left + O.X, R.Top + O.Y, R.Right + O.X, R.Top + 1 + O.Y), P);
    FillDeviceRect(Rect(R.Left + O.X, R.Bottom - 1 + O.Y, R.Right + O.X, R.Bottom + O.Y), P);
    FillDeviceRect(Rect(R.Left + O.X, R.Top + O.Y, R.Left + 1 + O.X, R.Bottom + O.Y), P);
    FillDeviceRect(Rect(R.Right - 1 + O.X, R.Top + O.Y, R.Right + O.X, R.Bottom + O.Y), P);
  }
}

// The rectangle may be empty or negative, because FillDeviceRect clips it and skips empty results.
void TCanvas::FillRect(const TRect& R) {
  if (!FHandle || FBrush.Style() == bsClear) return;
  FillDeviceRect(Rect(R.Left + FHandle->Origin.X, R.Top + FHandle->Origin.Y, R.Right + FHandle->Origin.X,
                      R.Bottom + FHandle->Origin.Y),
                 ColorToPixel(FBrush.Color()));
}

// Draws a one-pixel border in the brush colour, even when the brush style is bsClear.
void TCanvas::FrameRect(const TRect& R) {
  if (!FHandle || R.IsEmpty()) return;
  const uint32_t P = ColorToPixel(FBrush.Color());
  const TPoint O = FHandle->Origin;
  FillDeviceRect(Rect(R.Left + O.X, R.Top + O.Y, R.Right + O.X, R.Top + 1 + O.Y), P);
  FillDeviceRect(Rect(R.Left + O.X, R.Bottom - 1 + O.Y, R.Right + O.X, R.Bottom + O.Y), P);
  FillDeviceRect(Rect(R.Left + O.X, R.Top + O.Y, R.Left + 1 + O.X, R.Bottom + O.Y), P);
  FillDeviceRect(Rect(R.Right - 1 + O.X, R.Top + O.Y, R.Right + O.X, R.Bottom + O.Y), P);
}

namespace {
// Splits at CR, LF and CR LF.
std::vector<std::string> SplitLines(const std::string& Text) {
  // Starts with one empty line, so "" gives one line and a trailing break gives a trailing empty
  // line: "a\r\nb\n" gives "a", "b", "".
  std::vector<std::string> Lines(1);
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      Lines.emplace_back();
    } else {
      Lines.back() += C;
    }
  }
  return Lines;
}

// Adds the advance of each byte's glyph, with no kerning; bytes are taken unsigned so high
// characters index glyphs 128–255.
int32_t LineWidth(const TFont& Font, const std::string& Line) {
  int32_t W = 0;
  for (unsigned char C : Line) W += fontengine::Glyph(Font, C).Advance;
  return W;
}
}  // namespace

// The width is the widest line and the height is the line height times the line count, so a
// trailing newline adds one empty line's height.
TSize TCanvas::TextExtent(const std::string& Text) {
  const fontengine::TFontMetrics M = fontengine::Metrics(FFont);
  const std::vector<std::string> Lines = SplitLines(Text);
  TSize S;
  for (const std::string& L : Lines) S.cx = std::max(S.cx, LineWidth(FFont, L));
  S.cy = M.Height() * static_cast<int32_t>(Lines.size());
  return S;
}

// A clip given here is pushed for this call only and popped at the end. DevClip is read after that
// push, so every glyph pixel is tested against the narrowed clip.
void TCanvas::DrawTextLines(int32_t X, int32_t Y, const std::string& Text, const TRect* Clip) {
  if (!FHandle) return;
  if (Clip) IntersectClip(*Clip);
  const fontengine::TFontMetrics M = fontengine::Metrics(FFont);
  const std::vector<std::string> Lines = SplitLines(Text);
  const TColor C = ColorToRGB(FFont.Color());
  const uint32_t CR = GetRValue(C), CG = GetGValue(C), CB = GetBValue(C);
  const TRect DevClip = EffectiveClip(FHandle, FClipStack);
  int32_t LineY = Y;
  for (const std::string& Line : Lines) {
    // Unless the brush is clear, each line's background is filled only as wide as that line's own
    // text.
    if (FBrush.Style() != bsClear)
      FillRect(Rect(X, LineY, X + LineWidth(FFont, Line), LineY + M.Height()));
    int32_t PenX = X + FHandle->Origin.X;
    const int32_t Baseline = LineY + M.Ascent + FHandle->Origin.Y;
    for (unsigned char Ch : Line) {
      const fontengine::TGlyph& G = fontengine::Glyph(FFont, Ch);
      for (int32_t GY = 0; GY < G.Rows; ++GY) {
        // Glyph rows are placed from the baseline (line top plus ascent); G.Top is the glyph's
        // height above the baseline.
        const int32_t DY = Baseline - G.Top + GY;
        for (int32_t GX = 0; GX < G.Width; ++GX) {
          const uint32_t A = G.Coverage[static_cast<size_t>(GY) * G.Width + GX];
          if (A == 0) continue;
          const int32_t DX = PenX + G.Left + GX;
          if (!DevClip.Contains({DX, DY})) continue;
          // Coverage becomes a premultiplied pixel of the font colour with alpha A. Red 255 at
          // coverage 128 gives Div255(255·128) = 128.
          const uint32_t P = Div255(CR * A) | (Div255(CG * A) << 8) | (Div255(CB * A) << 16) | (A << 24);
          BlendPixelOver(FHandle->Bitmap->ScanLine(DY) + 4 * DX, P);
        }
      }
      PenX += G.Advance;
    }
    // The underline runs from X to the pen's end, one pixel below the baseline.
    if (FFont.Style().Contains(fsUnderline)) {
      const int32_t UY = LineY + M.Ascent + 1;
      FillDeviceRect(Rect(X + FHandle->Origin.X, UY + FHandle->Origin.Y, PenX, UY + 1 + FHandle->Origin.Y),
                     ColorToPixel(FFont.Color()));
    }
    LineY += M.Height();
  }
  if (Clip) RestoreClip();
}

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  // After drawing, the pen position moves to the right end of the text on the same Y.
  DrawTextLines(X, Y, Text, nullptr);
  FPenPos = {X + TextWidth(Text), Y};
}

void TCanvas::TextRect(const TRect& R, int32_t X, int32_t Y, const std::string& Text) {
  // Only the clip comes from R; the text starts at (X, Y) and any background fill is not limited
  // to R.
  DrawTextLines(X, Y, Text, &R);
}

// Draws Source at its own size with its top-left corner at (X, Y).
void TCanvas::Draw(int32_t X, int32_t Y, const TPixelBitmap& Source) {
  StretchDraw(Bounds(X, Y, Source.Width(), Source.Height()), Source);
}

void TCanvas::StretchDraw(const TRect& Dest, const TPixelBitmap& Source) {
  StretchDraw(Dest, Source, Rect(0, 0, Source.Width(), Source.Height()));
}

void TCanvas::StretchDraw(const TRect& Dest, const TPixelBitmap& Source, const TRect& SourceRect) {
  if (!FHandle) return;
  DrawScaledPixels(Source, SourceRect, FHandle, Dest, EffectiveClip(FHandle, FClipStack), true);
}

// SourceRect is in the source canvas's coordinates, so it is moved by the source's own Origin.
// Nothing happens when either canvas lacks a handle or the source has no bitmap.
void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& SourceRect) {
  if (!FHandle || !Source.FHandle || !Source.FHandle->Bitmap) return;
  TRect S = SourceRect;
  S.Left += Source.FHandle->Origin.X;
  S.Right += Source.FHandle->Origin.X;
  S.Top += Source.FHandle->Origin.Y;
  S.Bottom += Source.FHandle->Origin.Y;
  // When both canvases draw on the same bitmap, the pixels are read from a copy, so an overlapping
  // copy never reads pixels it has just written.
  if (Source.FHandle->Bitmap == FHandle->Bitmap) {
    // Overlapping copies inside one bitmap read from a snapshot.
    TPixelBitmap Copy;
    Copy.Assign(*Source.FHandle->Bitmap);
    DrawScaledPixels(Copy, S, FHandle, Dest, EffectiveClip(FHandle, FClipStack), false);
    return;
  }
  DrawScaledPixels(*Source.FHandle->Bitmap, S, FHandle, Dest, EffectiveClip(FHandle, FClipStack), false);
}

// Draws Width nested rings, with the top and left edges in TopColor and the bottom and right edges
// in BottomColor, and shrinks R by Width on every side. R = (0, 0, 10, 10) with Width 1 draws on
// rows and columns 0 to 9 and returns (1, 1, 9, 9). The pen's colour and style are restored
// afterwards.
void Frame3D(TCanvas& Canvas, TRect& R, TColor TopColor, TColor BottomColor, int32_t Width) {
  const TColor OldPen = Canvas.Pen().Color();
  const TPenStyle OldStyle = Canvas.Pen().Style();
  Canvas.Pen().SetStyle(psSolid);
  R.Right -= 1;
  R.Bottom -= 1;
  for (int32_t I = 0; I < Width; ++I) {
    Canvas.Pen().SetColor(TopColor);
    Canvas.MoveTo(R.Left, R.Bottom);
    Canvas.LineTo(R.Left, R.Top);
    Canvas.LineTo(R.Right, R.Top);
    Canvas.Pen().SetColor(BottomColor);
    Canvas.LineTo(R.Right, R.Bottom);
    // LineTo leaves out its end point, so the bottom edge ends at R.Left − 1 to include column
    // R.Left.
    Canvas.LineTo(R.Left - 1, R.Bottom);
    R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
  }
  R.Right += 1;
  R.Bottom += 1;
  Canvas.Pen().SetColor(OldPen);
  Canvas.Pen().SetStyle(OldStyle);
}

// ---------------------------------------------------------------------------------------------
// PNG files

namespace {

// Owns a stdio file; empty state: no file.
class TStdFile {
 public:
  TStdFile(const std::string& Name, const char* Mode) : FFile(std::fopen(Name.c_str(), Mode)) {}
  ~TStdFile() {
    if (FFile) std::fclose(FFile);
  }
  TStdFile(const TStdFile&) = delete;
  TStdFile& operator=(const TStdFile&) = delete;
  FILE* Get() const { return FFile; }
  // Closes the file; false when buffered data could not be written.
  bool Close() {
    FILE* F = FFile;
    FFile = nullptr;
    return F && std::fclose(F) == 0;
  }

 private:
  FILE* FFile;
};

// Stores libpng's message in the caller's Error string, then jumps back to the setjmp in the
// loader or saver; it never returns.
void PngError(png_structp Png, png_const_charp Message) {
  auto* Text = static_cast<std::string*>(png_get_error_ptr(Png));
  if (Text) *Text = Message;
  png_longjmp(Png, 1);
}
// Warnings are ignored so that images libpng can still read are not rejected.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

void LoadPngFile(TBitmap& Bitmap, const std::string& FileName) {
  TStdFile File(FileName, "rb");
  if (!File.Get()) throw EInvalidGraphic("Cannot open image file " + FileName);
  std::string Error = "not a PNG file";
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Error, PngError, PngWarning);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Png || !Info) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    throw EOutOfMemory();
  }
  // Everything the error path must free lives before setjmp.
  std::vector<uint8_t> Pixels;
  std::vector<png_bytep> Rows;
  png_uint_32 W = 0, H = 0;
  // A non-zero return means PngError or the size check jumped here. The libpng structures are
  // freed and then a C++ exception is thrown from this frame, so the vectors and the file are
  // still destroyed normally.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    throw EInvalidGraphic("Cannot read image file " + FileName + ": " + Error);
  }
  png_init_io(Png, File.Get());
  png_read_info(Png, Info);
  W = png_get_image_width(Png, Info);
  H = png_get_image_height(Png, Info);
  // Each side is capped at 16384, which keeps the W·H·4 buffer at 1 GiB or less.
  if (W > 16384 || H > 16384) {
    Error = "image too large";
    png_longjmp(Png, 1);
  }
  // These transforms make every row 8-bit RGBA: palettes and low-depth grey are expanded, 16-bit
  // channels are cut to 8, grey becomes RGB, and opaque alpha is added where the file has none.
  // Interlace handling lets png_read_image run all the passes.
  png_set_expand(Png);
  png_set_strip_16(Png);
  png_set_gray_to_rgb(Png);
  png_set_add_alpha(Png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  Pixels.resize(static_cast<size_t>(W) * H * 4);
  Rows.resize(H);
  for (png_uint_32 Y = 0; Y < H; ++Y) Rows[Y] = Pixels.data() + static_cast<size_t>(Y) * W * 4;
  png_read_image(Png, Rows.data());
  png_read_end(Png, nullptr);
  png_destroy_read_struct(&Png, &Info, nullptr);

  // Premultiplies each channel while copying into the bitmap: red 200 with alpha 128 is stored as
  // 100.
  Bitmap.SetSize(static_cast<int32_t>(W), static_cast<int32_t>(H));
  for (png_uint_32 Y = 0; Y < H; ++Y) {
    const uint8_t* S = Rows[Y];
    uint8_t* D = Bitmap.ScanLine(static_cast<int32_t>(Y));
    for (png_uint_32 X = 0; X < W; ++X, S += 4, D += 4) {
      const uint32_t A = S[3];
      D[0] = Div255(S[0] * A);
      D[1] = Div255(S[1] * A);
      D[2] = Div255(S[2] * A);
      D[3] = static_cast<uint8_t>(A);
    }
  }
}

// An empty bitmap is refused before the file is created, so no empty file is left behind.
void SavePngFile(const TPixelBitmap& Bitmap, const std::string& FileName) {
  if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
    throw EInvalidGraphic("Cannot write image file " + FileName + ": the bitmap is empty");
  TStdFile File(FileName, "wb");
  if (!File.Get()) throw EInvalidGraphic("Cannot create image file " + FileName);
  const int32_t W = Bitmap.Width(), H = Bitmap.Height();
  std::vector<uint8_t> Pixels(static_cast<size_t>(W) * H * 4);
  for (int32_t Y = 0; Y < H; ++Y) {
    const uint8_t* S = Bitmap.ScanLine(Y);
    uint8_t* D = Pixels.data() + static_cast<size_t>(Y) * W * 4;
    for (int32_t X = 0; X < W; ++X, S += 4, D += 4) {
      const uint32_t A = S[3];
      // Reverses the premultiply with rounding and caps the result at 255; a pixel with zero alpha
      // is written as transparent black. A stored 100 at alpha 128 becomes (25500+64)/128 = 199,
      // so a round trip can be off by one.
      for (int C = 0; C < 3; ++C) D[C] = A ? static_cast<uint8_t>(std::min<uint32_t>(255, (S[C] * 255 + A / 2) / A)) : 0;
      D[3] = static_cast<uint8_t>(A);
    }
  }
  std::string Error = "write failed";
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Error, PngError, PngWarning);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Png || !Info) {
    png_destroy_write_struct(&Png, &Info);
    throw EOutOfMemory();
  }
  std::vector<png_bytep> Rows(static_cast<size_t>(H));
  for (int32_t Y = 0; Y < H; ++Y) Rows[static_cast<size_t>(Y)] = Pixels.data() + static_cast<size_t>(Y) * W * 4;
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    throw EInvalidGraphic("Cannot write image file " + FileName + ": " + Error);
  }
  png_init_io(Png, File.Get());
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(W), static_cast<png_uint_32>(H), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  png_write_image(Png, Rows.data());
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  // The libpng structures are already freed here; closing the file last catches write errors that
  // were still in the stdio buffer.
  if (!File.Close()) throw EInvalidGraphic("Cannot write image file " + FileName + ": disk full or I/O error");
}

// ---------------------------------------------------------------------------------------------
// Resources

namespace {
// A function-local static, so the directory string exists before any static initializer calls
// SetResourceDirectory.
std::string& ResourceDir() {
  static std::string Dir;
  return Dir;
}
}  // namespace

void SetResourceDirectory(const std::string& Path) { ResourceDir() = Path; }
const std::string& ResourceDirectory() { return ResourceDir(); }

std::string ResourcePath(const std::string& FileName) {
  // With no resource directory set, the name is returned unchanged and so is resolved against the
  // working directory.
  if (ResourceDir().empty()) return FileName;
  return (std::filesystem::path(ResourceDir()) / FileName).string();
}

void LoadBitmapResource(TBitmap& Bitmap, const std::string& Name) {
  const std::string Path = ResourcePath(Name + ".png");
  std::error_code Ec;
  // Checking first makes a missing resource raise EResNotFound instead of the open error from
  // LoadPngFile. The error_code overload reports a failing check as false instead of throwing.
  if (!std::filesystem::is_regular_file(Path, Ec))
    throw EResNotFound("Resource " + Name + " not found (" + Path + ")");
  LoadPngFile(Bitmap, Path);
}

}  // namespace varnix
