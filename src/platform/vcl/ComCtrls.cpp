/*
 * Draws a status bar made of panels or one simple text, and a progress bar. A panel setter reports
 * through TStatusPanels::Changed, which during an update only records that something changed and
 * otherwise calls TStatusBar::PanelsChanged, which repaints the bar. Painting lays the panels out
 * left to right by their widths, stretches the last to the client width, and draws each through
 * the theme, clipped to its rectangle. The progress bar keeps its position within Min and Max and
 * leaves the drawing to the theme.
 */
#include "platform/vcl/ComCtrls.h"

#include <algorithm>

#include "platform/vcl/Themes.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// TStatusPanel, TStatusPanels

void TStatusPanel::Changed(bool Layout) { FBar->Panels().Changed(Layout); }

void TStatusPanel::SetText(const std::string& Value) {
  if (FText == Value) return;
  FText = Value;
  Changed(false);
}

// A negative width is stored as 0; width changes ask for a new layout.
void TStatusPanel::SetWidth(int32_t Value) {
  if (FWidth == Value) return;
  FWidth = std::max(0, Value);
  Changed(true);
}

void TStatusPanel::SetBevel(TStatusPanelBevel Value) {
  if (FBevel == Value) return;
  FBevel = Value;
  Changed(false);
}

void TStatusPanel::SetStyle(TStatusPanelStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed(false);
}

// Linear search of the bar's collection; -1 when the panel is not in it.
int32_t TStatusPanel::Index() const {
  TStatusPanels& P = FBar->Panels();
  for (int32_t I = 0; I < P.Count(); ++I)
    if (P.Items(I) == this) return I;
  return -1;
}

// The collection owns the panel; the returned pointer stays valid until Delete or Clear frees it.
TStatusPanel* TStatusPanels::Add() {
  FItems.push_back(std::make_unique<TStatusPanel>(FBar));
  Changed(true);
  return FItems.back().get();
}

void TStatusPanels::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  FItems.erase(FItems.begin() + Index);
  Changed(true);
}

void TStatusPanels::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed(true);
}

void TStatusPanels::EndUpdate() {
  // An EndUpdate without a matching begin is ignored. A deferred change is flushed as a layout
  // change, whatever kind it was.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FPending) {
    FPending = false;
    FBar->PanelsChanged(true);
  }
}

void TStatusPanels::Changed(bool Layout) {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  FBar->PanelsChanged(Layout);
}

// ---------------------------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner), FPanels(this) {
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
  SetColor(clBtnFace);
}

void TStatusBar::SetSizeGrip(bool Value) {
  if (FSizeGrip == Value) return;
  FSizeGrip = Value;
  Invalidate();
}

// The Layout flag is not used: any change repaints the whole bar.
void TStatusBar::PanelsChanged(bool) { Invalidate(); }

// Widths 50 and 80 in a 300-pixel bar give Rect(0,2,48,h-1) and, since the last panel reaches the
// client edge, Rect(50,2,298,h-1). An out-of-range index gives an empty rectangle.
TRect TStatusBar::PanelRect(int32_t Index) const {
  if (Index < 0 || Index >= FPanels.Count()) return TRect{};
  int32_t X = 0;
  for (int32_t I = 0; I < Index; ++I) X += FPanels.Items(I)->Width();
  int32_t Right = X + FPanels.Items(Index)->Width();
  if (Index == FPanels.Count() - 1) Right = std::max(Right, ClientWidth());
  return Rect(X, 2, Right - 2, ClientHeight() - 1);
}

TRect TStatusBar::SizeGripRect() const {
  if (!FSizeGrip) return TRect{};
  return Rect(ClientWidth() - 14, ClientHeight() - 14, ClientWidth(), ClientHeight());
}

void TStatusBar::DrawPanel(TCanvas& Canvas, TStatusPanel* Panel, const TRect& R) {
  // An owner-drawn panel is drawn only by OnDrawPanel; with no handler it stays blank.
  if (Panel->Style() == psOwnerDraw) {
    if (auto H = OnDrawPanel) H(this, Panel, R);
    return;
  }
  const TSize S = Canvas.TextExtent(Panel->Text());
  int32_t X = R.Left + 2;
  // The text starts 2 pixels in from the left, is centred, or ends 2 pixels before the right edge.
  // It is centred vertically and clipped 1 pixel inside the panel.
  if (Panel->Alignment == taCenter) X = (R.Left + R.Right - S.cx) / 2;
  if (Panel->Alignment == taRightJustify) X = R.Right - 2 - S.cx;
  Canvas.Brush().SetStyle(bsClear);
  Canvas.TextRect(Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1), X, (R.Top + R.Bottom - S.cy) / 2, Panel->Text());
  Canvas.Brush().SetStyle(bsSolid);
}

void TStatusBar::PaintWindow(HDC DC) {
  PaintOnCanvas(DC, *this, [this](TCanvas& C) {
    const TRect R = ClientRect();
    C.FillRect(R);
    if (SimplePanel) {
      C.Brush().SetStyle(bsClear);
      // The height of "Ag" covers ascenders and descenders for vertical centring.
      C.TextOut(4, (R.Height() - C.TextHeight("Ag")) / 2, SimpleText);
    } else {
      for (int32_t I = 0; I < FPanels.Count(); ++I) {
        TStatusPanel* P = FPanels.Items(I);
        const TRect PR = PanelRect(I);
        ThemeServices()->DrawStatusPanel(C, PR, P->Bevel());
        C.SaveClip();
        C.IntersectClip(PR);
        DrawPanel(C, P, PR);
        C.RestoreClip();
        // The bar's font is reset after each panel, so a handler's font change does not reach the
        // next panel.
        C.Font().Assign(Font());
      }
    }
    if (FSizeGrip) ThemeServices()->DrawSizeGrip(C, SizeGripRect());
  });
}

// ---------------------------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 150, 16); }

void TProgressBar::SetMin(int32_t Value) {
  if (FMin == Value) return;
  FMin = Value;
  // Raising Min pulls the position up; Max is left alone, so Min may exceed Max.
  FPosition = std::max(FPosition, FMin);
  Invalidate();
}

void TProgressBar::SetMax(int32_t Value) {
  if (FMax == Value) return;
  FMax = Value;
  FPosition = std::min(FPosition, FMax);
  Invalidate();
}

void TProgressBar::SetPosition(int32_t Value) {
  // The upper bound max(FMin, FMax) keeps std::clamp's low <= high rule: with Min 10 and Max 5
  // every position becomes 10.
  Value = std::clamp(Value, FMin, std::max(FMin, FMax));
  if (FPosition == Value) return;
  FPosition = Value;
  Invalidate();
}

void TProgressBar::PaintWindow(HDC DC) {
  PaintOnCanvas(DC, *this,
                [this](TCanvas& C) { ThemeServices()->DrawProgressBar(C, ClientRect(), FPosition, FMin, FMax); });
}

}  // namespace varnix
