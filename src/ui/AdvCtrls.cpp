/*
 * Gives the in-house controls their behaviour on top of the UI library. The scroll control paints
 * its client area through the virtual Paint on a canvas bound to the pass's device context. The
 * help control answers CM_ADVHELP itself, and the image list loads a strip of images from a
 * resource and draws in one of three looks. The status bar owns at most one progress bar. It
 * places that bar over the chosen panel whenever its window, panels, size or visibility change,
 * and drops the bar when the panel no longer exists.
 */
#include "ui/AdvCtrls.h"


namespace varnix {

// ---------------------------------------------------------------------------------------------
// TAdvScrollControl

TAdvScrollControl::TAdvScrollControl(TComponent* AOwner) : TScrollingWinControl(AOwner) { FCanvas.Control = this; }

void TAdvScrollControl::CreateParams(TCreateParams& Params) {
  TScrollingWinControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvScrollControl::PaintWindow(HDC DC) {
  PaintOnCanvas(FCanvas, DC, *this, [this](TCanvas&) { Paint(); });
}

// ---------------------------------------------------------------------------------------------
// TAdvHelpControl

void TAdvHelpControl::WndProc(TMessage& Message) {
  // CM_ADVHELP never reaches TGraphicControl::WndProc. A control with neither topic, or a null
  // LParam, leaves Result as it found it.
  if (Message.Msg == CM_ADVHELP) {
    if ((HelpContext != 0 || !HelpKeyword.empty()) && Message.LParam) {
      auto* Info = reinterpret_cast<TAdvHelpInfo*>(Message.LParam);
      Info->HelpContext = HelpContext;
      Info->HelpKeyword = HelpKeyword;
      Message.Result = 1;
    }
    return;
  }
  TGraphicControl::WndProc(Message);
}

// ---------------------------------------------------------------------------------------------
// TAdvImageList

TAdvImageList* TAdvImageList::CreateRes(TComponent* AOwner, int32_t AWidth, int32_t AHeight, int32_t Instance,
                                        const std::string& ResName, TColor MaskColor) {
  (void)Instance;  // every resource lies in the one resource directory
  TBitmap Strip;
  LoadBitmapResource(Strip, ResName);  // raises before any list exists
  // TOwned frees the new list if AddMasked raises, and release hands it to the caller once the
  // strip is in.
  TOwned<TAdvImageList> List(NewObject<TAdvImageList>(AOwner, AWidth, AHeight));
  List->AddMasked(Strip, MaskColor);
  return List.release();
}

void TAdvImageList::Draw(TCanvas& Canvas, int32_t X, int32_t Y, int32_t Index, TAdvImageState State) const {
  // bisNormal and bisActive both draw enabled; only bisDisabled draws greyed.
  TImageList::Draw(Canvas, X, Y, Index, State != bisDisabled);
}

// ---------------------------------------------------------------------------------------------
// TAdvStatusBar

void TAdvStatusBar::FreeProgressBar() {
  // The field is cleared before the free, so nothing reached during Free finds the dying bar
  // there.
  TProgressBar* Bar = FProgressBar;
  FProgressBar = nullptr;
  Free(Bar);
}

void TAdvStatusBar::SetProgressPanel(int32_t Index) {
  // Setting the same index keeps the existing bar as it is.
  if (Index == FProgressPanel) return;
  FreeProgressBar();
  FProgressPanel = Index;
  if (Index == -1) return;
  FProgressBar = new TProgressBar(this);
  FProgressBar->SetParent(this);
  UpdateProgressBar();
}

void TAdvStatusBar::UpdateProgressBar() {
  // Placement waits for the window, which CreateWnd brings back here.
  if (FProgressPanel == -1 || !HandleAllocated() || Destroying()) return;
  // An index that no longer names a panel drops the bar: with two panels, ProgressPanel 3 becomes
  // -1.
  if (FProgressPanel < 0 || FProgressPanel >= Panels().Count()) {
    FProgressPanel = -1;
    FreeProgressBar();
    return;
  }
  if (!FProgressBar) return;
  const TRect R = PanelRect(FProgressPanel);
  // A panel at (100, 0, 200, 20) puts the bar at (100, 2, 200, 21).
  FProgressBar->SetBoundsRect(Rect(R.Left, R.Top + 2, R.Right, R.Bottom + 1));
}

void TAdvStatusBar::PanelsChanged(bool Layout) {
  TStatusBar::PanelsChanged(Layout);
  UpdateProgressBar();
}

void TAdvStatusBar::CreateWnd() {
  TStatusBar::CreateWnd();
  UpdateProgressBar();
}

void TAdvStatusBar::WndProc(TMessage& Message) {
  TStatusBar::WndProc(Message);
  // WParam is non-zero only when the bar is being shown; hiding needs no new place.
  if (Message.Msg == CM_SHOWINGCHANGED && Message.WParam != 0) UpdateProgressBar();
}

void TAdvStatusBar::Resize() {
  // The size grip moves with the right end: repaint where it was and where it is now.
  const int32_t Old = FLastWidth;
  FLastWidth = ClientWidth();
  TStatusBar::Resize();
  if (SizeGrip()) {
    const int32_t Strip = SizeGripRect().Width();
    // The first Resize has no old edge. A width going from 300 to 400 with a 16-pixel grip
    // repaints x 284–300 and 384–400.
    if (Old >= 0) InvalidateRect(Rect(Old - Strip, 0, Old, ClientHeight()));
    InvalidateRect(Rect(ClientWidth() - Strip, 0, ClientWidth(), ClientHeight()));
  }
  // The last panel reaches the right end and every panel the bottom: keep the bar over its panel.
  UpdateProgressBar();
}

void TAdvStatusBar::Notification(TComponent* AComponent, TOperation Operation) {
  TStatusBar::Notification(AComponent, Operation);
  // The bar can also be freed from elsewhere, and the field must not keep pointing at it.
  if (Operation == opRemove && AComponent == FProgressBar) FProgressBar = nullptr;
}

}  // namespace varnix
