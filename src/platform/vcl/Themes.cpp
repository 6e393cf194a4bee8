/*
 * Paints the look of controls onto a TCanvas with fills, one-pixel lines and 3D frames, using
 * system colours plus the fixed TThemeColors values. All callers share one static TThemeServices
 * returned by ThemeServices(), and its drawing methods keep no state between calls. For tool-bar
 * elements, GetElementDetails packs a TThemedToolBar state into a TThemedElementDetails, and
 * DrawElement unpacks it into the tool-bar DrawButton. Larger pictures are built from smaller
 * ones: combo boxes and scroll bars draw push-button faces, and menu items draw their text through
 * DrawCaption. DrawCaption puts the font colour back and sets the brush style to solid before it
 * returns.
 */
#include "platform/vcl/Themes.h"

#include <algorithm>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Menus.h"

namespace varnix {

// A function-local static is built on the first call, and every later call returns the same
// object, so a change to its Enabled field is seen by all callers.
TThemeServices* ThemeServices() {
  static TThemeServices Instance;
  return &Instance;
}

// Part is fixed at 1 and State carries the tool-bar state as an integer; DrawElement reads only
// State back.
TThemedElementDetails TThemeServices::GetElementDetails(TThemedToolBar Detail) const {
  TThemedElementDetails D;
  D.Element = teToolBar;
  D.Part = 1;
  D.State = static_cast<int32_t>(Detail);
  return D;
}

namespace {
// The face fills R inset by one pixel, and the frame lines stop one pixel short of each corner,
// which gives the rounded look; for R (0,0,10,10) the face is (1,1,9,9) and the top edge runs from
// x=1 toward x=9. Rectangles under 3 pixels wide or high draw nothing.
void RoundedBox(TCanvas& C, const TRect& R, TColor Face, TColor Frame) {
  if (R.Width() < 3 || R.Height() < 3) return;
  C.Brush().SetColor(Face);
  C.FillRect(Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1));
  C.Pen().SetColor(Frame);
  C.MoveTo(R.Left + 1, R.Top);
  C.LineTo(R.Right - 1, R.Top);
  C.MoveTo(R.Left + 1, R.Bottom - 1);
  C.LineTo(R.Right - 1, R.Bottom - 1);
  C.MoveTo(R.Left, R.Top + 1);
  C.LineTo(R.Left, R.Bottom - 1);
  C.MoveTo(R.Right - 1, R.Top + 1);
  C.LineTo(R.Right - 1, R.Bottom - 1);
}
}  // namespace

void TThemeServices::DrawElement(TCanvas& Canvas, const TThemedElementDetails& Details, const TRect& R,
                                 const TRect& ClipRect) const {
  // State values made by GetElementDetails come back unchanged through this cast.
  DrawButton(Canvas, R, static_cast<TThemedToolBar>(Details.State), ClipRect);
}

void TThemeServices::DrawButton(TCanvas& Canvas, const TRect& R, TThemedToolBar State, const TRect& ClipRect) const {
  // An empty ClipRect means no clipping; IntersectClip is paired with RestoreClip so later drawing
  // on the same canvas is not limited by it.
  const bool Clip = !ClipRect.IsEmpty();
  if (Clip) Canvas.IntersectClip(ClipRect);
  switch (State) {
    case ttbButtonHot: RoundedBox(Canvas, R, TThemeColors::ButtonHotFace, TThemeColors::ButtonHotFrame); break;
    case ttbButtonPressed: RoundedBox(Canvas, R, TThemeColors::ButtonPressedFace, TThemeColors::ButtonHotFrame); break;
    case ttbButtonChecked: RoundedBox(Canvas, R, TThemeColors::ButtonCheckedFace, TThemeColors::ButtonHotFrame); break;
    case ttbButtonCheckedHot: RoundedBox(Canvas, R, TThemeColors::ButtonCheckedHotFace, TThemeColors::ButtonHotFrame); break;
    default: break;  // normal and disabled buttons are flat
  }
  if (Clip) Canvas.RestoreClip();
}

void TThemeServices::DrawParentBackground(const TControl* Control, TCanvas& Canvas, const TRect& R) const {
  // Falls back to clBtnFace when there is no control or it has no parent.
  const TColor C = Control && Control->Parent() ? Control->Parent()->Color() : clBtnFace;
  Canvas.Brush().SetColor(C);
  Canvas.FillRect(R);
}

// Two one-pixel rings, outer then inner; sunken puts the shadow colours on the first side of each
// ring and raised swaps each pair.
void TThemeServices::DrawEdge(TCanvas& Canvas, const TRect& R, bool Sunken) const {
  TRect X = R;
  if (Sunken) {
    Frame3D(Canvas, X, clBtnShadow, clBtnHighlight, 1);
    Frame3D(Canvas, X, cl3DDkShadow, cl3DLight, 1);
  } else {
    Frame3D(Canvas, X, cl3DLight, cl3DDkShadow, 1);
    Frame3D(Canvas, X, clBtnHighlight, clBtnShadow, 1);
  }
}

// Pressed states get ButtonPressedFace and a flat shadow frame, all others a two-ring raised edge.
// Defaulted states first draw an extra one-pixel frame (black, or shadow when disabled) and draw
// the rest inset by one pixel.
void TThemeServices::DrawButton(TCanvas& Canvas, const TRect& R, TThemedButton State) const {
  const bool Pressed = State == tbPushButtonPressed || State == tbPushButtonDefaultedPressed;
  Canvas.Brush().SetColor(Pressed ? TThemeColors::ButtonPressedFace : clBtnFace);
  Canvas.FillRect(R);
  TRect X = R;
  if (State == tbPushButtonDefaulted || State == tbPushButtonDefaultedPressed || State == tbPushButtonDefaultedDisabled) {
    Canvas.Brush().SetColor(State == tbPushButtonDefaultedDisabled ? clBtnShadow : clBlack);
    Canvas.FrameRect(X);
    X = Rect(X.Left + 1, X.Top + 1, X.Right - 1, X.Bottom - 1);
  }
  if (Pressed) {
    Canvas.Brush().SetColor(clBtnShadow);
    Canvas.FrameRect(X);
  } else {
    Frame3D(Canvas, X, clBtnHighlight, cl3DDkShadow, 1);
    Frame3D(Canvas, X, cl3DLight, clBtnShadow, 1);
  }
}

void TThemeServices::DrawCaption(TCanvas& Canvas, const TRect& R, const std::string& Caption, bool Enabled,
                                 int32_t Shift) const {
  // Text is what is shown; Caption is still needed below to find the accelerator.
  const std::string Text = StripHotkey(Caption);
  const TSize S = Canvas.TextExtent(Text);
  // Centres the text and then moves it by Shift on both axes; with R 100 wide, text 40 wide and
  // Shift 1, X = Left + 30 + 1.
  const int32_t X = R.Left + (R.Width() - S.cx) / 2 + Shift;
  const int32_t Y = R.Top + (R.Height() - S.cy) / 2 + Shift;
  Canvas.Brush().SetStyle(bsClear);
  const TColor Old = Canvas.Font().Color();
  // Disabled text is drawn twice: a highlight copy one pixel down-right, then grey text on top,
  // giving an etched look.
  if (!Enabled) {
    Canvas.Font().SetColor(clBtnHighlight);
    Canvas.TextRect(R, X + 1, Y + 1, Text);
    Canvas.Font().SetColor(clGrayText);
  }
  Canvas.TextRect(R, X, Y, Text);
  // Underline the accelerator letter.
  for (size_t I = 0, Pos = 0; I + 1 < Caption.size(); ++I) {
    if (Caption[I] == '&') {
      if (Caption[I + 1] == '&') {
        ++I;
        ++Pos;
        continue;
      }
      const int32_t UX = X + Canvas.TextWidth(Text.substr(0, Pos));
      const int32_t UW = Canvas.TextWidth(Text.substr(Pos, 1));
      // The underline takes the current font colour, so it is grey on disabled text; it is one
      // pixel high, one pixel above the bottom of the text box.
      Canvas.Brush().SetColor(Canvas.Font().Color());
      Canvas.FillRect(Rect(UX, Y + S.cy - 2, UX + UW, Y + S.cy - 1));
      break;
    }
    ++Pos;
  }
  Canvas.Font().SetColor(Old);
  Canvas.Brush().SetStyle(bsSolid);
}

// Pressed or disabled boxes get clBtnFace, others clWindow. A push-button state that is none of
// the check-box states listed here is drawn as an unchecked, enabled box.
void TThemeServices::DrawCheckBox(TCanvas& Canvas, const TRect& Box, TThemedButton State) const {
  const bool Checked = State == tbCheckBoxCheckedNormal || State == tbCheckBoxCheckedPressed || State == tbCheckBoxCheckedDisabled;
  const bool Disabled = State == tbCheckBoxUncheckedDisabled || State == tbCheckBoxCheckedDisabled;
  const bool Pressed = State == tbCheckBoxUncheckedPressed || State == tbCheckBoxCheckedPressed;
  Canvas.Brush().SetColor(Pressed || Disabled ? clBtnFace : clWindow);
  Canvas.FillRect(Box);
  TRect X = Box;
  Frame3D(Canvas, X, clBtnShadow, clBtnHighlight, 1);
  Frame3D(Canvas, X, cl3DDkShadow, cl3DLight, 1);
  if (!Checked) return;
  // A tick of three short strokes.
  Canvas.Pen().SetColor(Disabled ? clGrayText : clWindowText);
  // L is 3 pixels in from the left and B is the vertical middle; the three strokes sit one pixel
  // apart, each going 2 pixels down-right and then 5 up-right.
  const int32_t L = Box.Left + 3, B = Box.Top + Box.Height() / 2;
  for (int32_t I = 0; I < 3; ++I) {
    Canvas.MoveTo(L, B - 1 + I);
    Canvas.LineTo(L + 2, B + 1 + I);
    Canvas.LineTo(L + 7, B - 4 + I);
  }
}

void TThemeServices::DrawComboBox(TCanvas& Canvas, const TRect& R, TThemedComboBox State) const {
  const bool Enabled = State != tcComboBoxDisabled;
  const bool Dropped = State == tcComboBoxDropped || State == tcComboBoxDroppedFocused;
  Canvas.Brush().SetColor(Enabled ? clWindow : clBtnFace);
  Canvas.FillRect(R);
  DrawEdge(Canvas, R, true);
  // A 16-pixel drop button inside the 2-pixel sunken edge; for R.Right = 200 it spans 182 to 198.
  const TRect B = Rect(R.Right - 2 - 16, R.Top + 2, R.Right - 2, R.Bottom - 2);
  DrawButton(Canvas, B, Dropped ? tbPushButtonPressed : Enabled ? tbPushButtonNormal : tbPushButtonDisabled);
  Canvas.Brush().SetColor(Enabled ? clBtnText : clGrayText);
  Canvas.Pen().SetColor(Enabled ? clBtnText : clGrayText);
  // The arrow is a triangle 6 pixels wide and 3 high, centred one pixel above the button's middle.
  const int32_t CX = (B.Left + B.Right) / 2, CY = (B.Top + B.Bottom) / 2 - 1;
  Canvas.Polygon({{CX - 3, CY}, {CX + 3, CY}, {CX, CY + 3}});
  // Only focused states fill the text field with clHighlight, from 3 pixels inside the edge to one
  // pixel short of the button.
  if (State == tcComboBoxFocused || State == tcComboBoxDroppedFocused) {
    Canvas.Brush().SetColor(clHighlight);
    Canvas.FillRect(Rect(R.Left + 3, R.Top + 3, B.Left - 1, R.Bottom - 3));
  }
}

// ThumbStart is measured from R's top (vertical) or left edge, not from the end of the first
// arrow. With R from 0 to 100 and ArrowSize 16, the arrows cover 0–16 and 84–100.
void TThemeServices::DrawScrollBar(TCanvas& Canvas, const TRect& R, bool Vertical, int32_t ThumbStart,
                                   int32_t ThumbLength, int32_t ArrowSize) const {
  Canvas.Brush().SetColor(clScrollBar);
  Canvas.FillRect(R);
  TRect A1, A2, T;
  if (Vertical) {
    A1 = Rect(R.Left, R.Top, R.Right, R.Top + ArrowSize);
    A2 = Rect(R.Left, R.Bottom - ArrowSize, R.Right, R.Bottom);
    T = Rect(R.Left, R.Top + ThumbStart, R.Right, R.Top + ThumbStart + ThumbLength);
  } else {
    A1 = Rect(R.Left, R.Top, R.Left + ArrowSize, R.Bottom);
    A2 = Rect(R.Right - ArrowSize, R.Top, R.Right, R.Bottom);
    T = Rect(R.Left + ThumbStart, R.Top, R.Left + ThumbStart + ThumbLength, R.Bottom);
  }
  // Both arrows and the thumb are plain push-button faces.
  for (const TRect& A : {A1, A2, T}) DrawButton(Canvas, A, tbPushButtonNormal);
  Canvas.Brush().SetColor(clBtnText);
  Canvas.Pen().SetColor(clBtnText);
  const int32_t C1X = (A1.Left + A1.Right) / 2, C1Y = (A1.Top + A1.Bottom) / 2;
  const int32_t C2X = (A2.Left + A2.Right) / 2, C2Y = (A2.Top + A2.Bottom) / 2;
  if (Vertical) {
    // Each arrow points away from the bar's middle: up and down when vertical, left and right when
    // horizontal.
    Canvas.Polygon({{C1X - 3, C1Y + 1}, {C1X + 3, C1Y + 1}, {C1X, C1Y - 2}});
    Canvas.Polygon({{C2X - 3, C2Y - 1}, {C2X + 3, C2Y - 1}, {C2X, C2Y + 2}});
  } else {
    Canvas.Polygon({{C1X + 1, C1Y - 3}, {C1X + 1, C1Y + 3}, {C1X - 2, C1Y}});
    Canvas.Polygon({{C2X - 1, C2Y - 3}, {C2X - 1, C2Y + 3}, {C2X + 2, C2Y}});
  }
}

void TThemeServices::DrawProgressBar(TCanvas& Canvas, const TRect& R, int32_t Position, int32_t Min, int32_t Max) const {
  Canvas.Brush().SetColor(clWindow);
  Canvas.FillRect(R);
  Canvas.Brush().SetColor(clBtnShadow);
  Canvas.FrameRect(R);
  // Inner leaves out the one-pixel frame on each side; when Max <= Min or nothing fits inside,
  // only the empty frame is drawn.
  const int32_t Inner = R.Width() - 2;
  if (Max <= Min || Inner <= 0) return;
  const int32_t P = std::clamp(Position, Min, Max) - Min;
  // The fill width is proportional to the clamped position, with a 64-bit product so Inner * P
  // cannot overflow; Inner 98, Min 0, Max 200, Position 50 gives 4900 / 200 = 24.
  const int32_t W = static_cast<int32_t>(int64_t(Inner) * P / (Max - Min));
  Canvas.Brush().SetColor(TThemeColors::ProgressFill);
  Canvas.FillRect(Rect(R.Left + 1, R.Top + 1, R.Left + 1 + W, R.Bottom - 1));
}

// pbNone draws nothing, pbLowered draws a one-ring sunken frame, and any other bevel draws a
// raised one.
void TThemeServices::DrawStatusPanel(TCanvas& Canvas, const TRect& R, TStatusPanelBevel Bevel) const {
  if (Bevel == pbNone) return;
  TRect X = R;
  if (Bevel == pbLowered)
    Frame3D(Canvas, X, clBtnShadow, clBtnHighlight, 1);
  else
    Frame3D(Canvas, X, clBtnHighlight, clBtnShadow, 1);
}

void TThemeServices::DrawSizeGrip(TCanvas& Canvas, const TRect& R) const {
  for (int32_t I = 0; I < 3; ++I) {
    // Three diagonals 4, 8 and 12 pixels from the bottom-right corner, each a highlight line
    // followed by two shadow lines one pixel further in.
    const int32_t D = 4 + 4 * I;
    Canvas.Pen().SetColor(clBtnHighlight);
    Canvas.MoveTo(R.Right - D, R.Bottom - 1);
    Canvas.LineTo(R.Right, R.Bottom - 1 - D);
    Canvas.Pen().SetColor(clBtnShadow);
    Canvas.MoveTo(R.Right - D + 1, R.Bottom - 1);
    Canvas.LineTo(R.Right, R.Bottom - D);
    Canvas.MoveTo(R.Right - D + 2, R.Bottom - 1);
    Canvas.LineTo(R.Right, R.Bottom - D + 1);
  }
}

void TThemeServices::DrawMenuBackground(TCanvas& Canvas, const TRect& R) const {
  Canvas.Brush().SetColor(clMenu);
  Canvas.FillRect(R);
  Canvas.Brush().SetColor(clBtnShadow);
  Canvas.FrameRect(R);
}

void TThemeServices::DrawMenuSeparator(TCanvas& Canvas, const TRect& R) const {
  // A shadow line with a highlight line one pixel below it, etched across the middle of R,
  // starting 24 pixels in and ending 2 pixels before the right edge.
  const int32_t Y = (R.Top + R.Bottom) / 2;
  Canvas.Pen().SetColor(clBtnShadow);
  Canvas.MoveTo(R.Left + 24, Y);
  Canvas.LineTo(R.Right - 2, Y);
  Canvas.Pen().SetColor(clBtnHighlight);
  Canvas.MoveTo(R.Left + 24, Y + 1);
  Canvas.LineTo(R.Right - 2, Y + 1);
}

void TThemeServices::DrawMenuItem(TCanvas& Canvas, const TRect& R, TThemedMenu State, const std::string& Caption,
                                  const std::string& ShortCutText) const {
  // Only hot states paint a background; other states draw over whatever is already in R.
  const bool Enabled = State != tmPopupItemDisabled && State != tmPopupItemCheckedDisabled;
  const bool Checked = State == tmPopupItemChecked || State == tmPopupItemCheckedHot || State == tmPopupItemCheckedDisabled;
  if (State == tmPopupItemHot || State == tmPopupItemCheckedHot) {
    Canvas.Brush().SetColor(TThemeColors::MenuHot);
    Canvas.FillRect(R);
  }
  const TColor Text = Enabled ? clMenuText : clGrayText;
  Canvas.Font().SetColor(Text);
  if (Checked) {
    Canvas.Pen().SetColor(Text);
    // Same stroke shape as the check-box tick, but two strokes, 6 pixels in from the left.
    const int32_t L = R.Left + 6, B = R.Top + R.Height() / 2;
    for (int32_t I = 0; I < 2; ++I) {
      Canvas.MoveTo(L, B - 1 + I);
      Canvas.LineTo(L + 2, B + 1 + I);
      Canvas.LineTo(L + 7, B - 4 + I);
    }
  }
  // TR is the text band: 26 pixels in from the left, 8 from the right, as high as "Ag" and centred
  // vertically in R.
  const int32_t H = Canvas.TextHeight("Ag");
  const TRect TR = Rect(R.Left + 26, R.Top + (R.Height() - H) / 2, R.Right - 8, R.Top + (R.Height() + H) / 2);
  TRect CaptionRect = TR;
  CaptionRect.Right = CaptionRect.Left + Canvas.TextWidth(StripHotkey(Caption));
  // DrawCaption centres; give it a rectangle exactly as wide as the text so it starts at the left.
  DrawCaption(Canvas, CaptionRect, Caption, true);
  if (!ShortCutText.empty()) {
    Canvas.Brush().SetStyle(bsClear);
    // The shortcut is right-aligned to TR.Right with a clear brush so it does not paint over a hot
    // background.
    Canvas.TextOut(TR.Right - Canvas.TextWidth(ShortCutText), TR.Top, ShortCutText);
    Canvas.Brush().SetStyle(bsSolid);
  }
}

void TThemeServices::DrawFocusRect(TCanvas& Canvas, const TRect& R) const {
  // Black dots on every other pixel along each edge, starting at the top-left corner.
  for (int32_t X = R.Left; X < R.Right; X += 2) {
    Canvas.SetPixel(X, R.Top, clBlack);
    Canvas.SetPixel(X, R.Bottom - 1, clBlack);
  }
  for (int32_t Y = R.Top; Y < R.Bottom; Y += 2) {
    Canvas.SetPixel(R.Left, Y, clBlack);
    Canvas.SetPixel(R.Right - 1, Y, clBlack);
  }
}

}  // namespace varnix
