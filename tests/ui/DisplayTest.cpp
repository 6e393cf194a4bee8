/*
 * Exercises the selection display on a headless form: how client points map to document pixels at
 * each zoom level, how mouse, wheel and key gestures add, select, drag or pan, how marker edits
 * enter the undo history, and what the composed paint buffer holds. Each test builds a
 * TDisplayFixture first, which creates the form and display, sizes the client area and fills a
 * one-colour document. Painting tests then call PaintBuffer themselves and read raw buffer pixels.
 * The module tests at the end set the resource directory before initialising cursors or glyphs,
 * and finalise them again.
 */
#include "ui/Display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "ui/MarkerGlyphs.h"

namespace varnix {
namespace {

// A display on a headless form, its client area ClientW × ClientH, showing a W × H document of one
// colour.
struct TDisplayFixture {
  // The form is created with no owner; the display is constructed with it and parented to it, so
  // the form must exist before Display is assigned.
  TOwned<TForm> Form{new TForm(nullptr)};
  TSelectionDisplay* Display;
  // Counts OnChange calls from the display; tests compare it against a baseline or reset it after
  // setup so only gesture notifications count.
  int32_t Notifications = 0;

  // The headless backend is chosen before any control exists; the form is made 100 pixels larger
  // than the display so the whole display lies inside it.
  TDisplayFixture(int32_t ClientW, int32_t ClientH, int32_t W, int32_t H, TColorPixel Color = {200, 0, 0, 255}) {
    Application->SetBackend(bkHeadless);
    Form->SetBounds(0, 0, ClientW + 100, ClientH + 100);
    Display = new TSelectionDisplay(Form.get());
    Display->SetParent(Form.get());
    Display->HandleNeeded();
    Display->SetBounds(0, 0, ClientW + 4, ClientH + 4);  // a 2-pixel sunken edge on every side
    // The lambda captures this, so the fixture must not be copied or moved while the display can
    // still fire OnChange.
    Display->OnChange = [this](TObject*) { ++Notifications; };
    SetDocument(W, H, Color);
  }
  // Resizes, fills every pixel, then calls UpdateDocument; the masking test relies on
  // UpdateDocument leaving the whole document selected.
  void SetDocument(int32_t W, int32_t H, TColorPixel Color) {
    Display->Document().Resize(W, H);
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) Display->Document().SetPixel(X, Y, Color);
    Display->UpdateDocument();
  }
  // Down adds ssLeft to the shift state and up drops it, both at the same point, so the pointer
  // never moves and the gesture stays a click rather than a drag.
  void Click(int32_t X, int32_t Y, TShiftState Shift = {}) {
    Display->MouseDown(mbLeft, Shift + TShiftState{ssLeft}, X, Y);
    Display->MouseUp(mbLeft, Shift, X, Y);
  }
  uint32_t BufferPixel(int32_t X, int32_t Y) const { return Display->Buffer().RawPixel(X, Y); }
  TPoint MarkerAt(int32_t I) const { return Display->Markers().Markers(I)->Position(); }
};

// Packs red into the low byte, then green and blue, with alpha 0xFF on top; Opaque(200, 0, 0) is
// 0xFF0000C8, matching RawPixel values.
constexpr uint32_t Opaque(uint8_t R, uint8_t G, uint8_t B) { return R | (G << 8) | (B << 16) | 0xFF000000u; }
constexpr uint32_t Black = Opaque(0, 0, 0), White = Opaque(255, 255, 255), Silver = Opaque(192, 192, 192),
                   Red = Opaque(200, 0, 0);

// At factor 1 the 300 × 200 document is centred in 500 × 400: offset (500 − 300) / 2 = 100 and
// (400 − 200) / 2 = 100.
TEST(SelectionDisplayGeometry, CentresASmallDocumentAndMapsClientPointsToPixels) {
  TDisplayFixture F(500, 400, 300, 200);
  ASSERT_EQ(F.Display->ClientWidth(), 500);
  ASSERT_EQ(F.Display->ClientHeight(), 400);
  EXPECT_EQ(F.Display->ClientToDocument({100, 100}), (TPoint{0, 0}));
  EXPECT_EQ(F.Display->ClientToDocument({399, 299}), (TPoint{299, 199}));
  // ClientToDocument does not clamp: one pixel left of the document yields column −1.
  EXPECT_EQ(F.Display->ClientToDocument({99, 100}), (TPoint{-1, 0}));
  EXPECT_EQ(F.Display->DocumentToClient({0, 0}), (TPoint{100, 100}));

  // At factor 1/2 the same view shows 150 × 100 pixels centred at (175, 150).
  F.Display->SetZoomLevel(-2);
  // Factor 1/2 gives 300 / 2 = 150 wide; client (177, 153) is 2 and 3 pixels in from (175, 150),
  // so 2 × 2 = 4 and 3 × 2 = 6 in the document.
  EXPECT_EQ(F.Display->ScaledWidth(), 150);
  EXPECT_EQ(F.Display->ClientToDocument({175, 150}), (TPoint{0, 0}));
  EXPECT_EQ(F.Display->ClientToDocument({177, 153}), (TPoint{4, 6}));
  EXPECT_EQ(F.Display->DocumentToClient({4, 6}), (TPoint{177, 153}));
}

// A 1000-wide document in a 500-wide view starts at scroll 0 with column 250 in the middle. At
// factor 2 the range is 2000, and keeping column 250 at client x 250 needs scroll 250 × 2 − 250 =
// 250.
TEST(SelectionDisplayGeometry, ZoomKeepsTheCentreColumnAtTheCentre) {
  TDisplayFixture F(500, 400, 1000, 100);
  ASSERT_EQ(F.Display->HorzScrollBar().Position(), 0);
  EXPECT_EQ(F.Display->ClientToDocument({250, 0}).X, 250);
  F.Display->SetZoomLevel(1);
  EXPECT_EQ(F.Display->HorzScrollBar().Position(), 250);
  EXPECT_EQ(F.Display->ClientToDocument({250, 0}).X, 250);
  // Old position 0, old range 1000, page 500, new range 2000: the old centre (0 + 250) scaled by 2
  // is 500, minus half a page gives 250.
  EXPECT_EQ(CalculateScrollPos(0, 1000, 500, 2000), 250);
  // With an old range of 0 the result is 0 whatever the old position.
  EXPECT_EQ(CalculateScrollPos(40, 0, 500, 2000), 0) << "no old range";
}

// The radius table fits five screen pixels divided by the factor and truncated: 5 / 2 → 2, 5 / 1 =
// 5, 5 × 2 = 10, 5 × 4 = 20.
TEST(SelectionDisplayGeometry, HitRadiusFollowsTheZoomAndTheEarliestMarkerWins) {
  TDisplayFixture F(500, 400, 300, 200);
  F.Display->Markers().Add({10, 10}, mtObject);
  struct Case {
    TZoomLevel Level;
    int32_t Hit, Miss;  // chessboard distances in document pixels
  } Cases[] = {{1, 2, 3}, {0, 5, 6}, {-2, 10, 11}, {-4, 20, 21}};
  for (const Case& C : Cases) {
    SCOPED_TRACE("zoom level " + std::to_string(C.Level));
    F.Display->SetZoomLevel(C.Level);
    // Chessboard distance is the larger of |dx| and |dy|, so a horizontal offset of Hit and a
    // vertical offset of Miss each test one axis.
    EXPECT_EQ(F.Display->MarkerAtDocumentPos({10 + C.Hit, 10}), 0);
    EXPECT_EQ(F.Display->MarkerAtDocumentPos({10, 10 - C.Miss}), -1);
  }
  F.Display->SetZoomLevel(0);
  F.Display->Markers().Add({14, 10}, mtBackground);
  // Markers at x 10 and 14: x 12 is 2 from each, so the lower index wins; x 13 is 3 from the first
  // and 1 from the second.
  EXPECT_EQ(F.Display->MarkerAtDocumentPos({12, 10}), 0) << "equally near: the earlier marker";
  EXPECT_EQ(F.Display->MarkerAtDocumentPos({13, 10}), 1);
}

// At MinZoomLevel the scaled width is 0, so no client point maps into the document, a click adds
// nothing and PaintBuffer must return without drawing.
TEST(SelectionDisplayGeometry, ADocumentWithoutSizeOnScreenHasNoPointInside) {
  TDisplayFixture F(100, 100, 10, 10);
  F.Display->SetZoomLevel(MinZoomLevel);  // 0.05 × 10 rounds to 0
  ASSERT_EQ(F.Display->ScaledWidth(), 0);
  EXPECT_EQ(F.Display->ClientToDocument({50, 50}), TSelectionDisplay::OutsideDocument);
  F.Click(50, 50);
  EXPECT_EQ(F.Display->Markers().Count(), 0);
  F.Display->PaintBuffer();  // nothing to draw, nothing to divide by
}

TEST(SelectionDisplayGestures, AClickOnTheDocumentAddsAndSelectsAMarker) {
  TDisplayFixture F(500, 400, 300, 200);
  // Client (110, 120) minus the offset (100, 100) is document (10, 20); the new marker is an
  // object marker, selected, with one notification.
  F.Click(110, 120);
  ASSERT_EQ(F.Display->Markers().Count(), 1);
  EXPECT_EQ(F.MarkerAt(0), (TPoint{10, 20}));
  EXPECT_EQ(F.Display->Markers().Markers(0)->MarkerType(), mtObject);
  EXPECT_TRUE(F.Display->Markers().Markers(0)->Selected());
  EXPECT_EQ(F.Notifications, 1);
  EXPECT_EQ(F.Display->DragMode(), sdmNone);

  // Outside the document nothing happens.
  F.Click(50, 50);
  F.Click(400, 120);
  EXPECT_EQ(F.Display->Markers().Count(), 1);
  EXPECT_EQ(F.Notifications, 1);

  // Ctrl adds the other kind; in background mode a plain click adds background.
  F.Click(150, 150, {ssCtrl});
  F.Display->SelectionMode = smBackground;
  F.Click(160, 150);
  F.Click(170, 150, {ssCtrl});
  ASSERT_EQ(F.Display->Markers().Count(), 4);
  EXPECT_EQ(F.Display->Markers().Markers(1)->MarkerType(), mtBackground);
  EXPECT_EQ(F.Display->Markers().Markers(2)->MarkerType(), mtBackground);
  EXPECT_EQ(F.Display->Markers().Markers(3)->MarkerType(), mtObject);
  EXPECT_EQ(F.Notifications, 4);
}

TEST(SelectionDisplayGestures, AClickOnAMarkerSelectsItAndADragBeyondTheThresholdMovesIt) {
  TDisplayFixture F(500, 400, 300, 200);
  F.Display->Markers().Add({10, 20}, mtObject);
  F.Display->Markers().Add({50, 20}, mtObject);
  // Adding markers directly may raise OnChange, so the count restarts here to measure only the
  // gesture.
  F.Notifications = 0;

  // The press at document (11, 21) is within the hit radius of the marker at (10, 20), so it
  // selects that marker, deselects the other and enters sdmClick.
  F.Display->MouseDown(mbLeft, {ssLeft}, 111, 121);
  EXPECT_EQ(F.Display->DragMode(), sdmClick);
  EXPECT_TRUE(F.Display->Markers().Markers(0)->Selected());
  EXPECT_FALSE(F.Display->Markers().Markers(1)->Selected());
  F.Display->MouseMove({ssLeft}, 115, 121);  // 4 pixels: still a click
  EXPECT_EQ(F.Display->DragMode(), sdmClick);
  EXPECT_EQ(F.MarkerAt(0), (TPoint{10, 20}));
  EXPECT_EQ(F.Notifications, 0);
  // Once the pointer is 5 pixels from the press, the mode becomes sdmDrag and the marker jumps by
  // the full offset (5, 0), not by the step since the last move.
  F.Display->MouseMove({ssLeft}, 116, 121);  // 5 pixels: the first step moves it the whole way
  EXPECT_EQ(F.Display->DragMode(), sdmDrag);
  EXPECT_EQ(F.MarkerAt(0), (TPoint{15, 20}));
  EXPECT_EQ(F.Notifications, 1);
  // Total offset from the press is (7, 3), so the marker at (10, 20) ends at (17, 23); each move
  // that changes the position notifies once.
  F.Display->MouseMove({ssLeft}, 118, 124);
  EXPECT_EQ(F.MarkerAt(0), (TPoint{17, 23}));
  EXPECT_EQ(F.Notifications, 2);
  // Releasing at the last move point causes no change and so no notification.
  F.Display->MouseUp(mbLeft, {}, 118, 124);  // no movement: no notification
  EXPECT_EQ(F.Notifications, 2);
  EXPECT_EQ(F.Display->DragMode(), sdmNone);
  EXPECT_EQ(F.MarkerAt(1), (TPoint{50, 20})) << "only the selected marker moves";
  EXPECT_EQ(F.Display->Markers().Count(), 2);
}

// Factor 2 makes the document 600 × 400 in a 700 × 500 view, so it is centred at (50, 50). (49 −
// 50) / 2 = −0.5 truncates to 0, which is why the click test cannot rely on the mapped pixel
// alone.
TEST(SelectionDisplayGestures, AClickBesideAMagnifiedDocumentAddsNothing) {
  // At factor 2 the view shows the 300 × 200 document at (0, 0) scrolled to the centre; a point
  // just left of the document's left edge truncates toward zero onto column 0, yet it is outside.
  TDisplayFixture F(700, 500, 300, 200);
  F.Display->SetZoomLevel(1);
  ASSERT_EQ(F.Display->DocumentToClient({0, 0}), (TPoint{50, 50}));
  EXPECT_EQ(F.Display->ClientToDocument({49, 60}), (TPoint{0, 5}));
  F.Click(49, 60);
  EXPECT_EQ(F.Display->Markers().Count(), 0);
  F.Click(50, 60);
  ASSERT_EQ(F.Display->Markers().Count(), 1);
  EXPECT_EQ(F.MarkerAt(0), (TPoint{0, 5}));
}

// With markers hidden, a click on a marker's spot adds a second marker there instead of selecting,
// and markers become visible again.
TEST(SelectionDisplayGestures, HiddenMarkersCannotBeHitAndAClickShowsThemAgain) {
  TDisplayFixture F(500, 400, 300, 200);
  F.Display->Markers().Add({10, 20}, mtObject);
  F.Display->SetShowMarkers(false);
  F.Click(110, 120);
  EXPECT_TRUE(F.Display->ShowMarkers());
  ASSERT_EQ(F.Display->Markers().Count(), 2);
  EXPECT_EQ(F.MarkerAt(1), (TPoint{10, 20}));
}

TEST(SelectionDisplayGestures, CursorFollowsModeCtrlSpaceAndHover) {
  TDisplayFixture F(500, 400, 300, 200);
  // Key is passed by reference; the handler may zero it to show the key was consumed.
  uint16_t Key = VK_CONTROL;
  F.Display->HandleKeyDown(Key, {ssCtrl});
  // Cursor 102 appears while Ctrl is held and 101 returns on release; the space bar gives 103, and
  // a hover over a marker gives crDefault.
  EXPECT_EQ(F.Display->Cursor(), 102) << "Ctrl shows the other kind at once";
  Key = VK_CONTROL;
  F.Display->HandleKeyUp(Key, {});
  EXPECT_EQ(F.Display->Cursor(), 101);

  Key = VK_SPACE;
  F.Display->HandleKeyDown(Key, {});
  EXPECT_EQ(Key, 0) << "the space bar is consumed";
  EXPECT_EQ(F.Display->Cursor(), 103) << "the hand shows before any mouse movement";
  Key = VK_SPACE;
  F.Display->HandleKeyUp(Key, {});
  EXPECT_EQ(F.Display->Cursor(), 101);

  F.Display->Markers().Add({10, 20}, mtObject);
  // (112, 121) maps to document (12, 21), within the radius of the marker at (10, 20).
  F.Display->MouseMove({}, 112, 121);
  EXPECT_EQ(F.Display->Cursor(), crDefault) << "over a marker";
  F.Display->MouseMove({}, 200, 200);
  EXPECT_EQ(F.Display->Cursor(), 101);
}

// A 1000 × 800 document in a 200 × 100 view can scroll both ways; space is held for the whole
// test, so the press pans instead of adding a marker.
TEST(SelectionDisplayGestures, SpaceAndDragPansTheViewWithoutAddingMarkers) {
  TDisplayFixture F(200, 100, 1000, 800);
  uint16_t Key = VK_SPACE;
  F.Display->HandleKeyDown(Key, {});
  F.Display->HorzScrollBar().SetPosition(100);
  F.Display->VertScrollBar().SetPosition(100);
  F.Display->PaintBuffer();
  F.Display->MouseDown(mbLeft, {ssLeft}, 50, 50);
  EXPECT_EQ(F.Display->DragMode(), sdmScroll);
  // The pointer moves by (−10, −3), so the scroll positions grow by (10, 3) to (110, 103), and the
  // buffer must be repainted.
  F.Display->MouseMove({ssLeft}, 40, 47);  // the document follows the hand
  EXPECT_EQ(F.Display->HorzScrollBar().Position(), 110);
  EXPECT_EQ(F.Display->VertScrollBar().Position(), 103);
  EXPECT_FALSE(F.Display->BufferValid());
  // The release itself pans too: 50 − 45 = 5 from the press gives horizontal 105. The cursor stays
  // 103 because space is still down.
  F.Display->MouseUp(mbLeft, {}, 45, 47);
  EXPECT_EQ(F.Display->HorzScrollBar().Position(), 105);
  EXPECT_EQ(F.Display->DragMode(), sdmNone);
  EXPECT_EQ(F.Display->Markers().Count(), 0);
  EXPECT_EQ(F.Notifications, 0);
  EXPECT_EQ(F.Display->Cursor(), 103);
}

// ---- History, wheel and middle button ----

std::vector<std::string> Describe(const TSelectionMarkerList& L) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < L.Count(); ++I) {
    const TSelectionMarker& M = *L.Markers(I);
    R.push_back(std::string(M.MarkerType() == mtObject ? "o" : "b") + std::to_string(M.Position().X) + "," +
                std::to_string(M.Position().Y) + (M.Selected() ? "*" : ""));
  }
  return R;
}

TEST(SelectionDisplayHistory, EveryKindOfActionIsOneStepAndUndoRedoRestoreIt) {
  TDisplayFixture F(500, 400, 300, 200);
  TSelectionDisplay& D = *F.Display;
  using V = std::vector<std::string>;
  // Each click adding a marker is one undo step, so two clicks give two steps.
  F.Click(110, 120);  // adds o10,20
  F.Click(150, 150, {ssCtrl});  // adds b50,50
  EXPECT_EQ(D.History().UndoCount(), 2u);
  // A drag of many steps is one step; a plain click on a marker is none.
  F.Click(110, 120);
  EXPECT_EQ(D.History().UndoCount(), 2u) << "selecting is no step";
  D.MouseDown(mbLeft, {ssLeft}, 110, 120);
  // Eight moves of 2 pixels take the marker from x 10 to 26, yet the whole drag records a single
  // step at release.
  for (int32_t Step = 1; Step <= 8; ++Step) D.MouseMove({ssLeft}, 110 + 2 * Step, 120);
  D.MouseUp(mbLeft, {}, 126, 120);
  EXPECT_EQ(Describe(D.Markers()), (V{"o26,20*", "b50,50"}));
  EXPECT_EQ(D.History().UndoCount(), 3u);
  // The owner's edits, bracketed.
  D.BeginEdit();
  D.Markers().DeleteSelected();
  D.EndEdit();
  D.BeginEdit();
  D.Markers().DeleteSelected();  // nothing selected: no step
  D.EndEdit();
  EXPECT_EQ(D.History().UndoCount(), 4u);

  const int32_t Before = F.Notifications;
  // Undo restores the deleted marker with its selection and raises OnChange once, not once per
  // marker.
  ASSERT_TRUE(D.Undo());  // the deleted marker comes back, selected
  EXPECT_EQ(F.Notifications, Before + 1) << "one change notification";
  EXPECT_EQ(Describe(D.Markers()), (V{"o26,20*", "b50,50"}));
  ASSERT_TRUE(D.Undo());  // the whole drag
  EXPECT_EQ(Describe(D.Markers()), (V{"o10,20*", "b50,50"}));
  // Undoing the background marker's addition removes it; the object marker stays unselected.
  ASSERT_TRUE(D.Undo());  // the background marker goes; nothing came back
  EXPECT_EQ(Describe(D.Markers()), (V{"o10,20"}));
  // Redo re-adds b50,50 as selected, leaving two redo steps: the drag and the delete.
  ASSERT_TRUE(D.Redo());
  EXPECT_EQ(Describe(D.Markers()), (V{"o10,20", "b50,50*"}));
  EXPECT_EQ(D.History().RedoCount(), 2u);
  // A new action drops the redo steps.
  F.Click(200, 200);
  EXPECT_FALSE(D.History().CanRedo());
  EXPECT_FALSE(D.Redo());
  ASSERT_TRUE(D.Undo());
  ASSERT_TRUE(D.Undo());
  ASSERT_TRUE(D.Undo());
  EXPECT_TRUE(D.Markers().Count() == 0);
  EXPECT_FALSE(D.Undo()) << "nothing left to undo";
}

TEST(SelectionDisplayHistory, TheHistoryKeepsItsLimitDroppingTheOldestSteps) {
  TSelectionMarkerList L;
  // A limit of 3 keeps only the newest three steps; OnChange fires once for each completed action,
  // so five actions give five calls.
  TMarkerHistory H(3);
  int32_t Changes = 0;
  H.OnChange = [&Changes] { ++Changes; };
  for (int32_t I = 0; I < 5; ++I) {
    H.BeginAction(L);
    L.Add({I, I}, mtObject);
    H.EndAction(L);
  }
  EXPECT_EQ(H.UndoCount(), 3u);
  EXPECT_EQ(Changes, 5);
  // Undoing all three kept steps removes markers 4, 3 and 2; the markers at (0, 0) and (1, 1)
  // remain because their steps were dropped.
  while (H.Undo(L)) {
  }
  EXPECT_EQ(L.Count(), 2) << "the two oldest steps were dropped";
  EXPECT_EQ(H.RedoCount(), 3u);
  EXPECT_EQ(TMarkerHistory().Limit, 200u);
}

TEST(SelectionDisplayInput, WheelScrollsAndShiftWheelScrollsSideways) {
  TDisplayFixture F(400, 300, 2000, 1500);
  TSelectionDisplay& D = *F.Display;
  // MouseWheel takes a screen point, so the client point is converted first.
  const TPoint Screen = D.ClientToScreen({100, 100});
  // One notch of −120 scrolls down by WheelStep of the client height; −240 counts as two notches,
  // giving three steps in total.
  D.MouseWheel({}, -120, Screen);  // towards the user: down
  EXPECT_EQ(D.VertScrollBar().Position(), TSelectionDisplay::WheelStep(D.ClientHeight()));
  D.MouseWheel({}, -240, Screen);
  EXPECT_EQ(D.VertScrollBar().Position(), 3 * TSelectionDisplay::WheelStep(D.ClientHeight()));
  // Shift turns the wheel horizontal, using WheelStep of the client width.
  D.MouseWheel({ssShift}, -120, Screen);
  EXPECT_EQ(D.HorzScrollBar().Position(), TSelectionDisplay::WheelStep(D.ClientWidth()));
  // Ten notches up would go below 0, so the position stops at 0; plain and Shift wheel never
  // change the zoom.
  D.MouseWheel({}, 1200, Screen);
  EXPECT_EQ(D.VertScrollBar().Position(), 0) << "kept inside the range";
  EXPECT_EQ(D.ZoomLevel(), 0);
}

TEST(SelectionDisplayInput, CtrlWheelZoomsKeepingThePointUnderThePointer) {
  TDisplayFixture F(400, 300, 3000, 2000);
  TSelectionDisplay& D = *F.Display;
  int32_t Zooms = 0;
  D.OnZoom = [&Zooms](TObject*) { ++Zooms; };
  // Level −4 is factor 1/4: 3000 × 2000 becomes 750 × 500, larger than the 400 × 300 view, so both
  // scroll bars are live.
  D.SetZoomLevel(-4);  // 750 × 500: scrolled
  D.HorzScrollBar().SetPosition(100);
  D.VertScrollBar().SetPosition(60);
  const TPoint Pointer{130, 90};
  const TPoint Under = D.ClientToDocument(Pointer);
  for (TZoomLevel Expected : {-3, -2, -1, 0, 1, 2}) {
    SCOPED_TRACE("zoom level " + std::to_string(Expected));
    D.MouseWheel({ssCtrl}, 120, D.ClientToScreen(Pointer));
    ASSERT_EQ(D.ZoomLevel(), Expected);
    // The same document pixel, to within one pixel of the coarser of the two scales.
    const TPoint Now = D.ClientToDocument(Pointer);
    // A tolerance of 4 document pixels is one screen pixel at the coarsest factor used, 1/4.
    EXPECT_LE(std::abs(Now.X - Under.X), 4);
    EXPECT_LE(std::abs(Now.Y - Under.Y), 4);
  }
  // Twelve more notches pass MaxZoomLevel; OnZoom fires only when the level actually changes,
  // hence 6 plus the levels from 2 to the maximum.
  for (int32_t I = 0; I < 12; ++I) D.MouseWheel({ssCtrl}, 120, D.ClientToScreen(Pointer));
  EXPECT_EQ(D.ZoomLevel(), MaxZoomLevel);
  EXPECT_EQ(Zooms, 6 + (MaxZoomLevel - 2)) << "no zoom (and no notification) beyond the table's end";
  // Thirty notches down reach MinZoomLevel, where the document is smaller than the view and is
  // centred regardless of the pointer.
  for (int32_t I = 0; I < 30; ++I) D.MouseWheel({ssCtrl}, -120, D.ClientToScreen(Pointer));
  EXPECT_EQ(D.ZoomLevel(), MinZoomLevel);
  // A document smaller than the view is centred, wherever the pointer is.
  EXPECT_EQ(D.DocumentToClient({0, 0}), (TPoint{(400 - D.ScaledWidth()) / 2, (300 - D.ScaledHeight()) / 2}));
}

// The middle button pans without space and without adding markers; cursor 103 shows only while the
// button is down.
TEST(SelectionDisplayInput, MiddleButtonPansWithTheHandAndAddsNoMarker) {
  TDisplayFixture F(200, 100, 1000, 800);
  TSelectionDisplay& D = *F.Display;
  D.HorzScrollBar().SetPosition(100);
  D.VertScrollBar().SetPosition(100);
  D.MouseDown(mbMiddle, {ssMiddle}, 50, 50);
  EXPECT_EQ(D.Cursor(), 103);
  // A move of (−10, −5) scrolls to (110, 105). The release at the same point changes nothing, and
  // later moves with no button held do not pan.
  D.MouseMove({ssMiddle}, 40, 45);
  EXPECT_EQ(D.HorzScrollBar().Position(), 110);
  EXPECT_EQ(D.VertScrollBar().Position(), 105);
  D.MouseUp(mbMiddle, {}, 40, 45);
  EXPECT_EQ(D.Cursor(), 101);
  EXPECT_EQ(D.Markers().Count(), 0);
  EXPECT_EQ(F.Notifications, 0);
  D.MouseMove({}, 10, 10);
  EXPECT_EQ(D.HorzScrollBar().Position(), 110) << "the pan ends with the release";
}

// ---- Painting ----

// Compares a rectangle of the buffer with a picture: one character per pixel, from Legend.
void ExpectPicture(const TDisplayFixture& F, TPoint TopLeft, const std::vector<std::string>& Rows,
                   const std::vector<std::pair<char, uint32_t>>& Legend) {
  for (size_t Y = 0; Y < Rows.size(); ++Y)
    for (size_t X = 0; X < Rows[Y].size(); ++X) {
      uint32_t Expected = 0;
      for (const auto& [C, P] : Legend)
        if (C == Rows[Y][X]) Expected = P;
      const int32_t BX = TopLeft.X + static_cast<int32_t>(X), BY = TopLeft.Y + static_cast<int32_t>(Y);
      EXPECT_EQ(F.BufferPixel(BX, BY), Expected) << "at (" << BX << ", " << BY << ") '" << Rows[Y][X] << "'";
    }
}

// A 10 × 10 document in a 40 × 40 view has its corner at (15, 15); tiles are 8 pixels with a
// 16-pixel period.
TEST(SelectionDisplayPainting, CheckerboardTilesMoveWithTheDocument) {
  // A transparent document: the checkerboard shows everywhere.
  TDisplayFixture F(40, 40, 10, 10, {0, 0, 0, 0});
  F.Display->PaintBuffer();
  // The document's corner is at (15, 15): tile corners at 15 + 16 k.
  EXPECT_EQ(F.BufferPixel(15, 15), Silver);
  EXPECT_EQ(F.BufferPixel(22, 22), Silver);
  // (23, 15) is 8 to the right of the corner, the next tile: white. (14, 15) is −1, which is 15
  // mod 16: white.
  EXPECT_EQ(F.BufferPixel(23, 15), White);
  EXPECT_EQ(F.BufferPixel(14, 15), White);
  EXPECT_EQ(F.BufferPixel(0, 0), Silver) << "(0 - 15) mod 16 = 1 in both directions";
  EXPECT_EQ(F.BufferPixel(31, 31), Silver);

  // Scrolled by (3, 5): the pattern moves with the document.
  F.SetDocument(100, 100, {0, 0, 0, 0});
  F.Display->HorzScrollBar().SetPosition(3);
  F.Display->VertScrollBar().SetPosition(5);
  F.Display->PaintBuffer();
  for (auto [X, Y] : {std::pair{0, 0}, {4, 2}, {12, 10}, {5, 11}, {13, 3}}) {
    SCOPED_TRACE("buffer (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
    const bool SilverSquare = ((X + 3) % 16 < 8) == ((Y + 5) % 16 < 8);
    EXPECT_EQ(F.BufferPixel(X, Y), SilverSquare ? Silver : White);
  }
}

// Each document pixel covers 3 × 3 screen pixels. Markers are hidden so no picture covers the rows
// being checked.
TEST(SelectionDisplayPainting, MarchingEdgesAlongPixelSidesWhenMagnified) {
  // 3 × 3 document at factor 3 in a 9 × 9 view: the document fills the view from (0, 0).
  TDisplayFixture F(9, 9, 3, 3);
  F.Display->SetZoomLevel(2);
  F.Display->Markers().Add({1, 1}, mtObject);
  F.Display->SetShowMarkers(false);
  F.Display->Edges().Add({0, 0}, {psLeft, psRight, psTop, psBottom});
  // A right side on pixel (2, 1) is screen column 8, rows 3 to 5: (8 + 3) & 7 = 3 black, 12 & 7 =
  // 4 white, 13 & 7 = 5 white.
  F.Display->Edges().Add({2, 1}, {psRight});
  F.Display->UpdateSelection();
  F.Display->PaintBuffer();
  const std::vector<std::pair<char, uint32_t>> Legend = {{'b', Black}, {'w', White}, {'.', Red}};
  // Colour: ((x + y + phase) and 7) > 3 white, else black.
  ExpectPicture(F, {0, 0},
                {"bbb......",
                 "b.b......",
                 "bbw......",
                 "........b",
                 "........w",
                 "........w",
                 "........."},
                Legend);
  // Each tick advances the phase by 1. At phase 2, row 2 becomes 2, 3, 4 + 2 = 4, 5, 6: all white.
  F.Display->TimerTimer(nullptr);
  F.Display->TimerTimer(nullptr);
  EXPECT_EQ(F.Display->EdgePhase(), 2);
  F.Display->PaintBuffer();
  ExpectPicture(F, {0, 0},
                {"bbw......",
                 "b.w......",
                 "www......",
                 "........w",
                 "........w",
                 "........w"},
                Legend);
}

TEST(SelectionDisplayPainting, MarchingEdgesAsSinglePixelsWhenReduced) {
  // 6 × 6 document at factor 2/3 (4 × 4 on screen) in a 4 × 4 view; f = Round(2/3 × 65536) = 43691.
  TDisplayFixture F(4, 4, 6, 6);
  F.Display->SetZoomLevel(-1);
  ASSERT_EQ(F.Display->ScaledWidth(), 4);
  F.Display->Markers().Add({0, 0}, mtObject);
  F.Display->SetShowMarkers(false);
  // Each edge pixel maps to one screen pixel: 3 × 2/3 = 2, 5 × 2/3 = 3.33 → 3, 4 × 2/3 = 2.67 → 2.
  F.Display->Edges().Add({3, 0}, {psTop});   // (2, 0): 2 → black
  F.Display->Edges().Add({5, 5}, {psLeft});  // (3, 3): 6 → white
  F.Display->Edges().Add({1, 4}, {});        // (0, 2): 2 → black, sides unused
  F.Display->UpdateSelection();
  F.Display->PaintBuffer();
  ExpectPicture(F, {0, 0},
                {"..b.",
                 "....",
                 "b...",
                 "...w"},
                {{'b', Black}, {'w', White}, {'.', Red}});
}

TEST(SelectionDisplayPainting, TimerRunsOnlyWhileEdgesAreShown) {
  TDisplayFixture F(40, 40, 10, 10);
  F.Display->PaintBuffer();
  // The timer is enabled only when markers exist and the display is in its default show mode; each
  // of the other three modes stops it.
  EXPECT_FALSE(F.Display->Timer().Enabled()) << "no markers: the plain document";
  F.Display->Markers().Add({1, 1}, mtObject);
  F.Display->PaintBuffer();
  EXPECT_TRUE(F.Display->Timer().Enabled());
  EXPECT_EQ(F.Display->Timer().Interval(), 500u);
  for (TSelectionShowMode Mode : {ssMaskDocument, ssHideSelection, ssShowSelection}) {
    SCOPED_TRACE(static_cast<int>(Mode));
    F.Display->SetShowSelection(Mode);
    F.Display->PaintBuffer();
    EXPECT_FALSE(F.Display->Timer().Enabled());
  }
}

// The 16 × 16 document fills the view from (0, 0), so buffer and document coordinates agree.
TEST(SelectionDisplayPainting, MaskedDocumentShowsTheCheckerboardWhereTheMaskIsZero) {
  TDisplayFixture F(16, 16, 16, 16);
  F.Display->SetShowSelection(ssMaskDocument);
  F.Display->PaintBuffer();
  EXPECT_EQ(F.BufferPixel(3, 3), Red) << "after UpdateDocument everything is selected";
  F.Display->Mask().FillRect(Rect(0, 0, 8, 16), 0);
  F.Display->Mask().FillRect(Rect(8, 0, 16, 1), 128);
  F.Display->UpdateSelection();
  F.Display->PaintBuffer();
  // The left half's mask is 0, so the checkerboard shows: (3, 3) lies in a silver tile, (3, 10) in
  // a white one.
  EXPECT_EQ(F.BufferPixel(3, 3), Silver);
  EXPECT_EQ(F.BufferPixel(3, 10), White);
  EXPECT_EQ(F.BufferPixel(12, 5), Red);
  // Mask 128 scales by 129/256: red 200 → 100 and alpha 255 → 128, over the white square behind it
  // (255 × 127/255 = 127 added to each channel).
  EXPECT_EQ(F.BufferPixel(12, 0), Opaque(100 + 127, 127, 127));
  // ClearSelection makes the whole document show again, as after UpdateDocument.
  F.Display->ClearSelection();
  F.Display->PaintBuffer();
  EXPECT_EQ(F.BufferPixel(3, 3), Red);
}

TEST(SelectionDisplayPainting, MaskedDocumentFadedPieceByPieceWhileScrollingMatchesAFreshOne) {
  // Only what comes into view is faded; scrolling must show what a freshly faded copy shows.
  TDisplayFixture F(40, 36, 64, 48);  // 24 × 20 inside the two scroll bars
  // A linear congruential generator with a fixed seed gives the same data on every run; Next keeps
  // the high bits.
  uint32_t Seed = 12345;
  auto Next = [&Seed] { return (Seed = Seed * 1103515245u + 12345u) >> 16; };
  for (int32_t Y = 0; Y < 48; ++Y)
    for (int32_t X = 0; X < 64; ++X) {
      const uint8_t A = static_cast<uint8_t>(Next());
      // Each colour is drawn modulo A + 1, so no channel ever exceeds alpha.
      F.Display->Document().SetPixel(X, Y, {uint8_t(Next() % (A + 1)), uint8_t(Next() % (A + 1)), uint8_t(Next() % (A + 1)), A});
    }
  F.Display->UpdateDocument();
  F.Display->SetShowSelection(ssMaskDocument);
  // The steps include jumps in both directions and back to earlier columns, so the display must
  // fade newly exposed areas and keep already-faded ones consistent.
  const std::pair<int32_t, int32_t> Steps[] = {{0, 0}, {5, 3}, {2, 9}, {30, 9}, {31, 30}, {44, 32}, {0, 32}, {13, 1}};
  for (TZoomLevel Level : {0, 1, -1}) {
    // A new selection for every zoom level: pixels faded for an earlier one are stale.
    for (int32_t Y = 0; Y < 48; ++Y)
      for (int32_t X = 0; X < 64; ++X) F.Display->Mask().SetPixel(X, Y, static_cast<uint8_t>(Next()));
    F.Display->SetZoomLevel(Level);
    F.Display->UpdateSelection();
    for (auto [X, Y] : Steps) {
      SCOPED_TRACE("zoom " + std::to_string(Level) + " at (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
      F.Display->HorzScrollBar().SetPosition(X);
      F.Display->VertScrollBar().SetPosition(Y);
      F.Display->PaintBuffer();
      // The 40 × 36 client minus the scroll bars leaves a 24 × 20 buffer, which the row comparison
      // depends on.
      ASSERT_EQ(F.Display->Buffer().Width(), 24);
      ASSERT_EQ(F.Display->Buffer().Height(), 20);
      TBitmap Scrolled;
      Scrolled.Assign(F.Display->Buffer());
      F.Display->InvalidateBuffer();  // a fresh masked copy for this view alone
      F.Display->PaintBuffer();
      // memcmp compares 4 bytes per pixel across a whole row; a mismatch stops the test, naming
      // the row.
      for (int32_t BY = 0; BY < Scrolled.Height(); ++BY)
        ASSERT_EQ(std::memcmp(Scrolled.ScanLine(BY), F.Display->Buffer().ScanLine(BY), 4 * Scrolled.Width()), 0)
            << "buffer row " << BY;
    }
  }
}

TEST(SelectionDisplayPainting, PaintCopiesTheComposedBufferUntilItIsInvalidated) {
  TDisplayFixture F(40, 40, 10, 10);
  // Showing the form and painting it fills the buffer and marks it valid; client (15, 15) is the
  // document's corner.
  F.Form->Show();
  F.Form->PaintInvalidated();
  EXPECT_TRUE(F.Display->BufferValid());
  const TPoint Corner = F.Display->ClientToForm({15, 15});
  EXPECT_EQ(F.Form->PaintBuffer().RawPixel(Corner.X, Corner.Y), Red);
  // Adding a marker, a timer tick and a line scroll each invalidate the buffer, so the next Paint
  // recomposes it.
  F.Display->Markers().Add({0, 0}, mtObject);
  EXPECT_FALSE(F.Display->BufferValid());
  F.Display->TimerTimer(nullptr);
  EXPECT_EQ(F.Display->EdgePhase(), 1);
  EXPECT_FALSE(F.Display->BufferValid());
  F.Display->Perform(WM_VSCROLL, SB_LINEDOWN);
  EXPECT_FALSE(F.Display->BufferValid());
  F.Form->Hide();
}

TEST(SelectionDisplayPainting, MarkersAreCentredOnTheirPixelsCornerAndDrawnInListOrder) {
  SetResourceDirectory(VARNIX_RESOURCES);
  InitializeMarkerGlyphs();
  // Exactly four marker pictures are expected, each checked over a 16 × 16 area.
  ASSERT_EQ(Glyphs()->Count(), 4);
  TBitmap Picture[4];
  for (int32_t I = 0; I < 4; ++I) Glyphs()->GetBitmap(I, Picture[I]);
  // The pictures tell the four looks apart at their centres or corners.
  for (int32_t I = 0; I < 4; ++I)
    for (int32_t J = I + 1; J < 4; ++J) {
      bool Differ = false;
      for (int32_t Y = 0; Y < 16 && !Differ; ++Y)
        for (int32_t X = 0; X < 16 && !Differ; ++X) Differ = Picture[I].RawPixel(X, Y) != Picture[J].RawPixel(X, Y);
      EXPECT_TRUE(Differ) << "pictures " << I << " and " << J;
    }

  // At factor 2 the 200 × 200 scaled document is centred horizontally in 300 with offset 50 and
  // fills 200 vertically, so pixel (6, 7) starts at (62, 14).
  TDisplayFixture F(300, 200, 100, 100);  // factor 1, the document at (100, 50)
  F.Display->SetZoomLevel(1);             // factor 2: document pixel (5, 7) starts at (60, 14)
  F.Display->Markers().Add({5, 7}, mtBackground);
  F.Display->Markers().Add({6, 7}, mtObject);  // two screen pixels to the right, drawn on top
  F.Display->PaintBuffer();
  const TPoint S = F.Display->DocumentToClient({6, 7});
  ASSERT_EQ(S, (TPoint{62, 14}));
  // The selected object marker's picture (index 1) with its centre (8, 8) at S, over the document.
  for (auto [X, Y] : {std::pair{8, 8}, {3, 8}, {8, 2}, {0, 0}, {15, 15}}) {
    SCOPED_TRACE("picture pixel (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
    const uint32_t P = Picture[1].RawPixel(X, Y);
    // Only fully opaque picture pixels replace the document at these points; any other is expected
    // to show the red document.
    EXPECT_EQ(F.BufferPixel(S.X - 8 + X, S.Y - 8 + Y), (P >> 24) == 255 ? P : Red);
  }
  // Where the later marker is transparent, the earlier (unselected background) one shows: the
  // object picture's column 0 lies over the background picture's column 2.
  ASSERT_EQ(Picture[1].RawPixel(0, 8) >> 24, 0u);
  ASSERT_EQ(Picture[2].RawPixel(2, 8) >> 24, 255u);
  EXPECT_EQ(F.BufferPixel(S.X - 8, S.Y), Picture[2].RawPixel(2, 8));

  // A marker whose type is neither kind has no picture.
  TSelectionMarker Odd;
  // Type 2 is neither object nor background, so MarkerImageIndex returns −1; FinalizeMarkerGlyphs
  // then leaves Glyphs null.
  Odd.SetMarkerType(static_cast<TSelectionMarkerType>(2));
  EXPECT_EQ(MarkerImageIndex(Odd), -1);
  FinalizeMarkerGlyphs();
  EXPECT_EQ(Glyphs(), nullptr);
}

TEST(SelectionDisplayModule, RegistersTheThreeCursorsByNumber) {
  Application->SetBackend(bkHeadless);
  SetResourceDirectory(VARNIX_RESOURCES);
  // InitializeDisplay registers cursors 101 to 103 with 32-wide images; 101 has its hot spot at
  // (10, 10), and FinalizeDisplay removes them.
  InitializeDisplay();
  for (TCursor C : {101, 102, 103}) {
    SCOPED_TRACE(C);
    HCURSOR Image = Screen->Cursors(C);
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->Image.Width(), 32);
  }
  EXPECT_EQ(Screen->Cursors(101)->HotSpot, (TPoint{10, 10}));
  FinalizeDisplay();
  EXPECT_EQ(Screen->Cursors(103), nullptr);

  // With no resources found, both initialisers throw EResNotFound, and a failed glyph load leaves
  // Glyphs null.
  SetResourceDirectory("/nonexistent");
  EXPECT_THROW(InitializeDisplay(), EResNotFound);
  EXPECT_THROW(InitializeMarkerGlyphs(), EResNotFound);
  EXPECT_EQ(Glyphs(), nullptr);
}

}  // namespace
}  // namespace varnix
