// The selection display: the editor's central view. It shows the document over a checkerboard at
// one of nineteen zoom levels, the current selection as animated marching edges or as the faded
// document, and the markers on top; and it turns mouse and keyboard input into marker edits.
//
// The display owns the document image, the marker list, the selection mask and the outline. Its
// owner (the editor window) loads Document and calls UpdateDocument, copies the results of a
// calculation into Mask and Edges and calls UpdateSelection, sets the view options, forwards its
// key events to HandleKeyDown/HandleKeyUp, and listens to OnChange, which fires whenever the
// markers change, to start a new calculation.
//
// Geometry. The document is scaled to ScaledWidth × ScaledHeight; when it is smaller than the
// view it is centred, otherwise the scroll bars scroll it. Every conversion between screen and
// document coordinates is an integer MulDiv (64-bit product, truncated toward zero), so a screen
// point maps to the same document pixel on every machine.
//
// Painting. The whole picture is composed once into Buffer (PaintBuffer) and merely copied on
// ordinary repaints; InvalidateBuffer, resizing and scrolling force a new composition. While
// marching edges are shown, a 500 ms timer moves their stripes and recomposes the buffer.
//
// Gestures (left button): a click on a shown marker selects it; a drag that starts on one moves
// the selected marker (one change notification per movement step); a click elsewhere on the
// document adds a marker of the current mode (the other kind while Ctrl is held) and selects it; a
// click outside the document does nothing; with the space bar held a drag pans the view. The middle
// button dragged anywhere pans the view too. The mouse wheel scrolls (Shift: sideways); Ctrl+wheel
// zooms one level in or out keeping the document point under the pointer where it is.
//
// History: every marker edit the display makes (a marker added, one whole drag) and every edit the
// owner brackets with BeginEdit/EndEdit is one step of History(); Undo and Redo go through it.
//
// Module start-up: InitializeDisplay registers the cursors 101 ("ObjectCursor"), 102
// ("BackgroundCursor") and 103 ("HandGrabCursor") with the screen (EResNotFound when one is
// missing); FinalizeDisplay removes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/CoreBitmaps.h"
#include "core/CoreClasses.h"
#include "platform/vcl/ExtCtrls.h"
#include "ui/AdvCtrls.h"
#include "ui/MarkerHistory.h"
#include "ui/Markers.h"

namespace varnix {

// Which kind of marker a click adds.
enum TSelectionMode { smObject, smBackground };
// The state of the current left-button gesture.
enum TSelectionDragMode { sdmNone, sdmClick, sdmDrag, sdmScroll };
// How the selection is shown.
enum TSelectionShowMode { ssHideSelection, ssShowEdges, ssShowSelection, ssMaskDocument };

// A zoom level, −9 … 9; ZoomFactors gives its magnification.
using TZoomLevel = int32_t;
inline constexpr TZoomLevel MinZoomLevel = -9;
inline constexpr TZoomLevel MaxZoomLevel = 9;
inline constexpr double ZoomFactors[MaxZoomLevel - MinZoomLevel + 1] = {
    0.05, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,
    2,    3,        4,        5,       6,       7,       8,       12,      16};
inline constexpr double ZoomFactorOf(TZoomLevel Level) { return ZoomFactors[Level - MinZoomLevel]; }

// The two colours of the marching edges, black and white.
inline constexpr TColor Colors[2] = {clBlack, clWhite};
inline constexpr TSelectionMode InverseMode[2] = {smBackground, smObject};
inline constexpr TSelectionMarkerType MarkerTypes[2] = {mtObject, mtBackground};
inline constexpr TCursor ModeToCursor[2] = {101, 102};
inline constexpr TCursor HandGrabCursor = 103;

void InitializeDisplay();
void FinalizeDisplay();

// The scroll position that keeps the content point at the centre of the view there when the
// content's size changes from OldRange to NewRange; 0 when OldRange ≤ 0.
int32_t CalculateScrollPos(int32_t OldPos, int32_t OldRange, int32_t ClientSize, int32_t NewRange);

class TSelectionDisplay : public TAdvScrollControl {
 public:
  explicit TSelectionDisplay(TComponent* AOwner);
  ~TSelectionDisplay() override;
  const char* ClassName() const override { return "TSelectionDisplay"; }

  // The owner's data. Document: filled by the owner, then UpdateDocument. Mask (document size,
  // 255 selected … 0 not) and Edges (outline pixels with their sides): replaced by the owner,
  // then UpdateSelection.
  TColorBitmap& Document() { return FDocument; }
  TSelectionMarkerList& Markers() { return FMarkers; }
  TGrayscaleBitmap& Mask() { return FMask; }
  TPointList& Edges() { return FEdges; }

  // After the owner has loaded Document: the mask takes the document's size and selects
  // everything, the scaled size and the scroll bars follow, and the picture is recomposed.
  void UpdateDocument();
  // After the owner has changed Mask or Edges.
  void UpdateSelection() { InvalidateBuffer(); }
  // Selects everything (Mask all 255) and clears the outline.
  void ClearSelection();

  bool ShowMarkers() const { return FShowMarkers; }
  void SetShowMarkers(bool Value);
  TSelectionShowMode ShowSelection() const { return FShowSelection; }
  void SetShowSelection(TSelectionShowMode Value);
  TZoomLevel ZoomLevel() const { return FZoomLevel; }
  // REQUIRES: MinZoomLevel <= Value <= MaxZoomLevel. Keeps the document point at the centre of the
  // view there and repaints at once.
  void SetZoomLevel(TZoomLevel Value);
  double ZoomFactor() const { return ZoomFactorOf(FZoomLevel); }
  // The kind of marker a plain click adds; written by the owner.
  TSelectionMode SelectionMode = smObject;

  int32_t ScaledWidth() const { return FScaledWidth; }
  int32_t ScaledHeight() const { return FScaledHeight; }
  // The document pixel under a client point. While the document has no size on screen (a tiny
  // document at the smallest zoom levels) every client point lies outside it: the result is then
  // OutsideDocument.
  TPoint ClientToDocument(TPoint P) const;
  static constexpr TPoint OutsideDocument{-0x40000000, -0x40000000};
  // Whether a client point lies on the document's picture.
  bool InsideDocumentOnScreen(TPoint P) const;
  // The top-left corner on screen (client coordinates) of a document pixel.
  TPoint DocumentToClient(TPoint P) const;
  // The index of the marker hit at document point P (within 5.1 screen pixels, as a chessboard
  // distance; the earliest of equally near markers), or −1.
  int32_t MarkerAtDocumentPos(TPoint P) const;
  // SelectionMode, or the other mode while Ctrl is in Shift.
  TSelectionMode GetActualMode(TShiftState Shift) const;

  // The owner's key events: the space bar (consumed, Key becomes 0) turns the hand tool on and
  // off; every key updates the modifiers and the cursor.
  void HandleKeyDown(uint16_t& Key, TShiftState Shift);
  void HandleKeyUp(uint16_t& Key, TShiftState Shift);

  // The picture must be composed anew (and the masked document rebuilt) on the next paint.
  void InvalidateBuffer();

  // Raised when the markers change.
  TNotifyEvent OnChange;
  // Raised when the wheel has changed the zoom level.
  TNotifyEvent OnZoom;

  // ---- History of marker edits ----
  TMarkerHistory& History() { return FHistory; }
  // Brackets an edit of the owner's (delete, clear, open a file): one undo step when it changed the
  // markers.
  void BeginEdit() { FHistory.BeginAction(FMarkers); }
  void EndEdit() { FHistory.EndAction(FMarkers); }
  // Takes back the last step, or does it again; false when there is none.
  bool Undo() { return FHistory.Undo(FMarkers); }
  bool Redo() { return FHistory.Redo(FMarkers); }

  // ---- Wheel and middle button ----
  // Zooms to Level keeping the document point under the client point Anchor where it is (as far as
  // the scroll range allows). REQUIRES: MinZoomLevel <= Level <= MaxZoomLevel.
  void ZoomAt(TZoomLevel Level, TPoint Anchor);
  // The scroll step of one wheel notch along an axis of the given client size.
  static int32_t WheelStep(int32_t ClientSize) { return std::max(32, ClientSize / 10); }
  bool MiddlePanning() const { return FMiddlePan; }

  // State, for the owner and for tests.
  TSelectionDragMode DragMode() const { return FDragMode; }
  bool SpaceDown() const { return FSpaceDown; }
  bool BufferValid() const { return FBufferValid; }
  int32_t EdgePhase() const { return FEdgePhase; }
  const TBitmap& Buffer() const { return FBuffer; }
  const TTimer& Timer() const { return *FTimer; }
  // Composes the picture into Buffer now (what a paint does when the buffer is not valid).
  void PaintBuffer();
  // One tick of the marching edges: the stripes move one step and the picture is recomposed.
  void TimerTimer(TObject* Sender);

  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  bool MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) override;
  void WndProc(TMessage& Message) override;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Resize() override;
  void Paint() override;
  void MarkersChange(TObject* Sender);
  void Change();

 private:
  void InitializeTile();
  void UpdateDimensions();
  void UpdateCursor();
  // Scrolls the view so that the document moves from From to To (client points); From becomes To.
  void PanTo(TPoint& From, TPoint To);
  // The document's top-left corner on screen.
  TPoint DocumentOrigin() const;
  int32_t ScrollPosition(TScrollBarKind Kind) const;
  void DrawTile(TBitmap& Target, const TRect& R, TPoint Origin) const;
  void DrawSelectionEdges(TPoint Origin);
  void DrawMarkers();
  // Makes the part of MaskedDocument that Need covers (document coordinates) current.
  void PrepareMaskedDocument(const TRect& Need);

  TBitmap FBuffer;              // back buffer, always the size of the client area
  TShiftState FShiftState;      // the modifiers last reported by a mouse or key event
  TColorBitmap FDocument;
  bool FBufferValid = false;    // Buffer holds the current picture
  bool FMaskedValid = false;    // MaskedDocument matches Document and Mask
  bool FMarkerHover = false;    // the pointer is over a shown marker
  bool FSpaceDown = false;      // the hand tool is active
  TSelectionMarkerList FMarkers;
  TColorBitmap FMaskedDocument;  // the document faded by the selection
  // The columns [first, second) of each MaskedDocument row that are current while MaskedValid:
  // only what comes into view is faded, so a large document costs what the view shows.
  std::vector<std::pair<int32_t, int32_t>> FMaskedRows;
  TSelectionDragMode FDragMode = sdmNone;
  TPoint FDragStart;            // client position of the press, or of the last drag or pan step
  TGrayscaleBitmap FMask;
  TPointList FEdges;
  int32_t FEdgePhase = 0;       // phase of the marching-edges animation, 0 … 7
  bool FShowMarkers = true;
  TSelectionShowMode FShowSelection = ssShowEdges;
  TBitmap FTile;                // the 16 × 16 checkerboard tile
  TOwned<TTimer> FTimer;        // 500 ms, runs only while edges are shown
  TMarkerHistory FHistory;
  bool FGestureOpen = false;    // a press on a marker began a history step that its release ends
  bool FMiddlePan = false;      // the middle button is held: the view follows it
  TPoint FMiddleStart;          // client position of the middle press or of the last pan step
  int32_t FScaledWidth = 0, FScaledHeight = 0;
  TZoomLevel FZoomLevel = 0;
};

}  // namespace varnix
