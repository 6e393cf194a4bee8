/*
 * Exercises the bitmap, canvas, PNG, theme and control painting code by drawing into TBitmap
 * objects and comparing RawPixel values with colours built by test::Pixel or ColorToPixel. Most
 * tests size a bitmap, fill it with a known background and then check that exactly the expected
 * pixels changed. MakeSource supplies a small premultiplied source that the blending and PNG tests
 * share, InkBox finds where text landed, and ExpectPixels checks a list of probe points. Tests
 * that depend on text call test::PinTestFont first, and the control tests switch the application
 * to the headless backend before creating forms or panels.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Themes.h"
#include "VclTestSupport.h"

namespace varnix {
namespace {

using test::Pixel;

// The expected row sizes are four bytes per pixel rounded up to a multiple of 16. Width 5 gives 20
// bytes and so 32, width 9 gives 36 and so 48, width 1 gives 4 and so 16, width 4 is exactly 16,
// and width 0 gives no row at all.
TEST(BitmapTest, RowsArePaddedTo16BytesAlignedAndZeroFilled) {
  struct Case {
    int32_t Width;
    int32_t RowBytes;
  };
  for (Case C : {Case{5, 32}, Case{4, 16}, Case{1, 16}, Case{0, 0}, Case{9, 48}}) {
    SCOPED_TRACE(C.Width);
    TBitmap B;
    B.SetSize(C.Width, 3);
    EXPECT_EQ(B.RowBytes(), C.RowBytes);
    // A zero-width bitmap has no row bytes, so its scan line address and contents are not checked.
    if (C.Width == 0) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(B.ScanLine(0)) % 16, 0u);
    // The inner loop runs over RowBytes rather than Width × 4, so the padding at the end of each
    // row must be zero too.
    for (int32_t Y = 0; Y < 3; ++Y)
      for (int32_t I = 0; I < C.RowBytes; ++I) ASSERT_EQ(B.ScanLine(Y)[I], 0);
  }
  TBitmap B;
  // A negative width is rejected with EInvalidGraphic rather than producing an empty bitmap.
  EXPECT_THROW(B.SetSize(-1, 2), EInvalidGraphic);
}

// A 2 × 2 premultiplied source: opaque red, half-transparent green (premultiplied 0,128,0,128),
// transparent, opaque white.
void MakeSource(TBitmap& S) {
  S.SetSize(2, 2);
  auto Put = [&](int X, int Y, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
    // Each pixel takes four bytes, and the helper writes the given R, G, B and A values into them
    // in that order.
    uint8_t* P = S.ScanLine(Y) + 4 * X;
    P[0] = R, P[1] = G, P[2] = B, P[3] = A;
  };
  Put(0, 0, 255, 0, 0, 255);
  // The colour is premultiplied, so green equals the colour already scaled by alpha 128. Blending
  // therefore adds 128 green and keeps (255 − 128)/255 of the destination.
  Put(1, 0, 0, 128, 0, 128);
  // A pixel with alpha 0 must leave the destination untouched, which is what keeps columns 1 and 2
  // of rows 3 and 4 blue below.
  Put(0, 1, 0, 0, 0, 0);
  Put(1, 1, 255, 255, 255, 255);
}

TEST(BitmapTest, DrawScalesTheSourceRectangleIntoTheDestinationWithPremultipliedBlending) {
  TBitmap S, T;
  MakeSource(S);
  T.SetSize(8, 6);
  T.Fill(clBlue);
  // The whole source doubled into (1, 1)-(5, 5): each source pixel becomes a 2 × 2 block.
  S.Draw(T.DeviceContext(), Rect(0, 0, 2, 2), Rect(1, 1, 5, 5));
  const uint32_t Blue = Pixel(0, 0, 255), Red = Pixel(255, 0, 0), White = Pixel(255, 255, 255);
  const uint32_t GreenOverBlue = Pixel(0, 128, 127, 255);  // 128 + 255 × 127/255, blue × (1 − 128/255)
  // The source maps onto the destination rectangle (1,1)-(5,5). Source pixel (1,0) lands in
  // columns 3–4 of rows 1–2, and the transparent source pixel (0,1) leaves blue underneath.
  const uint32_t Expected[6][8] = {
      {Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue},
      {Blue, Red, Red, GreenOverBlue, GreenOverBlue, Blue, Blue, Blue},
      {Blue, Red, Red, GreenOverBlue, GreenOverBlue, Blue, Blue, Blue},
      {Blue, Blue, Blue, White, White, Blue, Blue, Blue},
      {Blue, Blue, Blue, White, White, Blue, Blue, Blue},
      {Blue, Blue, Blue, Blue, Blue, Blue, Blue, Blue},
  };
  for (int Y = 0; Y < 6; ++Y)
    for (int X = 0; X < 8; ++X) EXPECT_EQ(T.RawPixel(X, Y), Expected[Y][X]) << X << "," << Y;

  // Only the right column of the source, shrunk... and clipped by the target's edge.
  T.Fill(clBlack);
  // Source column x 1 is 1 × 2 pixels and the destination is 4 × 4, so each source pixel covers 4
  // columns and 2 rows. The 8 × 6 target clips this to columns 6–7 and rows 4–5, all from the
  // half-transparent green over black: green 128, and alpha 128 + 255 × 127/255 = 255.
  S.Draw(T.DeviceContext(), Rect(1, 0, 2, 2), Rect(6, 4, 10, 8));
  EXPECT_EQ(T.RawPixel(7, 5), Pixel(0, 128, 0, 255));
  EXPECT_EQ(T.RawPixel(6, 4), Pixel(0, 128, 0, 255));
  // Column 5 lies left of the destination rectangle, so it stays black.
  EXPECT_EQ(T.RawPixel(5, 4), Pixel(0, 0, 0));
}

// Rectangles are right- and bottom-exclusive. After clipping, FillRect(-5,-5,3,2) colours only x
// 0–2 of rows 0–1. Rectangle(10,10,15,14) draws the pen on x 10 and 14 and on y 10 and 13, with
// the brush colour inside.
TEST(CanvasTest, FillRectAndRectangleCoverExactlyTheirPixels) {
  TBitmap B;
  B.SetSize(40, 30);
  TCanvas& C = B.Canvas();
  C.Brush().SetColor(clWhite);
  C.FillRect(Rect(0, 0, 40, 30));
  C.Brush().SetColor(clRed);
  C.FillRect(Rect(-5, -5, 3, 2));  // clipped at the edges
  C.Brush().SetColor(clLime);
  C.Pen().SetColor(clBlack);
  C.Rectangle(10, 10, 15, 14);
  // Every pixel of the bitmap is checked, so any stray pixel outside the two shapes fails the
  // test.
  for (int Y = 0; Y < 30; ++Y)
    for (int X = 0; X < 40; ++X) {
      uint32_t E = Pixel(255, 255, 255);
      if (X < 3 && Y < 2) E = Pixel(255, 0, 0);
      if (X >= 10 && X < 15 && Y >= 10 && Y < 14)
        E = (X == 10 || X == 14 || Y == 10 || Y == 13) ? Pixel(0, 0, 0) : Pixel(0, 255, 0);
      ASSERT_EQ(B.RawPixel(X, Y), E) << X << "," << Y;
    }
}

TEST(CanvasTest, LinesExcludeTheirEndPointAndPolygonsFillTheirInside) {
  TBitmap B;
  B.SetSize(20, 20);
  B.Fill(clWhite);
  TCanvas& C = B.Canvas();
  C.Pen().SetColor(clBlack);
  C.MoveTo(2, 2);
  // Drawing from (2,2) to (6,2) colours x 2 to 5; the end point x 6 is left for the next LineTo to
  // start from.
  C.LineTo(6, 2);
  EXPECT_EQ(B.RawPixel(5, 2), Pixel(0, 0, 0));
  EXPECT_EQ(B.RawPixel(6, 2), Pixel(255, 255, 255));
  C.Brush().SetColor(clRed);
  // With the pen cleared only the brush paints the polygon, so the probes see the fill colour and
  // no outline.
  C.Pen().SetStyle(psClear);
  C.Polygon({{10, 10}, {18, 10}, {18, 18}});  // a right triangle, filled below its diagonal
  // Point (17,11) lies on the (18,10) side of the diagonal from (10,10) to (18,18), inside the
  // triangle. Point (11,17) lies on the other side and stays white.
  EXPECT_EQ(B.RawPixel(17, 11), Pixel(255, 0, 0));
  EXPECT_EQ(B.RawPixel(11, 17), Pixel(255, 255, 255));
}

TEST(CanvasTest, Frame3DDrawsLightTopLeftAndDarkBottomRight) {
  TBitmap B;
  B.SetSize(6, 5);
  B.Fill(clWhite);
  TRect R = Rect(0, 0, 6, 5);
  // Frame3D draws one ring of width 1 and shrinks R by that width on each side, so (0,0,6,5)
  // becomes (1,1,5,4).
  Frame3D(B.Canvas(), R, clRed, clBlue, 1);
  EXPECT_EQ(R, Rect(1, 1, 5, 4));
  EXPECT_EQ(B.RawPixel(0, 0), Pixel(255, 0, 0));
  // The left column, here (0,3), takes the light colour like the top row.
  EXPECT_EQ(B.RawPixel(0, 3), Pixel(255, 0, 0));
  EXPECT_EQ(B.RawPixel(5, 4), Pixel(0, 0, 255));
  EXPECT_EQ(B.RawPixel(5, 0), Pixel(0, 0, 255)) << "the top-right corner belongs to the dark side";
  // The interior inside the ring is left as it was.
  EXPECT_EQ(B.RawPixel(2, 2), Pixel(255, 255, 255));
}

// Bounding box of the pixels that differ from Background.
TRect InkBox(const TBitmap& B, uint32_t Background) {
  // Starts from an inverted box, so a bitmap with no differing pixel comes back with Left = Width,
  // Top = Height and Right = Bottom = -1.
  TRect R{B.Width(), B.Height(), -1, -1};
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X)
      if (B.RawPixel(X, Y) != Background) {
        R.Left = std::min(R.Left, X);
        R.Top = std::min(R.Top, Y);
        // Right and Bottom are exclusive, hence X + 1 and Y + 1.
        R.Right = std::max(R.Right, X + 1);
        R.Bottom = std::max(R.Bottom, Y + 1);
      }
  return R;
}

// The extent is measured before drawing. The ink box, found by comparing against the white fill,
// can then be checked against the rectangle that TextOut at (10,8) should cover.
TEST(CanvasTest, TextIsDrawnWhereItsExtentSaysAndElevenPixelsHigh) {
  test::PinTestFont();
  TBitmap B;
  B.SetSize(120, 40);
  B.Fill(clWhite);
  TCanvas& C = B.Canvas();
  C.Font().SetName("MS Sans Serif");
  C.Font().SetHeight(-11);
  C.Font().SetColor(clBlack);
  // A clear brush keeps TextOut from painting a background box, so only the glyphs differ from
  // white.
  C.Brush().SetStyle(bsClear);
  const TSize S = C.TextExtent("Hello");
  C.TextOut(10, 8, "Hello");
  const TRect Ink = InkBox(B, Pixel(255, 255, 255));
  EXPECT_GE(Ink.Left, 10);
  EXPECT_LE(Ink.Right, 10 + S.cx);
  EXPECT_GE(Ink.Top, 8);
  EXPECT_LE(Ink.Bottom, 8 + S.cy);
  // Capital H of an 11-pixel em is about 8 pixels tall.
  EXPECT_GE(Ink.Height(), 7);
  EXPECT_LE(Ink.Height(), 10);
  EXPECT_GE(S.cx, 25);
  EXPECT_LE(S.cx, 40);
  // Two lines split at a carriage return are twice as high.
  EXPECT_EQ(C.TextExtent("a\rb").cy, 2 * C.TextExtent("a").cy);
  EXPECT_EQ(FontFileFor(C.Font()), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(CanvasTest, TheSystemSansFaceStandsInForTheClassicDialogFace) {
  // Resolves the face while the pinning is changed by PinFontFile. test::PinTestFont is restored
  // before the check, so a failure does not leave the font changed for later tests.
  PinFontFile("", "");
  TFont F;
  F.SetName("MS Sans Serif");
  const std::string File = FontFileFor(F);
  test::PinTestFont();
  EXPECT_NE(File.find("DejaVuSans"), std::string::npos) << File;
}

TEST(PngTest, SaveAndLoadRoundTripsPremultipliedPixels) {
  TBitmap S;
  MakeSource(S);
  // The process id in the file name keeps parallel test processes from writing the same file.
  const std::string File = std::filesystem::temp_directory_path() / ("vcl-png-" + std::to_string(::getpid()) + ".png");
  SavePngFile(S, File);
  TBitmap L;
  LoadPngFile(L, File);
  // After the width check, each of the four pixels must match, including the half-transparent one,
  // so premultiplied values survive the save and load.
  ASSERT_EQ(L.Width(), 2);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 2; ++X) EXPECT_EQ(L.RawPixel(X, Y), S.RawPixel(X, Y));
  std::filesystem::remove(File);
  // Loading the removed file must throw EInvalidGraphic with this exact message; FAIL is reached
  // only if nothing is thrown.
  try {
    LoadPngFile(L, File);
    FAIL();
  } catch (EInvalidGraphic& E) {
    EXPECT_EQ(E.Message(), "Cannot open image file " + File);
  }
}

TEST(PaintTest, ControlsPaintIntoTheirFormsPictureClippedToThemselves) {
  test::PinTestFont();
  Application->SetBackend(bkHeadless);
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(0, 0, 100, 60);
  F->SetColor(clWhite);
  auto* P = new TPanel(F.get());
  P->SetParent(F.get());
  // The panel covers form pixels x 10–39 and y 10–29. With no outer bevel its face colour reaches
  // its edge, so (11,11) is red.
  P->SetBounds(10, 10, 30, 20);
  P->SetBevelOuter(bvNone);
  P->SetColor(clRed);
  auto* Inner = new TPanel(F.get());
  Inner->SetParent(P);
  // Inner sits at (20,5) inside the panel, which is form (30,15) to (60,45), but only x 30–39 lie
  // inside the panel. So (35,20) is blue and (45,20) shows the white form.
  Inner->SetBounds(20, 5, 30, 30);  // sticks out of its parent
  Inner->SetBevelOuter(bvNone);
  Inner->SetColor(clBlue);
  auto* L = new TLabel(F.get());
  L->SetParent(F.get());
  L->SetCaption("Ab");
  L->SetLeft(60);
  L->SetTop(40);
  F->Show();
  // Painting is done explicitly here, into the buffer PaintBuffer returns, before any pixel is
  // read.
  F->PaintInvalidated();
  const TBitmap& B = F->PaintBuffer();
  EXPECT_EQ(B.RawPixel(5, 5), Pixel(255, 255, 255));
  EXPECT_EQ(B.RawPixel(11, 11), Pixel(255, 0, 0));
  EXPECT_EQ(B.RawPixel(35, 20), Pixel(0, 0, 255));
  EXPECT_EQ(B.RawPixel(45, 20), Pixel(255, 255, 255)) << "a child is clipped to its parent";
  // No size was set on the label, so a width over 8 can only come from sizing to its caption.
  EXPECT_GT(L->Width(), 8) << "auto size";
  bool Ink = false;
  // Scans the label's whole bounds in form coordinates for any non-white pixel.
  for (int Y = L->Top(); Y < L->Top() + L->Height(); ++Y)
    for (int X = L->Left(); X < L->Left() + L->Width(); ++X) Ink = Ink || B.RawPixel(X, Y) != Pixel(255, 255, 255);
  EXPECT_TRUE(Ink) << "the label's text is visible inside its bounds";
  F->Hide();
}

// ---- The theme painter's named states, checked on a few pixels each.

struct TLookPixel {
  // A probe point and the colour expected there, converted with ColorToPixel when checked.
  int X, Y;
  TColor Color;
};

void ExpectPixels(const TBitmap& B, std::initializer_list<TLookPixel> Pixels) {
  for (const TLookPixel& P : Pixels)
    EXPECT_EQ(B.RawPixel(P.X, P.Y), ColorToPixel(P.Color)) << "at " << P.X << ", " << P.Y;
}

TEST(ThemeTest, ToolBarButtonStatesFillARoundedBoxAndLeaveNormalAndDisabledFlat) {
  struct Case {
    const char* Name;
    TThemedToolBar State;
    TColor Face;  // clWhite: nothing drawn
  };
  // Cases with Face clWhite draw nothing, so their frame and face probes both expect the white
  // background.
  const Case Cases[] = {
      {"normal", ttbButtonNormal, clWhite},
      {"hot", ttbButtonHot, TThemeColors::ButtonHotFace},
      {"pressed", ttbButtonPressed, TThemeColors::ButtonPressedFace},
      {"checked", ttbButtonChecked, TThemeColors::ButtonCheckedFace},
      {"checked-hot", ttbButtonCheckedHot, TThemeColors::ButtonCheckedHotFace},
      {"disabled", ttbButtonDisabled, clWhite},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBitmap B;
    B.SetSize(40, 30);
    B.Fill(clWhite);
    ThemeServices()->DrawButton(B.Canvas(), Rect(4, 4, 36, 26), C.State);
    const TColor Frame = C.Face == clWhite ? clWhite : TThemeColors::ButtonHotFrame;
    // (20,15) is the face in the centre, and (20,4) and (4,15) lie on the top and left edges in
    // the frame colour. (4,4) is the corner cut away by the rounding, and (3,15) is just outside
    // the rectangle.
    ExpectPixels(B, {{20, 15, C.Face}, {20, 4, Frame}, {4, 15, Frame}, {4, 4, clWhite}, {3, 15, clWhite}});
    // The element API draws the same picture.
    TBitmap E;
    E.SetSize(40, 30);
    E.Fill(clWhite);
    // The element path, GetElementDetails then DrawElement, must give the same picture pixel for
    // pixel as DrawButton.
    ThemeServices()->DrawElement(E.Canvas(), ThemeServices()->GetElementDetails(C.State), Rect(4, 4, 36, 26));
    for (int Y = 0; Y < 30; ++Y)
      for (int X = 0; X < 40; ++X) ASSERT_EQ(E.RawPixel(X, Y), B.RawPixel(X, Y)) << X << ", " << Y;
  }
}

TEST(ThemeTest, PushButtonAndCheckBoxLooks) {
  struct Case {
    const char* Name;
    TThemedButton State;
    std::initializer_list<TLookPixel> Pixels;
  };
  // Push buttons in 40 x 30: the outer ring at x 0, the next at x 1, the face in the middle.
  // Check boxes in 13 x 13: the tick crosses (6, 6); (9, 9) is face.
  const Case Cases[] = {
      {"push normal", tbPushButtonNormal, {{0, 15, clBtnHighlight}, {39, 15, cl3DDkShadow}, {20, 15, clBtnFace}}},
      {"push pressed", tbPushButtonPressed, {{0, 15, clBtnShadow}, {39, 15, clBtnShadow}, {20, 15, TThemeColors::ButtonPressedFace}}},
      {"push disabled", tbPushButtonDisabled, {{0, 15, clBtnHighlight}, {20, 15, clBtnFace}}},
      {"push defaulted", tbPushButtonDefaulted, {{0, 15, clBlack}, {1, 15, clBtnHighlight}, {20, 15, clBtnFace}}},
      {"push defaulted pressed", tbPushButtonDefaultedPressed,
       {{0, 15, clBlack}, {1, 15, clBtnShadow}, {20, 15, TThemeColors::ButtonPressedFace}}},
      {"push defaulted disabled", tbPushButtonDefaultedDisabled, {{0, 15, clBtnShadow}, {1, 15, clBtnHighlight}}},
      {"check unchecked", tbCheckBoxUncheckedNormal, {{0, 6, clBtnShadow}, {6, 6, clWindow}, {9, 9, clWindow}}},
      {"check unchecked pressed", tbCheckBoxUncheckedPressed, {{6, 6, clBtnFace}, {9, 9, clBtnFace}}},
      {"check unchecked disabled", tbCheckBoxUncheckedDisabled, {{6, 6, clBtnFace}, {9, 9, clBtnFace}}},
      {"check checked", tbCheckBoxCheckedNormal, {{0, 6, clBtnShadow}, {6, 6, clWindowText}, {9, 9, clWindow}}},
      {"check checked pressed", tbCheckBoxCheckedPressed, {{6, 6, clWindowText}, {9, 9, clBtnFace}}},
      {"check checked disabled", tbCheckBoxCheckedDisabled, {{6, 6, clGrayText}, {9, 9, clBtnFace}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBitmap B;
    B.SetSize(40, 30);
    B.Fill(clWhite);
    // The test relies on the enum order of TThemedButton. Each push button state in Cases is at or
    // before tbPushButtonDefaultedDisabled, and each check box state comes after it.
    if (C.State <= tbPushButtonDefaultedDisabled)
      ThemeServices()->DrawButton(B.Canvas(), Rect(0, 0, 40, 30), C.State);
    else
      ThemeServices()->DrawCheckBox(B.Canvas(), Rect(0, 0, 13, 13), C.State);
    ExpectPixels(B, C.Pixels);
  }
}

TEST(PaintTest, PaintOnCanvasSetsTheControlsFontAndColourAndUnbindsAlsoWhenThePaintRaises) {
  test::PinTestFont();
  Application->SetBackend(bkHeadless);
  TOwned<TPanel> P(new TPanel(nullptr));
  P->SetColor(clRed);
  P->Font().SetSize(13);
  TBitmap B;
  B.SetSize(10, 10);
  B.Fill(clWhite);
  TDeviceContext DC;
  DC.Bitmap = &B;
  DC.Clip = Rect(0, 0, 10, 10);
  // C starts unbound. PaintOnCanvas binds it to DC for the call and gives it the control's font
  // and brush colour, and it must unbind it again even though the callback throws.
  TCanvas C;
  EXPECT_THROW(PaintOnCanvas(C, &DC, *P,
                             [](TCanvas& X) {
                               EXPECT_EQ(X.Font().Size(), 13);
                               // Fills x 0–1 of rows 0–1 with the brush, so (1,1) shows the
                               // panel's red and (2,2) stays white.
                               X.FillRect(Rect(0, 0, 2, 2));
                               throw Exception("paint failed");
                             }),
               Exception);
  // No handle after the exception means the canvas was released on the throwing path as well.
  EXPECT_FALSE(C.HandleAllocated());
  EXPECT_EQ(B.RawPixel(1, 1), Pixel(255, 0, 0)) << "the brush has the control's colour";
  EXPECT_EQ(B.RawPixel(2, 2), Pixel(255, 255, 255));
}

}  // namespace
}  // namespace varnix
