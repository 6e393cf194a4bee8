// The scrolling windowed control and its two scroll bars: which bars show, where the thumb lies,
// how a press or a thumb drag in the non-client area turns into scroll messages, and how the
// children move when the position changes.
#include <algorithm>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Themes.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// TControlScrollBar

void TControlScrollBar::SetRange(int32_t Value) {
  // A negative range counts as 0, and only a real change notifies the control.
  Value = std::max(0, Value);
  if (FRange == Value) return;
  FRange = Value;
  FControl->ScrollBarChanged();
}

// The position is clamped into [0, MaxPosition]. Children move by old minus new. Example: a
// vertical move from 0 to 30 calls ScrollBy(0, -30), shifting children up 30 px.
void TControlScrollBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, 0, MaxPosition());
  if (FPosition == Value) return;
  const int32_t Delta = FPosition - Value;
  FPosition = Value;
  if (FKind == sbHorizontal)
    FControl->ScrollBy(Delta, 0);
  else
    FControl->ScrollBy(0, Delta);
  FControl->Invalidate();
}

void TControlScrollBar::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  FControl->ScrollBarChanged();
}

void TControlScrollBar::SetSize(int32_t Value) {
  // The thickness is at least 1, which keeps ThumbSpan's arrow arithmetic and the drag divisor
  // meaningful.
  Value = std::max(1, Value);
  if (FSize == Value) return;
  FSize = Value;
  FControl->ScrollBarChanged();
}

namespace {
// Which bars a scrolling control shows: each depends on the space the other leaves.
void BarVisibility(const TScrollingWinControl& C, int32_t W0, int32_t H0, bool& H, bool& V) {
  auto& S = const_cast<TScrollingWinControl&>(C);
  TControlScrollBar& HB = S.HorzScrollBar();
  TControlScrollBar& VB = S.VertScrollBar();
  // The vertical bar is tried first against the full height. The horizontal bar is then tried
  // against the width the vertical bar leaves.
  V = VB.Visible() && VB.Range() > H0;
  H = HB.Visible() && HB.Range() > W0 - (V ? VB.Size() : 0);
  // A horizontal bar takes height, so a vertical bar may now be needed. Example: height 100,
  // vertical range 95 and a 17 px horizontal bar give 95 > 83, so both show.
  if (H && !V) V = VB.Visible() && VB.Range() > H0 - HB.Size();
}
}  // namespace

bool TControlScrollBar::IsScrollBarVisible() const {
  const TRect E = FControl->EdgeInsets();
  bool H, V;
  // Measured inside EdgeInsets, with no bars subtracted, since BarVisibility works the bars out
  // itself.
  BarVisibility(*FControl, FControl->Width() - E.Left - E.Right, FControl->Height() - E.Top - E.Bottom, H, V);
  return FKind == sbHorizontal ? H : V;
}

int32_t TControlScrollBar::PageSize() const {
  // The page is the visible client extent along the bar.
  return FKind == sbHorizontal ? FControl->ClientWidth() : FControl->ClientHeight();
}

// Example: range 500 with a 200 px client height gives 300; a range no larger than the page gives
// 0.
int32_t TControlScrollBar::MaxPosition() const { return std::max(0, FRange - PageSize()); }

// ---------------------------------------------------------------------------------------------
// TScrollingWinControl

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner)
    : TWinControl(AOwner),
      FHorz(std::make_unique<TControlScrollBar>(this, sbHorizontal)),
      FVert(std::make_unique<TControlScrollBar>(this, sbVertical)) {}

TScrollingWinControl::~TScrollingWinControl() = default;

TRect TScrollingWinControl::NonClientInsets() const {
  // Measured from the base insets so the bars are not counted against themselves, then widened by
  // each visible bar's thickness.
  TRect E = TWinControl::NonClientInsets();
  bool H, V;
  BarVisibility(*this, Width() - E.Left - E.Right, Height() - E.Top - E.Bottom, H, V);
  if (V) E.Right += FVert->Size();
  if (H) E.Bottom += FHorz->Size();
  return E;
}

void TScrollingWinControl::ScrollBarChanged() {
  // A change of range or visibility changes the client area: keep the positions valid.
  for (TControlScrollBar* B : {FHorz.get(), FVert.get()})
    if (B->Position() > B->MaxPosition()) B->SetPosition(B->MaxPosition());
  // A bar that appears or goes resizes the client area as a new size of the control would.
  if (!FBarResizing && (ClientWidth() != FResizedClient.cx || ClientHeight() != FResizedClient.cy)) {
    FBarResizing = true;
    // Clears the flag on every way out of this block, exceptions included.
    struct TReset {
      bool& B;
      ~TReset() { B = false; }
    } Reset{FBarResizing};
    Resize();
  } else {
    Realign();
  }
  Invalidate();
}

void TScrollingWinControl::Resize() {
  // Records the size a later ScrollBarChanged compares against.
  FResizedClient = {ClientWidth(), ClientHeight()};
  TWinControl::Resize();
}

void TScrollingWinControl::ScrollBy(int32_t DX, int32_t DY) {
  // Alignment is held off while every child moves, so it does not run once per child.
  DisableAlign();
  for (TControl* C : FControls) C->SetBounds(C->Left() + DX, C->Top() + DY, C->Width(), C->Height());
  EnableAlign();
}

TRect TScrollingWinControl::ScrollBarRect(TScrollBarKind Kind) const {
  // Uses the base insets: the vertical bar runs down the right inside the border and stops above a
  // horizontal bar, and the horizontal bar runs along the bottom and stops short of a vertical
  // bar.
  const TRect E = TWinControl::NonClientInsets();
  bool H, V;
  BarVisibility(*this, Width() - E.Left - E.Right, Height() - E.Top - E.Bottom, H, V);
  if (Kind == sbVertical) {
    if (!V) return TRect{};
    return Rect(Width() - E.Right - FVert->Size(), E.Top, Width() - E.Right, Height() - E.Bottom - (H ? FHorz->Size() : 0));
  }
  if (!H) return TRect{};
  return Rect(E.Left, Height() - E.Bottom - FHorz->Size(), Width() - E.Right - (V ? FVert->Size() : 0), Height() - E.Bottom);
}

namespace {
// Thumb placement along a bar of length Len (arrows of Size at both ends).
void ThumbSpan(const TControlScrollBar& B, int32_t Len, int32_t& Start, int32_t& Length) {
  // The track is the bar minus an arrow button at each end.
  const int32_t Track = std::max(0, Len - 2 * B.Size());
  const int32_t Page = std::max(1, B.PageSize());
  // The thumb's share of the track equals the page's share of the range, at least 8 px (or the
  // whole track if that is shorter) and at most the track. Example: track 200, page 100, range 400
  // gives 50. A zero range fills the track.
  Length = B.Range() > 0 ? std::clamp(static_cast<int32_t>(int64_t(Track) * Page / B.Range()), std::min(Track, 8), Track) : Track;
  const int32_t MaxPos = B.MaxPosition();
  // The thumb moves over the free track in proportion to the position. Example: track 200, thumb
  // 50, position 150 of 300 with 17 px arrows gives 17 + 75 = 92.
  Start = B.Size() + (MaxPos > 0 ? static_cast<int32_t>(int64_t(Track - Length) * B.Position() / MaxPos) : 0);
}
}  // namespace

void TScrollingWinControl::PaintNonClient(HDC DC) {
  TWinControl::PaintNonClient(DC);
  PaintOnCanvas(DC, *this, [this](TCanvas& C) {
    for (TScrollBarKind K : {sbHorizontal, sbVertical}) {
      const TRect R = ScrollBarRect(K);
      if (R.IsEmpty()) continue;
      TControlScrollBar& B = K == sbHorizontal ? *FHorz : *FVert;
      int32_t Start, Length;
      ThumbSpan(B, K == sbHorizontal ? R.Width() : R.Height(), Start, Length);
      ThemeServices()->DrawScrollBar(C, R, K == sbVertical, Start, Length, B.Size());
    }
    const TRect HR = ScrollBarRect(sbHorizontal), VR = ScrollBarRect(sbVertical);
    // With both bars shown, the square where they meet is filled separately, since neither bar
    // covers it.
    if (!HR.IsEmpty() && !VR.IsEmpty()) {
      C.Brush().SetColor(clBtnFace);
      C.FillRect(Rect(VR.Left, HR.Top, VR.Right, HR.Bottom));
    }
  });
}

bool TScrollingWinControl::NonClientMouse(TInputKind Kind, TMouseButton Button, int32_t X, int32_t Y) {
  if (Kind == ikMouseDown) {
    if (Button != mbLeft) return false;
    for (TScrollBarKind K : {sbHorizontal, sbVertical}) {
      const TRect R = ScrollBarRect(K);
      if (!R.Contains({X, Y})) continue;
      TControlScrollBar& B = K == sbHorizontal ? *FHorz : *FVert;
      const int32_t Along = K == sbHorizontal ? X - R.Left : Y - R.Top;
      const int32_t Len = K == sbHorizontal ? R.Width() : R.Height();
      int32_t Start, Length;
      ThumbSpan(B, Len, Start, Length);
      const uint32_t Msg = K == sbHorizontal ? WM_HSCROLL : WM_VSCROLL;
      // A press on an arrow scrolls a line, one on the track beside the thumb scrolls a page, and
      // one on the thumb starts a drag. Any left press on a bar returns true so nothing else
      // handles it.
      if (Along < B.Size())
        Perform(Msg, SB_LINEUP);
      else if (Along >= Len - B.Size())
        Perform(Msg, SB_LINEDOWN);
      else if (Along < Start)
        Perform(Msg, SB_PAGEUP);
      else if (Along >= Start + Length)
        Perform(Msg, SB_PAGEDOWN);
      else {
        FDragBar = K;
        // Keeps the grab point inside the thumb so the thumb does not jump under the cursor while
        // dragging.
        FDragOffset = Along - Start;
      }
      return true;
    }
    return false;
  }
  // After a thumb press, moves and the release keep coming here wherever the cursor is.
  if (!FDragBar || (Kind != ikMouseMove && Kind != ikMouseUp)) return false;
  const TScrollBarKind K = *FDragBar;
  const TRect R = ScrollBarRect(K);
  TControlScrollBar& B = K == sbHorizontal ? *FHorz : *FVert;
  const int32_t Along = K == sbHorizontal ? X - R.Left : Y - R.Top;
  const int32_t Len = K == sbHorizontal ? R.Width() : R.Height();
  int32_t Start, Length;
  ThumbSpan(B, Len, Start, Length);
  // The free track is at least 1, so a thumb filling the track causes no division by zero.
  const int32_t Track = std::max(1, Len - 2 * B.Size() - Length);
  // Maps the thumb's start back to a position. Example: free track 150, max position 300 and the
  // thumb start 75 px along give 150.
  const int32_t Pos = static_cast<int32_t>(int64_t(Along - FDragOffset - B.Size()) * B.MaxPosition() / Track);
  const uint32_t Msg = K == sbHorizontal ? WM_HSCROLL : WM_VSCROLL;
  if (Kind == ikMouseMove) {
    Perform(Msg, SB_THUMBTRACK, std::clamp(Pos, 0, B.MaxPosition()));
  } else {
    // The release sends the final position and an end-of-scroll notice, then ends the drag.
    Perform(Msg, SB_THUMBPOSITION, std::clamp(Pos, 0, B.MaxPosition()));
    Perform(Msg, SB_ENDSCROLL);
    FDragBar.reset();
  }
  return true;
}

void TScrollingWinControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TScrollingWinControl::WndProc(TMessage& Message) {
  if (Message.Msg == WM_HSCROLL || Message.Msg == WM_VSCROLL) {
    TControlScrollBar& B = Message.Msg == WM_HSCROLL ? *FHorz : *FVert;
    // A page is the client extent, at least 1.
    const int32_t Page = std::max(1, B.PageSize());
    switch (static_cast<TScrollCode>(Message.WParam)) {
      case SB_LINEUP: B.SetPosition(B.Position() - B.Increment); break;
      case SB_LINEDOWN: B.SetPosition(B.Position() + B.Increment); break;
      case SB_PAGEUP: B.SetPosition(B.Position() - Page); break;
      case SB_PAGEDOWN: B.SetPosition(B.Position() + Page); break;
      case SB_THUMBTRACK:
        // Live drag positions apply only when the bar tracks; the final SB_THUMBPOSITION always
        // applies.
        if (B.Tracking()) B.SetPosition(static_cast<int32_t>(Message.LParam));
        break;
      case SB_THUMBPOSITION: B.SetPosition(static_cast<int32_t>(Message.LParam)); break;
      case SB_TOP: B.SetPosition(0); break;
      case SB_BOTTOM: B.SetPosition(B.MaxPosition()); break;
      default: break;
    }
    // Scroll messages are fully handled here and not passed on.
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

}  // namespace varnix
