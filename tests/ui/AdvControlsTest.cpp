// The editor's in-house controls, driven headlessly: the tool-bar button's groups, presses, menus
// and rollover (its timers fired by hand instead of waited for), its look in every state, the
// status bar's progress panel, the image list and the small variants.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/CommonClasses.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/VclTestSupport.h"
#include "ui/AdvButtons.h"
#include "ui/AdvCtrls.h"

namespace varnix {
namespace {

using test::OpaqueOf;

// A shown 240 × 80 form at (100, 100) on the headless screen, with the buttons' shared timers.
class AdvControlsTest : public test::VclTest {
 protected:
  // The shared button timers are initialized before any button exists, and TearDown finalizes them
  // only after the form and its buttons are freed.
  void SetUp() override {
    VclTest::SetUp();
    InitializeAdvButtons();
    Form.reset(new TForm(nullptr));
    Form->SetBounds(100, 100, 240, 80);
    Form->Show();
  }
  // The form goes first so its buttons are freed while the shared timers still exist. The theme is
  // re-enabled because the look test switches it per case.
  void TearDown() override {
    Form.reset();
    FinalizeAdvButtons();
    ThemeServices()->Enabled = true;
    VclTest::TearDown();
  }

  // Every button is 24 × 24 at y = 8, so one placed at Left + 24 touches its neighbour; the
  // rollover and joined-segment tests rely on this.
  TAdvSpeedButton* AddButton(int32_t Left, int32_t Group = 0, TWinControl* Parent = nullptr) {
    auto* B = new TAdvSpeedButton(Form.get());
    B->SetParent(Parent ? Parent : Form.get());
    B->SetBounds(Left, 8, 24, 24);
    B->SetGroupIndex(Group);
    return B;
  }

  // One mouse event at client point (X, Y) of Control, dispatched as the user's input would be.
  void Mouse(TInputKind Kind, TControl* Control, int32_t X, int32_t Y, TMouseButton Button = mbLeft) {
    // The event goes through the application's dispatcher in form coordinates, so hit-testing and
    // rollover run as for real input.
    TInputEvent E;
    E.Kind = Kind;
    E.Form = Form.get();
    E.Pos = Control->ClientToForm({X, Y});
    E.Button = Button;
    Application->DispatchEvent(E);
  }
  void ClickOn(TControl* Control) {
    // The move comes first so the button sees the pointer over it before the press.
    Mouse(ikMouseMove, Control, 12, 12);
    Mouse(ikMouseDown, Control, 12, 12);
    Mouse(ikMouseUp, Control, 12, 12);
  }
  // Moves the pointer to a corner of the form where no control lies.
  void MoveAway() { Mouse(ikMouseMove, Form.get(), 235, 75); }

  // The form's pixel at client point (X, Y) of Control, after painting what is invalid.
  uint32_t At(TControl* Control, int32_t X, int32_t Y) {
    // Painting the invalid regions first makes the pixel read reflect every change made so far.
    Form->Update();
    const TPoint P = Control->ClientToForm({X, Y});
    return Form->PaintBuffer().RawPixel(P.X, P.Y);
  }

  // Fires the shared timer at once with the current time, so tests need not wait for its interval.
  static void FireTimer(TTimer* Timer) { Timer->Fire(TIntervalTimer::GetTime()); }

  TOwned<TForm> Form;
};

// ---------------------------------------------------------------------------------------------
// Groups

TEST_F(AdvControlsTest, GoingDownReleasesOnlyTheSameGroupUnderTheSameParent) {
  // D is in group 1 like A and B but on another parent, which shows that grouping depends on the
  // parent as well as the index.
  auto* Other = new TPanel(Form.get());
  Other->SetParent(Form.get());
  Other->SetBounds(150, 0, 80, 60);
  TAdvSpeedButton* A = AddButton(0, 1);
  TAdvSpeedButton* B = AddButton(24, 1);
  TAdvSpeedButton* C = AddButton(48, 2);
  TAdvSpeedButton* D = AddButton(0, 1, Other);
  A->SetDown(true);
  C->SetDown(true);
  D->SetDown(true);

  B->SetDown(true);
  EXPECT_FALSE(A->Down());
  EXPECT_EQ(A->State(), bsNormal);
  EXPECT_TRUE(B->Down());
  EXPECT_EQ(B->State(), bsExclusive);
  EXPECT_TRUE(C->Down()) << "another group";
  EXPECT_TRUE(D->Down()) << "the same group under another parent";

  B->SetDown(false);
  EXPECT_TRUE(B->Down()) << "the last down button of a group without AllowAllUp stays down";
  A->SetAllowAllUp(true);
  EXPECT_TRUE(B->AllowAllUp()) << "the group takes the sender's AllowAllUp";
  EXPECT_FALSE(C->AllowAllUp());
  EXPECT_FALSE(D->AllowAllUp());
  // With AllowAllUp taken over from A, the same call that failed above now releases B.
  B->SetDown(false);
  EXPECT_FALSE(B->Down());
  EXPECT_EQ(B->State(), bsNormal);
}

TEST_F(AdvControlsTest, GroupZeroIgnoresDownExceptWhileLoadingAndTheLookFollowsEnabled) {
  // In normal use group 0 ignores SetDown(true). While loading, the value is stored, and Loaded
  // then shows it as bsExclusive.
  TAdvSpeedButton* Plain = AddButton(0);
  Plain->SetDown(true);
  EXPECT_FALSE(Plain->Down());
  EXPECT_EQ(Plain->State(), bsNormal);
  Plain->SetLoading(true);
  Plain->SetDown(true);
  EXPECT_TRUE(Plain->Down()) << "a loaded form may store a down plain button";
  Plain->Loaded();
  EXPECT_EQ(Plain->State(), bsExclusive);

  TAdvSpeedButton* Grouped = AddButton(30, 1);
  Grouped->SetEnabled(false);
  EXPECT_EQ(Grouped->State(), bsDisabled);
  Grouped->SetDown(true);
  EXPECT_TRUE(Grouped->Down());
  EXPECT_EQ(Grouped->State(), bsDisabled) << "a disabled button keeps the disabled look when it latches";
  Grouped->SetEnabled(true);
  EXPECT_EQ(Grouped->State(), bsExclusive);
  Grouped->SetEnabled(false);
  EXPECT_EQ(Grouped->State(), bsDisabled);
}

TEST_F(AdvControlsTest, ClicksLatchGroupButtonsAndAlwaysFireOnClick) {
  TAdvSpeedButton* Object = AddButton(0, 1);
  TAdvSpeedButton* Background = AddButton(24, 1);
  TAdvSpeedButton* Markers = AddButton(60, 2);
  TAdvSpeedButton* Delete = AddButton(100);
  // Markers has AllowAllUp, so clicking it while it is down releases it. Object's group lacks
  // AllowAllUp, so clicking the down Object changes nothing.
  Markers->SetAllowAllUp(true);
  Object->SetDown(true);
  Markers->SetDown(true);
  std::vector<TObject*> Clicked;
  // Every button records its clicks, so the final list also shows that OnClick fires on clicks
  // that change no state.
  for (TAdvSpeedButton* B : {Object, Background, Markers, Delete}) B->OnClick = [&](TObject* S) { Clicked.push_back(S); };

  ClickOn(Object);
  EXPECT_TRUE(Object->Down()) << "the down button of a group without AllowAllUp stays down";
  EXPECT_EQ(Object->State(), bsExclusive);
  ClickOn(Background);
  EXPECT_TRUE(Background->Down());
  EXPECT_FALSE(Object->Down());
  ClickOn(Markers);
  EXPECT_FALSE(Markers->Down()) << "a group with AllowAllUp may have no button down";
  EXPECT_EQ(Markers->State(), bsNormal);
  ClickOn(Markers);
  EXPECT_TRUE(Markers->Down());
  ClickOn(Delete);
  EXPECT_FALSE(Delete->Down());
  EXPECT_EQ(Delete->State(), bsNormal);
  EXPECT_TRUE(Delete->Rollover()) << "released under the pointer";
  EXPECT_FALSE(Delete->Pressed());
  EXPECT_EQ(Clicked, (std::vector<TObject*>{Object, Background, Markers, Markers, Delete}));
}

TEST_F(AdvControlsTest, PressLeaveAndReleaseOutsideFiresNothingAndRestoresTheLook) {
  // The menu is attached only in the last case; a release outside must neither click nor open it.
  auto* Menu = new TPopupMenu(Form.get());
  int Popups = 0;
  Menu->OnPopup = [&](TObject*) { ++Popups; };
  const struct {
    const char* Name;
    int32_t Group;
    bool Down;
    bool WithMenu;
    TAdvSpeedButtonState Outside;  // while the pointer is outside
    TAdvSpeedButtonState Resting;
  } Cases[] = {
      {"plain button", 0, false, false, bsNormal, bsNormal},
      {"latched group button", 1, true, false, bsExclusive, bsExclusive},
      {"released group button", 1, false, false, bsNormal, bsNormal},
      {"button waiting for its menu", 0, false, true, bsDown, bsNormal},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAdvSpeedButton* B = AddButton(20, Case.Group);
    B->SetDown(Case.Down);
    if (Case.WithMenu) B->SetMenu(Menu);
    int Clicks = 0;
    B->OnClick = [&](TObject*) { ++Clicks; };
    // Press inside, leave to x = 40 beyond the 24-pixel button, come back, then leave below to y =
    // 50 and release there.
    Mouse(ikMouseMove, B, 12, 12);
    Mouse(ikMouseDown, B, 12, 12);
    EXPECT_TRUE(B->Pressed());
    EXPECT_EQ(B->State(), bsDown);
    Mouse(ikMouseMove, B, 40, 12);
    EXPECT_EQ(B->State(), Case.Outside) << "outside, a plain press shows how a release would leave it";
    Mouse(ikMouseMove, B, 12, 12);
    EXPECT_EQ(B->State(), bsDown);
    Mouse(ikMouseMove, B, 12, 50);
    Mouse(ikMouseUp, B, 12, 50);
    EXPECT_EQ(Clicks, 0);
    EXPECT_EQ(B->Down(), Case.Down);
    EXPECT_EQ(B->State(), Case.Resting);
    EXPECT_FALSE(B->Pressed());
    EXPECT_EQ(B->MenuState(), msNoMenu);
    // Freed each round so the next case's button at the same place has no leftover neighbour.
    Free(B);
  }
  EXPECT_EQ(Popups, 0);
}

// ---------------------------------------------------------------------------------------------
// Menus

TEST_F(AdvControlsTest, HeldOrRightPressOpensTheMenuAndAShortClickFiresOnClick) {
  // The menu waits for its timer only on a left press of a button with OnClick. A right press, or
  // any press on a button without OnClick, opens it during the press itself, so the button is
  // already released before the mouse-up is sent.
  const struct {
    const char* Name;
    bool WithOnClick;
    TMouseButton Button;
    bool HoldForTheTimer;
    int Popups;
    int Clicks;
  } Cases[] = {
      {"short left click", true, mbLeft, false, 0, 1},
      {"left press held for the menu timer", true, mbLeft, true, 1, 0},
      {"right press", true, mbRight, false, 1, 0},
      {"left press on a button without OnClick", false, mbLeft, false, 1, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto* Menu = new TPopupMenu(Form.get());
    auto* Item = new TMenuItem(Menu);
    Item->SetCaption("Item");
    Menu->Items()->Add(Item);
    TAdvSpeedButton* B = AddButton(20);
    B->SetMenu(Menu);
    int Clicks = 0, Popups = 0;
    if (Case.WithOnClick) B->OnClick = [&](TObject*) { ++Clicks; };
    Menu->OnPopup = [&](TObject*) {
      ++Popups;
      EXPECT_EQ(B->MenuState(), msShowingMenu);
      EXPECT_EQ(B->State(), bsDown);
      EXPECT_EQ(Menu->PopupComponent(), B);
    };

    Mouse(ikMouseMove, B, 12, 12);
    Mouse(ikMouseDown, B, 12, 12, Case.Button);
    if (Case.WithOnClick && Case.Button == mbLeft) {
      EXPECT_EQ(Popups, 0) << "a left press on a button with OnClick waits";
      EXPECT_EQ(B->MenuState(), msAwaitingMenu);
      EXPECT_TRUE(AdvMenuTimer()->OnTimer) << "the menu timer is armed";
    }
    // Firing the menu timer stands in for holding the button down past its interval.
    if (Case.HoldForTheTimer) FireTimer(AdvMenuTimer());
    if (Case.Popups > 0) {
      EXPECT_FALSE(B->Pressed()) << "the button is released when the menu returns";
      EXPECT_EQ(B->MenuState(), msNoMenu);
      EXPECT_EQ(B->State(), bsNormal);
    }
    Mouse(ikMouseUp, B, 12, 12, Case.Button);
    FireTimer(AdvMenuTimer());  // a late tick must not open anything
    EXPECT_EQ(Popups, Case.Popups);
    EXPECT_EQ(Clicks, Case.Clicks);
    EXPECT_FALSE(AdvMenuTimer()->OnTimer) << "the release disarms the menu timer";
    EXPECT_FALSE(B->Pressed());
    EXPECT_EQ(B->MenuState(), msNoMenu);
    Free(B);
    Free(Menu);
  }
}

TEST_F(AdvControlsTest, MenuOpensAtTheBottomEdgeAsItsAlignmentSays) {
  // The button lies at (20, 8) of the form moved to (400, 100): its bottom edge is y = 132 on
  // the screen, from x = 420 to 444, far enough from the screen's edge for any alignment.
  Form->SetLeft(400);
  // The anchor is the menu's left edge for paLeft, its right edge for paRight and its middle for
  // paCenter: 420, 444, and 420 + 24 / 2 = 432.
  const struct {
    TPopupAlignment Alignment;
    int32_t X;
  } Cases[] = {{paLeft, 420}, {paRight, 444}, {paCenter, 432}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Alignment);
    auto* Menu = new TPopupMenu(Form.get());
    auto* Item = new TMenuItem(Menu);
    Item->SetCaption("A fairly wide item");
    Menu->Items()->Add(Item);
    Menu->Alignment = Case.Alignment;
    TAdvSpeedButton* B = AddButton(20);
    B->SetMenu(Menu);
    TRect Shown;
    Application->Automation().QueueCall([&] { Shown = Menu->Window()->BoundsRect(); });  // runs while the menu is open
    Mouse(ikMouseMove, B, 12, 12);
    Mouse(ikMouseDown, B, 12, 12);
    Mouse(ikMouseUp, B, 12, 12);
    // An empty rect means the queued call never ran, so the menu never opened.
    ASSERT_FALSE(Shown.IsEmpty());
    EXPECT_EQ(Shown.Top, 132);
    const int32_t Anchor = Case.Alignment == paLeft    ? Shown.Left
                           : Case.Alignment == paRight ? Shown.Right
                                                       : Shown.Left + Shown.Width() / 2;
    EXPECT_EQ(Anchor, Case.X);
    Free(B);
    Free(Menu);
  }
}

// ---------------------------------------------------------------------------------------------
// Rollover and lifetime

TEST_F(AdvControlsTest, RolloverHandsOverToTheNeighbourAndTheTimerEndsIt) {
  // A spans x = 20 … 44 and B starts at 44, so moving to B's client x = 1 crosses straight from A
  // to B.
  TAdvSpeedButton* A = AddButton(20);
  TAdvSpeedButton* B = AddButton(44);
  Mouse(ikMouseMove, A, 12, 12);
  EXPECT_TRUE(A->Rollover());
  EXPECT_EQ(At(A, 3, 3), OpaqueOf(TThemeColors::ButtonHotFace));

  Mouse(ikMouseMove, B, 1, 12);
  EXPECT_FALSE(A->Rollover()) << "cleared as the neighbour lights up, without waiting for the timer";
  EXPECT_TRUE(B->Rollover());
  EXPECT_EQ(At(A, 3, 3), OpaqueOf(clBtnFace));
  EXPECT_EQ(At(B, 3, 3), OpaqueOf(TThemeColors::ButtonHotFace));

  MoveAway();
  EXPECT_TRUE(B->Rollover()) << "only the timer notices that the pointer left";
  FireTimer(AdvRolloverTimer());
  EXPECT_FALSE(B->Rollover());
  EXPECT_FALSE(AdvRolloverTimer()->OnTimer) << "no button is left for the timer to check";
  EXPECT_EQ(At(B, 3, 3), OpaqueOf(clBtnFace));
}

TEST_F(AdvControlsTest, FreeingAButtonOrWhatItUsesLeavesNothingDangling) {
  auto* Menu = new TPopupMenu(Form.get());
  auto* Images = new TAdvImageList(Form.get(), 8, 8);
  TAdvSpeedButton* Hot = AddButton(20);
  Mouse(ikMouseMove, Hot, 12, 12);
  ASSERT_TRUE(AdvRolloverTimer()->OnTimer);
  // Freeing the lit button must disarm the rollover timer, and the tick afterwards must not reach
  // the freed button.
  Free(Hot);
  EXPECT_FALSE(AdvRolloverTimer()->OnTimer);
  FireTimer(AdvRolloverTimer());

  TAdvSpeedButton* Waiting = AddButton(50);
  Waiting->SetMenu(Menu);
  Waiting->SetImages(Images);
  Waiting->OnClick = [](TObject*) {};
  Mouse(ikMouseMove, Waiting, 12, 12);
  Mouse(ikMouseDown, Waiting, 12, 12);
  ASSERT_TRUE(AdvMenuTimer()->OnTimer);
  // Freeing the menu and the image list clears the button's references to them. Freeing the button
  // while its menu timer is armed must then disarm that timer.
  Free(Menu);
  Free(Images);
  EXPECT_EQ(Waiting->Menu(), nullptr);
  EXPECT_EQ(Waiting->Images(), nullptr);
  Free(Waiting);
  EXPECT_FALSE(AdvMenuTimer()->OnTimer);
  FireTimer(AdvMenuTimer());
}

// ---------------------------------------------------------------------------------------------
// Looks

TEST_F(AdvControlsTest, EachStateDrawsItsFaceFrameImageAndMark) {
  // One solid red 8 × 8 image, so any red pixel inside a button comes from it.
  auto* Images = new TAdvImageList(Form.get(), 8, 8);
  TBitmap Red;
  Red.SetSize(8, 8);
  Red.Fill(clRed);
  Images->AddMasked(Red, clNone);
  auto* Menu = new TPopupMenu(Form.get());

  using TMake = std::function<void(TAdvSpeedButton*)>;
  const TMake Nothing = [](TAdvSpeedButton*) {};
  const TMake Hover = [this](TAdvSpeedButton* B) { Mouse(ikMouseMove, B, 12, 12); };
  const TMake Press = [this](TAdvSpeedButton* B) {
    Mouse(ikMouseMove, B, 12, 12);
    Mouse(ikMouseDown, B, 12, 12);
  };
  const TMake Latch = [](TAdvSpeedButton* B) {
    B->SetGroupIndex(1);
    B->SetDown(true);
  };
  const TMake LatchAndHover = [&](TAdvSpeedButton* B) {
    Latch(B);
    Hover(B);
  };
  const TMake Disable = [](TAdvSpeedButton* B) { B->SetEnabled(false); };
  const TMake WithMenuAndOnClick = [Menu](TAdvSpeedButton* B) {
    B->SetMenu(Menu);
    B->OnClick = [](TObject*) {};
  };
  // Hot is the hot frame colour, which the themed hot, pressed and checked states all share.
  const TColor Face = clBtnFace, Hot = TThemeColors::ButtonHotFrame;
  const struct {
    const char* Name;
    bool Themed;
    TMake Make;
    TAdvSpeedButtonState State;
    TColor Face1, Face2;       // at (3, 3) and (4, 3)
    TColor FrameL, FrameR;     // at (0, 12) and (23, 12)
    int32_t Shift;             // of the 8 × 8 image centred at (8, 8)
    bool RedImage;
    bool Mark;                 // the press-and-hold triangle
  } Cases[] = {
      {"normal", true, Nothing, bsNormal, Face, Face, Face, Face, 0, true, false},
      {"hot", true, Hover, bsNormal, TThemeColors::ButtonHotFace, TThemeColors::ButtonHotFace, Hot, Hot, 0, true, false},
      {"pressed", true, Press, bsDown, TThemeColors::ButtonPressedFace, TThemeColors::ButtonPressedFace, Hot, Hot, 1, true, false},
      {"checked", true, Latch, bsExclusive, TThemeColors::ButtonCheckedFace, TThemeColors::ButtonCheckedFace, Hot, Hot, 1, true, false},
      {"checked hot", true, LatchAndHover, bsExclusive, TThemeColors::ButtonCheckedHotFace, TThemeColors::ButtonCheckedHotFace, Hot, Hot, 1, true, false},
      {"disabled", true, Disable, bsDisabled, Face, Face, Face, Face, 0, false, false},
      {"menu with OnClick", true, WithMenuAndOnClick, bsNormal, Face, Face, Face, Face, 0, true, true},
      {"unthemed normal", false, Nothing, bsNormal, Face, Face, Face, Face, 0, true, false},
      {"unthemed hot", false, Hover, bsNormal, Face, Face, clBtnHighlight, clBtnShadow, 0, true, false},
      {"unthemed pressed", false, Press, bsDown, Face, Face, clBtnShadow, clBtnHighlight, 1, true, false},
      {"unthemed checked", false, Latch, bsExclusive, clBtnHighlight, Face, clBtnShadow, clBtnHighlight, 1, true, false},
  };
  const uint32_t RedPixel = OpaqueOf(clRed);
  TBitmap Row;  // every case side by side, for a reviewer's eye
  // 28-pixel columns give each 24-pixel button copy a 2-pixel margin, and the strip is saved as a
  // PNG for inspection.
  Row.SetSize(28 * static_cast<int32_t>(std::size(Cases)), 28);
  Row.Fill(clWhite);
  int32_t Column = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ThemeServices()->Enabled = Case.Themed;
    // The pointer leaves first so a new button at the previous one's place does not start out hot.
    MoveAway();
    TAdvSpeedButton* B = AddButton(20);
    B->SetImages(Images);
    B->SetImageIndex(0);
    Case.Make(B);
    EXPECT_EQ(B->State(), Case.State);
    EXPECT_EQ(At(B, 3, 3), OpaqueOf(Case.Face1));
    EXPECT_EQ(At(B, 4, 3), OpaqueOf(Case.Face2));
    EXPECT_EQ(At(B, 0, 12), OpaqueOf(Case.FrameL));
    EXPECT_EQ(At(B, 23, 12), OpaqueOf(Case.FrameR));
    // Pressed and checked faces draw the image one pixel right and down, so the image covering 8 …
    // 15 moves to 9 … 16.
    const int32_t S = Case.Shift;
    EXPECT_EQ(At(B, 8 + S, 8 + S) == RedPixel, Case.RedImage);
    EXPECT_EQ(At(B, 15 + S, 15 + S) == RedPixel, Case.RedImage);
    // The pixel just left of the image's start, which catches an image drawn too far left.
    EXPECT_NE(At(B, 7 + S, 8 + S), RedPixel) << "the image starts at the centred position";
    // The triangle appears only for a button with both a menu and OnClick, in the bottom-right
    // corner.
    if (Case.Mark) {
      EXPECT_EQ(At(B, 22, 22), OpaqueOf(clBtnShadow));
      EXPECT_EQ(At(B, 23, 23), OpaqueOf(cl3DDkShadow));
      EXPECT_EQ(At(B, 17, 22), OpaqueOf(Case.Face1)) << "left of the triangle";
    } else {
      EXPECT_NE(At(B, 22, 22), OpaqueOf(clBtnShadow));
    }
    const TPoint P = B->ClientToForm({0, 0});
    Row.Canvas().CopyRect(Bounds(28 * Column++ + 2, 2, 24, 24), Form->PaintBuffer().Canvas(), Bounds(P.X, P.Y, 24, 24));
    // A press still held is ended outside the button before it is freed, so the next case starts
    // with no button pressed.
    if (B->Pressed()) Mouse(ikMouseUp, B, 12, 50);
    Free(B);
  }
  SavePngFile(Row, "AdvSpeedButtonStates.png");
}

TEST_F(AdvControlsTest, TouchingButtonsOfOneRowAreDrawnAsJoinedSegments) {
  // Both buttons are in group 1 and touch at x = 44, so they form one row. A is checked, so its
  // face colour differs from the frame colour at the shared edge.
  TAdvSpeedButton* A = AddButton(20, 1);
  TAdvSpeedButton* B = AddButton(44, 1);
  A->SetDown(true);
  const uint32_t Frame = OpaqueOf(TThemeColors::ButtonHotFrame), CheckedFace = OpaqueOf(TThemeColors::ButtonCheckedFace);
  EXPECT_EQ(At(A, 0, 12), Frame) << "the free side keeps its frame";
  EXPECT_EQ(At(A, 23, 12), CheckedFace) << "the side towards the neighbour is open";
  // A one-pixel offset in top, or a one-pixel difference in height, breaks the join. Invalidate
  // makes A repaint, since only B changed.
  B->SetTop(9);
  A->Invalidate();
  EXPECT_EQ(At(A, 23, 12), Frame) << "a neighbour at another height does not join";
  B->SetTop(8);
  B->SetHeight(23);
  A->Invalidate();
  EXPECT_EQ(At(A, 23, 12), Frame) << "nor one of another height";
}

// ---------------------------------------------------------------------------------------------
// Status bar

class AdvStatusBarTest : public AdvControlsTest {
 protected:
  // A 900-pixel-wide form whose status bar has panels of the given widths; not shown yet.
  TAdvStatusBar* MakeBar(std::initializer_list<int32_t> Widths) {
    // A separate 900-pixel form keeps the panel arithmetic apart from the fixture's 240-pixel
    // form. Panels are replaced inside BeginUpdate and EndUpdate.
    Wide.reset(new TForm(nullptr));
    Wide->SetBounds(0, 0, 900, 100);
    auto* Bar = new TAdvStatusBar(Wide.get());
    Bar->SetParent(Wide.get());
    Bar->Panels().BeginUpdate();
    Bar->Panels().Clear();
    for (int32_t W : Widths) Bar->Panels().Add()->SetWidth(W);
    Bar->Panels().EndUpdate();
    return Bar;
  }
  void TearDown() override {
    Wide.reset();
    AdvControlsTest::TearDown();
  }
  TOwned<TForm> Wide;
};

TEST_F(AdvStatusBarTest, ProgressBarTakesItsPanelOnceTheWindowExistsAndFollowsThePanels) {
  TAdvStatusBar* Bar = MakeBar({60, 350, 120, 300, 50});
  // Choosing a panel creates the progress bar at once, owned and parented by the status bar, but
  // it keeps its default bounds until the window exists.
  Bar->SetProgressPanel(3);
  TProgressBar* P = Bar->ProgressBar();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Owner(), Bar);
  EXPECT_EQ(P->Parent(), Bar);
  EXPECT_EQ(P->BoundsRect(), Rect(0, 0, 150, 16)) << "not placed before the window exists";

  // Panel 3 starts after 60 + 350 + 120 = 530, and the bar's right edge is 530 + 300 − 2 = 828.
  Wide->Show();
  // Panel 3 spans x = 530 … 828 and y = 2 … 18 of the 19-pixel bar.
  EXPECT_EQ(P->BoundsRect(), Rect(530, 4, 828, 19));
  P->SetPosition(100);
  Bar->Panels()[3]->SetText("text under the bar");
  Wide->Update();
  const TPoint O = P->ClientToForm({0, 0});
  // At position 100 the samples from x = 1 to 290 must all show the fill colour, with the panel's
  // text not drawn over the bar.
  for (int32_t X : {1, 100, 290})
    EXPECT_EQ(Wide->PaintBuffer().RawPixel(O.X + X, O.Y + 7), OpaqueOf(TThemeColors::ProgressFill)) << X;

  // Deleting panel 4 makes panel 3 the last, so the bar stretches to 900 − 2 = 898. Deleting panel
  // 3 itself drops the progress panel and frees its bar.
  Bar->Panels().Delete(4);
  EXPECT_EQ(P->BoundsRect(), Rect(530, 4, 898, 19)) << "the last panel reaches the right end";
  Bar->Panels().Delete(3);
  EXPECT_EQ(Bar->ProgressPanel(), -1);
  EXPECT_EQ(Bar->ProgressBar(), nullptr);
  EXPECT_EQ(Bar->ComponentCount(), 0) << "the bar is freed";
}

TEST_F(AdvStatusBarTest, ProgressPanelOutsideThePanelsIsDroppedOnceTheWindowExists) {
  // Three panels have no index 3, yet the setting is kept until HandleNeeded creates the window,
  // which then drops it.
  TAdvStatusBar* Bar = MakeBar({60, 350, 120});
  Bar->SetProgressPanel(3);
  EXPECT_EQ(Bar->ProgressPanel(), 3) << "nothing is checked before the window exists";
  EXPECT_NE(Bar->ProgressBar(), nullptr);
  Wide->HandleNeeded();
  EXPECT_EQ(Bar->ProgressPanel(), -1);
  EXPECT_EQ(Bar->ProgressBar(), nullptr);
  EXPECT_EQ(Bar->ComponentCount(), 0);

  // With the window in place an out-of-range index is refused at once. Panel 1 gives a bar from 60
  // to 60 + 350 − 2 = 408.
  Bar->SetProgressPanel(5);
  EXPECT_EQ(Bar->ProgressPanel(), -1) << "with the window there, at once";
  Bar->SetProgressPanel(1);
  ASSERT_NE(Bar->ProgressBar(), nullptr);
  EXPECT_EQ(Bar->ProgressBar()->BoundsRect(), Rect(60, 4, 408, 19));
  // -1 removes the bar entirely, leaving the status bar with no components.
  Bar->SetProgressPanel(-1);
  EXPECT_EQ(Bar->ProgressBar(), nullptr);
  EXPECT_EQ(Bar->ComponentCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Image list, help, scrolling base, combo box

TEST_F(AdvControlsTest, ImageListLoadsAMaskedStripAndDrawsThreeStates) {
  // Two 8 × 8 images in one strip: a red one whose top-left pixel has the fuchsia mask colour, and
  // a blue one.
  TBitmap Strip;
  Strip.SetSize(16, 8);
  Strip.Fill(clRed);
  Strip.Canvas().SetPixel(0, 0, clFuchsia);
  Strip.Canvas().Brush().SetColor(clBlue);
  Strip.Canvas().FillRect(Rect(8, 0, 16, 8));
  // A folder per process keeps concurrent runs apart. After SetResourceDirectory, CreateRes finds
  // the "Tools" resource in the Tools.png saved there.
  const std::string Dir = std::filesystem::temp_directory_path() / ("adv-res-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  SavePngFile(Strip, Dir + "/Tools.png");
  SetResourceDirectory(Dir);

  TAdvImageList* L = TAdvImageList::CreateRes(Form.get(), 8, 8, 0, "Tools", clFuchsia);
  EXPECT_EQ(L->Owner(), Form.get());
  EXPECT_EQ(L->Count(), 2);
  TBitmap Target;
  Target.SetSize(30, 8);
  Target.Fill(clWhite);
  L->Draw(Target.Canvas(), 0, 0, 0, bisNormal);
  L->Draw(Target.Canvas(), 10, 0, 0, bisActive);
  L->Draw(Target.Canvas(), 20, 0, 0, bisDisabled);
  EXPECT_EQ(Target.RawPixel(0, 0), OpaqueOf(clWhite)) << "the mask colour is transparent";
  EXPECT_EQ(Target.RawPixel(4, 4), OpaqueOf(clRed));
  for (int32_t X : {0, 4}) EXPECT_EQ(Target.RawPixel(10 + X, X), Target.RawPixel(X, X)) << "active draws as normal";
  const uint32_t Disabled = Target.RawPixel(24, 4);
  // Grey means equal channels, so the two lowest bytes of the pixel are compared.
  EXPECT_EQ(Disabled & 0xFF, (Disabled >> 8) & 0xFF) << "disabled is grey";
  EXPECT_NE(Disabled, OpaqueOf(clWhite));

  const int32_t Before = Form->ComponentCount();
  // A missing resource raises EResNotFound, and no component is added to the form.
  EXPECT_THROW(TAdvImageList::CreateRes(Form.get(), 8, 8, 0, "Missing", clFuchsia), EResNotFound);
  EXPECT_EQ(Form->ComponentCount(), Before) << "no empty list is left behind";
  SetResourceDirectory("");
  std::filesystem::remove_all(Dir);
}

TEST_F(AdvControlsTest, HelpRequestIsAnsweredOnlyByAControlWithATopic) {
  TAdvSpeedButton* B = AddButton(20);
  TAdvHelpInfo Info;
  // Without HelpKeyword or HelpContext the message answers 0. With them it answers 1 and copies
  // both into the passed record.
  EXPECT_EQ(B->Perform(CM_ADVHELP, 0, reinterpret_cast<intptr_t>(&Info)), 0);
  B->HelpKeyword = "toolbar";
  B->HelpContext = 12;
  EXPECT_EQ(B->Perform(CM_ADVHELP, 0, reinterpret_cast<intptr_t>(&Info)), 1);
  EXPECT_EQ(Info.HelpKeyword, "toolbar");
  EXPECT_EQ(Info.HelpContext, 12);
}

TEST_F(AdvControlsTest, ScrollControlBindsItsCanvasOnlyWhilePaintRuns) {
  // The probe records whether its canvas is bound while Paint runs, and the window class style
  // that CreateParams produced.
  struct TProbe : TAdvScrollControl {
    using TAdvScrollControl::TAdvScrollControl;
    bool Bound = false, Raise = false;
    uint32_t Style = 0;
    void Paint() override {
      Bound = Canvas().HandleAllocated();
      Canvas().Brush().SetColor(clRed);
      Canvas().FillRect(Rect(0, 0, 4, 4));
      if (Raise) throw std::runtime_error("paint failed");
    }
    void CreateParams(TCreateParams& Params) override {
      TAdvScrollControl::CreateParams(Params);
      Style = Params.WindowClass.style;
    }
  };
  auto* P = new TProbe(Form.get());
  P->SetParent(Form.get());
  P->SetBounds(150, 10, 40, 40);
  // CS_HREDRAW or CS_VREDRAW would repaint the whole control on every resize.
  EXPECT_EQ(P->Style & (CS_HREDRAW | CS_VREDRAW), 0u) << "no full redraw on resize";
  EXPECT_EQ(At(P, 1, 1), OpaqueOf(clRed));
  EXPECT_TRUE(P->Bound);
  // Outside Paint the canvas holds no handle.
  EXPECT_FALSE(P->Canvas().HandleAllocated());
  P->Raise = true;
  P->Invalidate();
  EXPECT_THROW(Form->Update(), std::runtime_error);
  EXPECT_FALSE(P->Canvas().HandleAllocated()) << "unbound also when Paint raises";
}

// OnClick follows user selection only. SetItemIndex from code is silent, while the down arrow in
// the drop-down list moves from "Soft" (3) to "Very Soft" (4) and fires once.
TEST_F(AdvControlsTest, ComboBoxFiresOnClickWhenTheUserPicksAnItemOnly) {
  auto* Combo = new TAdvComboBox(Form.get());
  Combo->SetParent(Form.get());
  Combo->Style = csDropDownList;
  Combo->Items().Assign({"None", "Sharp", "Medium", "Soft", "Very Soft"});
  int Clicks = 0;
  Combo->OnClick = [&](TObject*) { ++Clicks; };
  Combo->SetItemIndex(3);
  EXPECT_EQ(Clicks, 0) << "not when set in code";
  uint16_t Key = VK_DOWN;
  Combo->KeyDown(Key, {});
  EXPECT_EQ(Combo->ItemIndex(), 4);
  EXPECT_EQ(Clicks, 1);
}

}  // namespace
}  // namespace varnix
