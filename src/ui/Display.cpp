// The selection display: construction, geometry, view options and input. The composition of the
// picture is in DisplayPaint.cpp.
#include "ui/Display.h"

#include <algorithm>
#include <cstdlib>

#include "common/Numbers.h"
#include "platform/vcl/Forms.h"

namespace varnix {

void InitializeDisplay() {
  // Load all three before registering any, so a missing picture leaves the table as it was.
  HCURSOR Object = LoadCursorFromResource("ObjectCursor");
  HCURSOR Background = nullptr, Hand = nullptr;
  try {
    Background = LoadCursorFromResource("BackgroundCursor");
    Hand = LoadCursorFromResource("HandGrabCursor");
  } catch (...) {
    // Background is still null when its own load raised, and Hand was never assigned, so only what
    // was loaded is released before the error goes on.
    delete Object;
    delete Background;
    throw;
  }
  Screen->SetCursors(ModeToCursor[smObject], Object);
  Screen->SetCursors(ModeToCursor[smBackground], Background);
  Screen->SetCursors(HandGrabCursor, Hand);
}

void FinalizeDisplay() {
  // At shut-down Screen may already be gone; then there are no cursor entries left to clear.
  if (!Screen) return;
  for (TCursor Index : {ModeToCursor[smObject], ModeToCursor[smBackground], HandGrabCursor})
    Screen->SetCursors(Index, nullptr);
}

int32_t CalculateScrollPos(int32_t OldPos, int32_t OldRange, int32_t ClientSize, int32_t NewRange) {
  // A zero or negative old range has no position to carry over, so the view starts at 0.
  if (OldRange <= 0) return 0;
  // Keeps the point at the centre of the view at the same relative place. OldPos 100, OldRange
  // 400, ClientSize 200 and NewRange 800 give MulDiv(200, 800, 400) − 100 = 300.
  return MulDiv(OldPos + ClientSize / 2, NewRange, OldRange) - ClientSize / 2;
}

TSelectionDisplay::TSelectionDisplay(TComponent* AOwner) : TAdvScrollControl(AOwner) {
  FTimer.reset(NewObject<TTimer>(nullptr));
  FTimer->SetEnabled(false);
  // The timer starts disabled with a 500 ms interval and calls TimerTimer when it fires.
  FTimer->SetInterval(500);
  FTimer->OnTimer = [this](TObject* Sender) { TimerTimer(Sender); };
  FMarkers.OnChange = [this](TObject* Sender) { MarkersChange(Sender); };
  // Tracking moves the view while the thumb is dragged, not only on release.
  HorzScrollBar().SetTracking(true);
  VertScrollBar().SetTracking(true);
  SetBounds(Left(), Top(), 49, 49);
  InitializeTile();
}

TSelectionDisplay::~TSelectionDisplay() = default;

void TSelectionDisplay::CreateParams(TCreateParams& Params) {
  TAdvScrollControl::CreateParams(Params);
  // The picture is centred in the view by DocumentOrigin, so every resize must repaint all of it.
  Params.WindowClass.style |= CS_HREDRAW | CS_VREDRAW;
  Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// ---- Document, selection and view options ----

void TSelectionDisplay::UpdateDocument() {
  // The mask always matches the document's size; a new document also clears the selection and
  // refits the scroll ranges.
  FMask.Resize(FDocument.Width(), FDocument.Height());
  ClearSelection();
  UpdateDimensions();
  InvalidateBuffer();
}

void TSelectionDisplay::ClearSelection() {
  // The whole mask is filled with 255, and the edges are emptied before UpdateSelection runs.
  FMask.FillRect(Rect(0, 0, FMask.Width(), FMask.Height()), 255);
  FEdges.Clear();
  UpdateSelection();
}

void TSelectionDisplay::SetShowMarkers(bool Value) {
  if (FShowMarkers == Value) return;
  FShowMarkers = Value;
  InvalidateBuffer();
}

void TSelectionDisplay::SetShowSelection(TSelectionShowMode Value) {
  if (FShowSelection == Value) return;
  FShowSelection = Value;
  InvalidateBuffer();
}

void TSelectionDisplay::SetZoomLevel(TZoomLevel Value) {
  if (FZoomLevel == Value) return;
  // The stored level is clamped to MinZoomLevel … MaxZoomLevel.
  FZoomLevel = std::clamp(Value, MinZoomLevel, MaxZoomLevel);
  UpdateDimensions();
  InvalidateBuffer();
  Repaint();
}

void TSelectionDisplay::UpdateDimensions() {
  // The old sizes and positions are read before the ranges change, so CalculateScrollPos can carry
  // the view's centre over to the new scale.
  const int32_t OldWidth = FScaledWidth, OldHeight = FScaledHeight;
  const int32_t OldX = HorzScrollBar().Position(), OldY = VertScrollBar().Position();
  FScaledWidth = Round(ZoomFactor() * FDocument.Width());
  FScaledHeight = Round(ZoomFactor() * FDocument.Height());
  HorzScrollBar().SetRange(FScaledWidth);
  HorzScrollBar().SetPosition(CalculateScrollPos(OldX, OldWidth, ClientWidth(), FScaledWidth));
  VertScrollBar().SetRange(FScaledHeight);
  VertScrollBar().SetPosition(CalculateScrollPos(OldY, OldHeight, ClientHeight(), FScaledHeight));
}

void TSelectionDisplay::InvalidateBuffer() {
  FBufferValid = false;
  FMaskedValid = false;
  Invalidate();
}

void TSelectionDisplay::MarkersChange(TObject*) {
  InvalidateBuffer();
  Change();
}

void TSelectionDisplay::Change() {
  if (auto H = OnChange) H(this);
}

// ---- Geometry ----

int32_t TSelectionDisplay::ScrollPosition(TScrollBarKind Kind) const {
  // The cast only reaches the bars' positions; nothing is changed.
  auto& Self = const_cast<TSelectionDisplay&>(*this);  // the bars have no const accessors
  return Kind == sbHorizontal ? Self.HorzScrollBar().Position() : Self.VertScrollBar().Position();
}

TPoint TSelectionDisplay::DocumentOrigin() const {
  // A document smaller than the view is centred; a larger one is scrolled.
  return {std::max((FBuffer.Width() - FScaledWidth) / 2, 0) - ScrollPosition(sbHorizontal),
          std::max((FBuffer.Height() - FScaledHeight) / 2, 0) - ScrollPosition(sbVertical)};
}

TPoint TSelectionDisplay::ClientToDocument(TPoint P) const {
  // Before a document with a size is shown there is no mapping, and every client point maps to
  // OutsideDocument.
  if (FScaledWidth <= 0 || FScaledHeight <= 0) return OutsideDocument;
  const TPoint O = DocumentOrigin();
  return {MulDiv(P.X - O.X, FDocument.Width(), FScaledWidth), MulDiv(P.Y - O.Y, FDocument.Height(), FScaledHeight)};
}

TPoint TSelectionDisplay::DocumentToClient(TPoint P) const {
  const TPoint O = DocumentOrigin();
  // Markers loaded from a file may lie anywhere in the 32-bit plane: scale and offset in 64 bits
  // and keep the result far outside the view rather than let it wrap into it.
  auto Map = [](int32_t V, int32_t Scaled, int32_t Size, int32_t Offset) -> int32_t {
    if (Size <= 0) return Offset + MulDiv(V, Scaled, Size);  // MulDiv's answer for a zero divisor
    const int64_t S = static_cast<int64_t>(V) * Scaled / Size + Offset;
    return static_cast<int32_t>(std::clamp<int64_t>(S, -0x40000000, 0x40000000));
  };
  return {Map(P.X, FScaledWidth, FDocument.Width(), O.X), Map(P.Y, FScaledHeight, FDocument.Height(), O.Y)};
}

bool TSelectionDisplay::InsideDocumentOnScreen(TPoint P) const {
  // Truncation toward zero maps up to one screen pixel less than a document pixel left of (or
  // above) the document onto its first column (or row): the screen rectangle decides.
  const TPoint O = DocumentOrigin();
  return P.X >= O.X && P.Y >= O.Y && P.X < O.X + FScaledWidth && P.Y < O.Y + FScaledHeight;
}

int32_t TSelectionDisplay::MarkerAtDocumentPos(TPoint P) const {
  int32_t Index, Distance;
  FMarkers.Find(P, Index, Distance);
  // The hit radius is about 5 screen pixels turned into document pixels: at a zoom factor of 2 a
  // marker counts within 2.55.
  if (Distance > 5.1 / ZoomFactor()) return -1;
  return Index;
}

TSelectionMode TSelectionDisplay::GetActualMode(TShiftState Shift) const {
  // Holding Ctrl flips the selection mode through InverseMode.
  return Shift.Contains(ssCtrl) ? InverseMode[SelectionMode] : SelectionMode;
}

// ---- Input ----

void TSelectionDisplay::UpdateCursor() {
  // Panning (space or middle button) outranks hovering a marker, which outranks the selection
  // mode's cursor.
  if (FSpaceDown || FMiddlePan)
    SetCursor(HandGrabCursor);
  else if (FMarkerHover)
    SetCursor(crDefault);
  else
    SetCursor(ModeToCursor[GetActualMode(FShiftState)]);
}

void TSelectionDisplay::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE) {
    FSpaceDown = true;
    // Clearing Key consumes the space key so no other handler acts on it. The shift state is kept
    // so a Ctrl press changes the cursor at once.
    Key = 0;
  }
  FShiftState = Shift;
  UpdateCursor();
}

void TSelectionDisplay::HandleKeyUp(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE) {
    FSpaceDown = false;
    Key = 0;
  }
  FShiftState = Shift;
  UpdateCursor();
}

void TSelectionDisplay::PanTo(TPoint& From, TPoint To) {
  // The document follows the hand.
  HorzScrollBar().SetPosition(HorzScrollBar().Position() + From.X - To.X);
  VertScrollBar().SetPosition(VertScrollBar().Position() + From.Y - To.Y);
  // The origin has moved, so the buffer must be rebuilt.
  FBufferValid = false;
  // From advances so that the next move is measured from here.
  From = To;
}

void TSelectionDisplay::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvScrollControl::MouseDown(Button, Shift, X, Y);
  // Self turns null when a call made on the way has freed the control; each check stops the method
  // then.
  if (!Self) return;
  if (Button == mbMiddle) {
    // The middle button pans like the hand, wherever it is pressed.
    FMiddlePan = true;
    FMiddleStart = {X, Y};
    UpdateCursor();
    return;
  }
  if (Button != mbLeft) return;
  FDragStart = {X, Y};
  if (FSpaceDown) {
    FDragMode = sdmScroll;
    return;
  }
  const TPoint P = ClientToDocument({X, Y});
  const int32_t Index = FShowMarkers ? MarkerAtDocumentPos(P) : -1;
  if (Index >= 0) {
    FMarkers.Select(Index);
    FDragMode = sdmClick;
    // A drag may follow: its steps up to the release are one history step.
    if (FGestureOpen) FHistory.EndAction(FMarkers);
    FHistory.BeginAction(FMarkers);
    FGestureOpen = true;
    InvalidateBuffer();
  } else if (FDocument.ContainsPoint(P) && InsideDocumentOnScreen({X, Y})) {
    SetShowMarkers(true);
    FHistory.BeginAction(FMarkers);
    FMarkers.Add(P, MarkerTypes[GetActualMode(Shift)]);
    if (!Self) return;
    FHistory.EndAction(FMarkers);
  }
}

void TSelectionDisplay::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvScrollControl::MouseMove(Shift, X, Y);
  if (!Self) return;
  // Middle-button panning runs alongside any left-button drag mode.
  if (FMiddlePan) PanTo(FMiddleStart, {X, Y});
  const TPoint P = ClientToDocument({X, Y});
  switch (FDragMode) {
    case sdmScroll:
      PanTo(FDragStart, {X, Y});
      break;
    case sdmClick:
      // Moves shorter than DragThreshold on both axes stay a click; a longer one becomes a drag
      // and falls through, so this step already moves the marker.
      if (std::abs(X - FDragStart.X) < DragThreshold && std::abs(Y - FDragStart.Y) < DragThreshold) break;
      FDragMode = sdmDrag;
      [[fallthrough]];
    case sdmDrag: {
      // The previous pointer point and the current one are both mapped to the document, and the
      // markers move by their difference. FDragStart advances so that each step moves them only by
      // the new part.
      const TPoint Q = ClientToDocument(FDragStart);
      FDragStart = {X, Y};
      FMarkers.Drag(P.X - Q.X, P.Y - Q.Y);
      if (!Self) return;
      break;
    }
    case sdmNone: break;
  }
  // Markers that are hidden never count as hovered.
  FMarkerHover = FShowMarkers && MarkerAtDocumentPos(P) != -1;
  FShiftState = Shift;
  UpdateCursor();
}

void TSelectionDisplay::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvScrollControl::MouseUp(Button, Shift, X, Y);
  if (!Self) return;
  // Runs the move first so the release point is applied to any drag or pan before it ends.
  MouseMove(Shift, X, Y);
  if (!Self) return;
  if (Button == mbMiddle) {
    FMiddlePan = false;
    UpdateCursor();
    return;
  }
  // A left or right release ends the drag mode and closes the gesture's history step, so a drag of
  // several steps undoes as one.
  FDragMode = sdmNone;
  if (FGestureOpen) {
    FGestureOpen = false;
    FHistory.EndAction(FMarkers);
  }
}

bool TSelectionDisplay::MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  if (TAdvScrollControl::MouseWheel(Shift, WheelDelta, MousePos)) return true;
  // A delta smaller than a notch still counts as one: 60 gives 1 and −240 gives −2.
  const int32_t Notches = WheelDelta / 120 != 0 ? WheelDelta / 120 : (WheelDelta > 0 ? 1 : -1);
  if (WheelDelta == 0) return true;
  if (Shift.Contains(ssCtrl)) {
    // Away from the user (up) zooms in.
    const TZoomLevel Level = std::clamp(FZoomLevel + (Notches > 0 ? 1 : -1), MinZoomLevel, MaxZoomLevel);
    if (Level != FZoomLevel) {
      ZoomAt(Level, ScreenToClient(MousePos));
      if (auto H = OnZoom) H(this);
    }
    return true;
  }
  // Shift scrolls horizontally; each notch scrolls by WheelStep of the view's size along that
  // axis.
  TControlScrollBar& Bar = Shift.Contains(ssShift) ? HorzScrollBar() : VertScrollBar();
  const int32_t Step = WheelStep(Shift.Contains(ssShift) ? ClientWidth() : ClientHeight());
  Bar.SetPosition(Bar.Position() - Notches * Step);
  FBufferValid = false;
  return true;
}

void TSelectionDisplay::ZoomAt(TZoomLevel Level, TPoint Anchor) {
  const TPoint OldOrigin = DocumentOrigin();
  const int32_t OldWidth = FScaledWidth, OldHeight = FScaledHeight;
  FZoomLevel = Level;
  UpdateDimensions();
  // The anchor's offset into the document scales with the document; the origin follows.
  auto Position = [](int32_t Anchor, int32_t OldOrigin, int32_t OldSize, int32_t NewSize, int32_t View) {
    // Anchor 150, old origin 50, sizes 200 to 400 and view 300 give an offset of 100·400/200 = 200
    // and a position of 0 − 150 + 200 = 50. The new origin is then −50, and the document point
    // under the anchor is still the one at 200 scaled pixels in.
    const int64_t Offset = OldSize > 0 ? static_cast<int64_t>(Anchor - OldOrigin) * NewSize / OldSize : 0;
    return static_cast<int32_t>(std::max<int64_t>(0, (View - NewSize) / 2) - Anchor + Offset);
  };
  HorzScrollBar().SetPosition(Position(Anchor.X, OldOrigin.X, OldWidth, FScaledWidth, FBuffer.Width()));
  VertScrollBar().SetPosition(Position(Anchor.Y, OldOrigin.Y, OldHeight, FScaledHeight, FBuffer.Height()));
  InvalidateBuffer();
  Repaint();
}

void TSelectionDisplay::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      // The paint covers the whole client area.
      Message.Result = 1;
      return;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Scrolling moves the document origin, so the buffer must be rebuilt before the next paint.
      FBufferValid = false;
      break;
    default: break;
  }
  TAdvScrollControl::WndProc(Message);
}

void TSelectionDisplay::Resize() {
  TAdvScrollControl::Resize();
  FBuffer.SetHeight(0);
  // The buffer always has the client size. Its picture is stale after any resize.
  FBuffer.SetSize(ClientWidth(), ClientHeight());
  FBufferValid = false;
}

void TSelectionDisplay::Paint() {
  // The buffer is rebuilt only when something marked it stale; otherwise a paint just copies it.
  if (!FBufferValid) {
    PaintBuffer();
    FBufferValid = true;
  }
  Canvas().CopyRect(Rect(0, 0, FBuffer.Width(), FBuffer.Height()), FBuffer.Canvas(),
                    Rect(0, 0, FBuffer.Width(), FBuffer.Height()));
}

}  // namespace varnix
