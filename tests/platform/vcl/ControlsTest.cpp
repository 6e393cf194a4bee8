/*
 * Tests the widget toolkit through the VclTest fixture. It covers alignment, anchors and
 * constraints, broadcast messages, timers inside nested modal loops, and input to check boxes,
 * combo boxes and popup menus. It also covers shortcut text, file dialogs and filters, status-bar
 * panels with a painted progress bar, image lists, JSON window descriptions, hints and scroll
 * bars. Most tests build a TForm held by TOwned and queue input, waits, calls or a script on
 * Application->Automation(). ShowModal or ProcessMessages then consumes that queue, and the
 * asserts read what the handlers recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/vcl/Automation.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/EventScript.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/WindowDescription.h"
#include "VclTestSupport.h"

namespace varnix {
namespace {

using test::Pixel;
using test::VclTest;

TEST_F(VclTest, AlignedControlsShareTheClientAreaAndConstraintsHold) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(0, 0, 400, 300);
  // With a border width of 1, every aligned control is inset by one pixel from each edge of the
  // form's 400 × 300 client.
  F->SetBorderWidth(1);
  auto* Status = new TStatusBar(F.get());  // aligned to the bottom by default
  Status->SetParent(F.get());
  auto* Tools = new TPanel(F.get());
  Tools->SetParent(F.get());
  Tools->SetHeight(30);
  Tools->SetAlign(alTop);
  auto* Main = new TPanel(F.get());
  Main->SetParent(F.get());
  Main->SetAlign(alClient);
  // Tools takes rows 1 to 31 and the status bar takes the bottom rows 280 to 299, 19 high. Main
  // gets what lies between them, rows 31 to 280.
  EXPECT_EQ(Tools->BoundsRect(), Rect(1, 1, 399, 31));
  EXPECT_EQ(Status->BoundsRect(), Rect(1, 280, 399, 299));
  EXPECT_EQ(Main->BoundsRect(), Rect(1, 31, 399, 280));
  // Shrinking the form by 100 moves the bar up by 100, and Main's bottom from 280 to 180.
  F->SetHeight(200);
  EXPECT_EQ(Main->BoundsRect(), Rect(1, 31, 399, 180));
  F->Constraints().SetMinWidth(250);
  F->Constraints().SetMinHeight(120);
  // A size below the minimums is raised to 250 × 120 rather than refused.
  F->SetBounds(0, 0, 100, 50);
  EXPECT_EQ(F->Width(), 250);
  EXPECT_EQ(F->Height(), 120);
  Status->SetVisible(false);
  EXPECT_EQ(Main->BoundsRect(), Rect(1, 31, 249, 119)) << "a hidden aligned control gives its space back";
  auto* Inner = new TPanel(F.get());
  Inner->SetParent(Main);
  EXPECT_THROW(Main->SetParent(Inner), EInvalidOperation) << "no control lies inside its own child";
  EXPECT_EQ(Main->Parent(), F.get());
}

TEST_F(VclTest, AnchoredControlsKeepTheirDistanceToTheRightAndBottomEdges) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(0, 0, 400, 300);
  auto* B = new TButton(F.get());
  B->SetParent(F.get());
  // Right and bottom anchors keep gaps of 25 (400 - 375) and 25 (300 - 275). Growing the form by
  // 100 × 50 moves the button to 400,300 and keeps its size.
  B->SetBounds(300, 250, 75, 25);
  B->SetAnchors({akRight, akBottom});
  auto* E = new TEdit(F.get());
  E->SetParent(F.get());
  E->SetBounds(10, 10, 100, 21);
  // Left and right anchors stretch the edit instead: its width grows by the same 100, from 100 to
  // 200.
  E->SetAnchors({akLeft, akTop, akRight});
  F->SetBounds(0, 0, 500, 350);
  EXPECT_EQ(B->BoundsRect(), Rect(400, 300, 475, 325));
  EXPECT_EQ(E->BoundsRect(), Rect(10, 10, 210, 31));
}

TEST_F(VclTest, BroadcastReachesEverySiblingUntilOneAnswers) {
  // A message number of the test's own, above CM_BASE.
  constexpr uint32_t CM_GROUP = CM_BASE + 200;
  struct TListener : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    std::vector<intptr_t> Got;
    bool Answer = false;
    void WndProc(TMessage& M) override {
      if (M.Msg == CM_GROUP) {
        Got.push_back(M.WParam);
        // A non-zero Result is the answer that stops a broadcast.
        if (Answer) M.Result = 1;
        return;
      }
      TGraphicControl::WndProc(M);
    }
  };
  TOwned<TForm> F(new TForm(nullptr));
  auto* P = new TPanel(F.get());
  P->SetParent(F.get());
  auto* A = new TListener(F.get());
  auto* B = new TListener(F.get());
  auto* C = new TListener(F.get());
  auto* Elsewhere = new TListener(F.get());
  for (TListener* L : {A, B, C}) L->SetParent(P);
  Elsewhere->SetParent(F.get());
  // WParam carries 7 and nobody answers, so every child of P gets it. Elsewhere, a child of the
  // form, does not.
  TMessage M{CM_GROUP, 7, reinterpret_cast<intptr_t>(A), 0};
  P->Broadcast(M);
  EXPECT_EQ(A->Got, std::vector<intptr_t>{7});
  EXPECT_EQ(C->Got, std::vector<intptr_t>{7});
  EXPECT_TRUE(Elsewhere->Got.empty()) << "only the parent's controls receive it";
  B->Answer = true;
  // A, B and C were parented to P in that order. B answers 8, so A and B see it and C does not.
  TMessage N{CM_GROUP, 8, 0, 0};
  P->Broadcast(N);
  EXPECT_EQ(N.Result, 1);
  EXPECT_EQ(C->Got.size(), 1u) << "the broadcast stops at the first answer";
}

TEST_F(VclTest, TimersFireInRealTimeWhileTheLoopWaits) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* T = new TTimer(F.get());
  // Over the 200 ms wait, a 30 ms timer would tick about six times; the bounds 3 to 8 allow for
  // scheduling delays.
  T->SetInterval(30);
  int Ticks = 0;
  T->OnTimer = [&](TObject*) { ++Ticks; };
  auto* Off = new TTimer(F.get());
  // Disabled, so it never fires despite its shorter interval.
  Off->SetEnabled(false);
  Off->SetInterval(10);
  int OffTicks = 0;
  Off->OnTimer = [&](TObject*) { ++OffTicks; };
  Application->Automation().QueueWait(200);
  // Runs after the queued wait and ends the modal loop; ShowModal returns the result set here.
  Application->Automation().QueueCall([&] { F->SetModalResult(mrOk); });
  EXPECT_EQ(F->ShowModal(), mrOk);
  EXPECT_GE(Ticks, 3);
  EXPECT_LE(Ticks, 8);
  EXPECT_EQ(OffTicks, 0);
}

TEST_F(VclTest, InAModalLoopRunByATimerHandlerTheOtherTimersGoOnAndItsOwnWaits) {
  TOwned<TForm> F(new TForm(nullptr));
  TOwned<TForm> Box(new TForm(nullptr));
  auto* Slow = new TTimer(F.get());
  // Slow fires every 10 ms and opens Box modally from inside its first handler call. Fast fires
  // every 20 ms and closes Box on the third tick that finds Box visible.
  Slow->SetInterval(10);
  auto* Fast = new TTimer(F.get());
  Fast->SetInterval(20);
  int SlowRuns = 0, Depth = 0, MaxDepth = 0, FastInBox = 0;
  Fast->OnTimer = [&](TObject*) {
    if (Box->Visible() && ++FastInBox == 3) Box->SetModalResult(mrOk);
  };
  Slow->OnTimer = [&](TObject*) {
    ++SlowRuns;
    // Depth counts Slow's calls in progress; a nested call during Box's loop would push MaxDepth
    // to 2.
    MaxDepth = std::max(MaxDepth, ++Depth);
    if (SlowRuns == 1) Box->ShowModal();  // as an error box shown from a timer handler would
    --Depth;
  };
  Application->Automation().QueueWait(400);
  Application->Automation().QueueCall([&] { F->SetModalResult(mrOk); });
  EXPECT_EQ(F->ShowModal(), mrOk);
  EXPECT_EQ(FastInBox, 3) << "the other timer fires while the box is up (and closes it)";
  EXPECT_EQ(MaxDepth, 1) << "the timer whose handler runs the box does not re-enter it";
  EXPECT_GE(SlowRuns, 2) << "and it fires again once its handler has returned";
}

TEST_F(VclTest, AModalResultSetByATimerWithNothingElseToDoEndsTheLoopWithIt) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* T = new TTimer(F.get());
  T->SetInterval(1);
  T->OnTimer = [&](TObject*) { F->SetModalResult(mrYes); };
  // The sleep leaves the 1 ms timer overdue when the loop looks again. The loop must fire it and
  // end with mrYes rather than end on an empty queue.
  Application->Automation().QueueCall([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });  // the timer is due
  EXPECT_EQ(F->ShowModal(), mrYes) << "not the Cancel of a loop that ran out of events";
}

TEST_F(VclTest, CheckBoxClickTogglesAndFiresOnClickAlsoWhenSetInCode) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* C = new TCheckBox(F.get());
  C->SetParent(F.get());
  C->SetBounds(10, 10, 120, 17);
  std::vector<bool> Seen;
  C->OnClick = [&](TObject*) { Seen.push_back(C->Checked()); };
  F->Show();
  // 5,8 lies inside the 120 × 17 box, so the click toggles it from unchecked to checked and
  // OnClick sees true.
  Application->Automation().QueueMouseClick(C, 5, 8);
  Application->ProcessMessages();
  // A change made in code also fires OnClick, which here sees false.
  C->SetChecked(false);
  C->SetChecked(false);  // no change, no click
  EXPECT_EQ(Seen, (std::vector<bool>{true, false}));
  F->Hide();
}

// A form with a drop-down-list combo of the five anti-aliasing names.
struct TComboFixture {
  TOwned<TForm> Form{new TForm(nullptr)};
  // Owned by Form, which frees it.
  TComboBox* Combo;
  std::vector<std::string> Clicks;
  TComboFixture() {
    Form->SetName("ComboForm");
    Combo = new TComboBox(Form.get());
    Combo->SetName("Quality");
    Combo->SetParent(Form.get());
    Combo->SetBounds(10, 10, 120, 21);
    Combo->Style = csDropDownList;
    // The 13-pixel rows fix which item the script's click in the list lands on.
    Combo->SetItemHeight(13);
    for (const char* S : {"None", "Sharp", "Medium", "Soft", "Very Soft"}) Combo->Items().Add(S);
    // Index 3 selects Soft.
    Combo->SetItemIndex(3);
    // Records Text at each OnClick, so the log shows which item each pick selected.
    Combo->OnClick = [this](TObject*) { Clicks.push_back(Combo->Text()); };
  }
};

TEST_F(VclTest, ComboBoxFiresOnClickWhenTheUserPicksAnItem) {
  TComboFixture D;
  EXPECT_EQ(D.Combo->Text(), "Soft");
  EXPECT_TRUE(D.Clicks.empty()) << "setting ItemIndex in code fires nothing";
  // Open the list with a click, then click its second row; then pick with the keyboard.
  Application->Automation().RunScript(
      "click Quality\n"
      "click QualityList 20 20\n"
      "key v\n"
      "key escape\n"
      "close\n");
  // The script runs inside this loop. The click on Quality opens QualityList, and y 20 falls in
  // the second row (pixels 13 to 25), so Sharp is picked. Key v then moves to Very Soft, index 4.
  // Escape undoes nothing, and close ends the loop.
  D.Form->ShowModal();
  // An empty ScriptError means every step found its control and ran.
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  EXPECT_EQ(D.Clicks, (std::vector<std::string>{"Sharp", "Very Soft"}));
  EXPECT_EQ(D.Combo->ItemIndex(), 4);
}

TEST_F(VclTest, PopupMenuOpensAtAScreenPointAndRunsTheChosenItem) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetName("MenuForm");
  F->SetBounds(100, 100, 300, 200);
  auto* Menu = new TPopupMenu(F.get());
  Menu->SetName("OptionsMenu");
  std::vector<std::string> Log;
  // N1's caption "-" makes it a separator, checked with IsLine.
  const char* Names[] = {"NewItem", "N1", "OpenItem"};
  const char* Captions[] = {"Clear All Markers", "-", "&Open Markers File..."};
  for (int I = 0; I < 3; ++I) {
    auto* Item = new TMenuItem(F.get());
    Item->SetName(Names[I]);
    Item->SetCaption(Captions[I]);
    // Captures Item by value and Log by reference; the log records which item ran.
    Item->OnClick = [&Log, Item](TObject*) { Log.push_back(Item->Name()); };
    Menu->Items()->Add(Item);
  }
  EXPECT_TRUE(Menu->Items()->Items(1)->IsLine());
  int Popups = 0;
  std::vector<TRect> Placed;  // the menu window on the screen, each time
  Menu->OnPopup = [&](TObject*) {
    ++Popups;
    // Queued from OnPopup, so the bounds are read inside the menu's own loop, once its window is
    // placed.
    Application->Automation().QueueCall([&] { Placed.push_back(Menu->Window()->BoundsRect()); });
  };
  // Opened from a handler: choose by name, then by a click on the first row, then dismiss.
  Application->Automation().QueueCall([&] {
    Menu->Alignment = paRight;
    // paRight puts the menu's right edge at x 400 and its top at y 300.
    Menu->Popup(400, 300);
    Log.push_back("returned");
    Menu->Alignment = paCenter;
    Menu->Popup(400, 300);
    Log.push_back("returned");
    Menu->Alignment = paLeft;
    Menu->Popup(1910, 1030);  // kept on the monitor's work area
    Log.push_back("returned");
    F->SetModalResult(mrOk);
  });
  // Each popup uses up one step. menu OpenItem chooses in the first, the click at 30,10 hits
  // NewItem in the first row of the second, and escape dismisses the third.
  Application->Automation().RunScript("menu OpenItem\nclick MenuWindow 30 10\nkey escape\n");
  EXPECT_EQ(F->ShowModal(), mrOk);
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  EXPECT_EQ(Popups, 3);
  // Chosen items run after Popup has returned, like a posted command (here from the next menu's loop).
  EXPECT_EQ(Log, (std::vector<std::string>{"returned", "OpenItem", "returned", "NewItem", "returned"}));
  ASSERT_EQ(Placed.size(), 3u);
  const int32_t W = Placed[0].Width(), H = Placed[0].Height();
  // A real width makes the shifted positions below differ from an unshifted one.
  EXPECT_GT(W, 60);
  EXPECT_EQ(Placed[0], Rect(400 - W, 300, 400, 300 + H)) << "right edge at the point";
  // paCenter puts the left edge at 400 - W/2; the right edge is written as left + W, so an odd W
  // keeps the width exact.
  EXPECT_EQ(Placed[1], Rect(400 - W / 2, 300, 400 - W / 2 + W, 300 + H)) << "middle at the point";
  // The expected rect has the work area's right edge at 1920. The menu is moved left to end there
  // and, not fitting below y 1030, is placed above the point.
  EXPECT_EQ(Placed[2], Rect(1920 - W, 1030 - H, 1920, 1030)) << "moved left and above the point";
}

TEST_F(VclTest, AMenuOpenedByAPressLeavesNoCaptureOrHintBehind) {
  // A windowless button that opens its menu while pressed, as a drop-down tool button does.
  struct TMenuButton : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    TPopupMenu* Menu = nullptr;
    bool HintDuringMenu = false;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
      TGraphicControl::MouseDown(Button, Shift, X, Y);
      // The menu opens at the button's bottom-left corner, in screen coordinates.
      const TPoint P = ClientToScreen({0, Height()});
      Menu->OnPopup = [this](TObject*) {
        Application->Automation().QueueWait(120);  // longer than the hint pause, with the pointer on the button
        // Records whether a hint is up after the wait, while the menu is still open.
        Application->Automation().QueueCall([this] { HintDuringMenu = Application->HintControl() != nullptr; });
      };
      // Popup runs its own loop inside MouseDown, so the press is still held while the menu is
      // open.
      Menu->Popup(P.X, P.Y);
    }
  };
  TOwned<TForm> F(new TForm(nullptr));
  F->SetName("MenuForm");
  F->SetBounds(0, 0, 300, 200);
  auto* Menu = new TPopupMenu(F.get());
  auto* Item = new TMenuItem(F.get());
  Item->SetName("ZoomItem");
  Item->SetCaption("Zoom");
  Menu->Items()->Add(Item);
  std::vector<std::string> Log;
  Item->OnClick = [&](TObject*) { Log.push_back("item"); };
  auto* B = new TMenuButton(F.get());
  B->SetName("MenuButton");
  B->SetParent(F.get());
  B->SetBounds(10, 10, 24, 24);
  B->Menu = Menu;
  B->SetHint("Options");
  B->SetShowHint(true);
  auto* Pad = new TPanel(F.get());
  Pad->SetName("Pad");
  Pad->SetParent(F.get());
  Pad->SetBounds(100, 50, 100, 100);
  Pad->OnMouseDown = [&](TObject*, TMouseButton, TShiftState S, int32_t X, int32_t Y) {
    Log.push_back("pad down " + std::to_string(X) + "," + std::to_string(Y) + (S.Contains(ssLeft) ? " left" : ""));
  };
  Pad->OnMouseMove = [&](TObject*, TShiftState S, int32_t X, int32_t Y) {
    if (S.Contains(ssLeft)) Log.push_back("pad drag " + std::to_string(X) + "," + std::to_string(Y));
  };
  // 50 ms is well under the 120 ms wait that OnPopup queues, so a hint would have had time to
  // appear.
  Application->HintPause = 50;
  // The release of the opening press arrives while the menu is open and is swallowed by it.
  Application->Automation().RunScript("press MenuButton 5 5\nrelease MenuButton 5 5\nmenu ZoomItem\nmove Pad 10 10\n"
                         "press Pad 20 20\nrelease Pad 20 20\nclose\n");
  // Anything written to stderr during the loop is captured and discarded.
  testing::internal::CaptureStderr();
  // The script's close ends the loop with mrCancel.
  EXPECT_EQ(F->ShowModal(), mrCancel);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  // The move to 10,10 logs no drag, so no left button stays held. The press on the pad reaches the
  // pad, so no capture stays on the button.
  EXPECT_EQ(Log, (std::vector<std::string>{"item", "pad down 20,20 left"}))
      << "no capture left on the button, no button left held";
  EXPECT_FALSE(B->HintDuringMenu) << "no hint over an open menu";
}

TEST_F(VclTest, AMenuItemChosenByTheScriptRaisesToTheExceptionEvent) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* Menu = new TPopupMenu(F.get());
  auto* Item = new TMenuItem(F.get());
  Item->SetName("SaveItem");
  Menu->Items()->Add(Item);
  // The handler throws; the loop must route the exception to Application->OnException instead of
  // letting it leave ShowModal.
  Item->OnClick = [](TObject*) { throw EInvalidOperation("Cannot write the markers file"); };
  std::string Seen;
  Application->OnException = [&](TObject*, Exception& E) { Seen = E.Message(); };
  Application->Automation().RunScript("menu SaveItem\nclose\n");
  testing::internal::CaptureStderr();
  F->ShowModal();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Seen, "Cannot write the markers file");
  EXPECT_EQ(Application->Automation().ScriptError(), "") << "as with a click, the failure is the handler's, not the script's";
}

TEST_F(VclTest, ShortCutEncodingAndText) {
  struct Case {
    uint16_t Key;
    TShiftState Shift;
    TShortCut Code;
    const char* Text;
  };
  // A code is the key plus 0x2000 for Shift, 0x4000 for Ctrl and 0x8000 for Alt. For example, 'N'
  // is 78, so Ctrl+N is 16384 + 78 = 16462; Ctrl+Alt+'0' is 49152 + 48 = 49200; Shift+Ctrl+'S' is
  // 0x6000 + 0x53.
  const Case Cases[] = {{'N', {ssCtrl}, 16462, "Ctrl+N"},
                        {'0', {ssCtrl, ssAlt}, 49200, "Ctrl+Alt+0"},
                        {VK_F1, {}, 112, "F1"},
                        {VK_DELETE, {}, 46, "Del"},
                        {VK_OEM_PLUS, {ssCtrl}, 0x40BB, "Ctrl++"},
                        {'S', {ssShift, ssCtrl}, 0x6053, "Shift+Ctrl+S"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ShortCut(C.Key, C.Shift), C.Code);
    EXPECT_EQ(ShortCutToText(C.Code), C.Text);
    // TextToShortCut must invert ShortCutToText in each case, including the "+" text of
    // VK_OEM_PLUS.
    EXPECT_EQ(TextToShortCut(C.Text), C.Code);
  }
  // A single & marks the hotkey and is removed; && stands for a literal &.
  EXPECT_EQ(StripHotkey("&Save Markers && Co"), "Save Markers & Co");
  // Returns the character that follows the single &.
  EXPECT_EQ(GetHotkey("&Help Topics"), 'H');
}

class DialogTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    // The process id in the name keeps concurrent runs from sharing the folder.
    Dir = std::filesystem::temp_directory_path() / ("vcl-dialog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    // old.vnx is the existing file that the open, overwrite and default-extension checks rely on.
    std::ofstream(Dir / "old.vnx") << "x";
  }
  void TearDown() override {
    std::filesystem::remove_all(Dir);
    VclTest::TearDown();
  }
  std::filesystem::path Dir;
};

TEST_F(DialogTest, ScriptedAnswersConfirmOrCancelAndObeyTheOptions) {
  TOwned<TComponent> Owner(new TComponent(nullptr));
  auto* Open = new TOpenDialog(Owner.get());
  Open->DefaultExt = "vnx";
  Open->Filter = "Varnix markers (*.vnx)|*.vnx|All files (*.*)|*.*";
  Open->Options = {ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing};
  auto* Save = new TSaveDialog(Owner.get());
  Save->DefaultExt = "vnx";
  Save->Options = {ofOverwritePrompt, ofHideReadOnly, ofPathMustExist, ofEnableSizing};

  // The next Execute takes this answer: confirmed, with a name that has no extension.
  Application->Automation().SetDialogAnswer(true, (Dir / "old").string());
  EXPECT_TRUE(Open->Execute());
  EXPECT_EQ(Open->FileName, (Dir / "old.vnx").string()) << "the default extension is added";

  Application->Automation().SetDialogAnswer(false, "");
  EXPECT_FALSE(Open->Execute());

  testing::internal::CaptureStderr();
  Application->Automation().SetDialogAnswer(true, (Dir / "missing.vnx").string());
  EXPECT_FALSE(Open->Execute()) << "file must exist";
  // The refusal is reported on stderr.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("File not found"), std::string::npos);

  Application->Automation().SetDialogAnswer(true, (Dir / "new").string());
  EXPECT_TRUE(Save->Execute());
  EXPECT_EQ(Save->FileName, (Dir / "new.vnx").string());

  // Overwriting asks; Return answers Yes, Escape No.
  testing::internal::CaptureStderr();
  Application->Automation().SetDialogAnswer(true, (Dir / "old.vnx").string());
  // The queued key answers the overwrite question that Execute asks about the existing old.vnx.
  Application->Automation().QueueKey(VK_RETURN);
  EXPECT_TRUE(Save->Execute());
  Application->Automation().SetDialogAnswer(true, (Dir / "old.vnx").string());
  Application->Automation().QueueKey(VK_ESCAPE);
  EXPECT_FALSE(Save->Execute());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("already exists"), std::string::npos);

  // With ofPathMustExist, a file in a folder that does not exist is refused.
  Application->Automation().SetDialogAnswer(true, (Dir / "nodir" / "x.vnx").string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Save->Execute()) << "path must exist";
  testing::internal::GetCapturedStderr();
}

TEST_F(DialogTest, TheDialogFormListsMatchingFilesAndTakesAnAnswerWhileOpen) {
  std::ofstream(Dir / "notes.txt") << "x";
  TOwned<TComponent> Owner(new TComponent(nullptr));
  auto* Open = new TOpenDialog(Owner.get());
  Open->Title = "Open Markers";
  Open->Filter = "Varnix markers (*.vnx)|*.vnx|All files (*.*)|*.*";
  Open->InitialDir = Dir.string();
  std::vector<std::string> Listed;
  // Runs inside the dialog's loop, where FindScriptControl finds the dialog's list by name. If no
  // list is found, Listed stays empty and the check below fails.
  Application->Automation().QueueCall([&] {
    auto* L = dynamic_cast<TListBox*>(FindScriptControl("FileList"));
    if (L) Listed = L->Items().Items();
  });
  // wait-text holds the script until FileDialog shows the title; dialog-file then answers with
  // old.vnx.
  Application->Automation().RunScript("wait-text FileDialog \"Open Markers\"\ndialog-file " + (Dir / "old.vnx").string() + "\n");
  EXPECT_TRUE(Open->Execute());
  EXPECT_EQ(Open->FileName, (Dir / "old.vnx").string());
  EXPECT_EQ(Listed, (std::vector<std::string>{"[..]", "old.vnx"})) << "the .txt file is filtered out";
}

TEST(FilterTest, PairsAndMasks) {
  // | separates each description from its mask list and ; separates masks, so Images gets two
  // masks.
  const auto F = ParseFilter("Varnix markers (*.vnx)|*.vnx|Images|*.png;*.jpg");
  ASSERT_EQ(F.size(), 2u);
  EXPECT_EQ(F[0].Description, "Varnix markers (*.vnx)");
  EXPECT_EQ(F[1].Masks, (std::vector<std::string>{"*.png", "*.jpg"}));
  // Matching ignores case and must cover the whole name. *.* also matches a name without a dot,
  // and ? stands for exactly one character.
  EXPECT_TRUE(MatchesMask("Photo.PNG", "*.png"));
  EXPECT_FALSE(MatchesMask("photo.png.txt", "*.png"));
  EXPECT_TRUE(MatchesMask("README", "*.*"));
  EXPECT_TRUE(MatchesMask("a1.vnx", "a?.vnx"));
}

TEST_F(VclTest, StatusBarPanelsLieSideBySideAndTheProgressBarDrawsItsPosition) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(0, 0, 1000, 300);
  auto* S = new TStatusBar(F.get());
  S->SetParent(F.get());
  int Changes = 0;
  struct TCounting : TStatusBar {
    using TStatusBar::TStatusBar;
    int* Count = nullptr;
    // Counts each notification after the base class has handled it.
    void PanelsChanged(bool Layout) override {
      TStatusBar::PanelsChanged(Layout);
      if (Count) ++*Count;
    }
  };
  auto* C = new TCounting(F.get());
  C->Count = &Changes;
  C->SetParent(F.get());
  // Between BeginUpdate and EndUpdate, the clear, the five adds and the bevel change are gathered
  // into one notification.
  C->Panels().BeginUpdate();
  C->Panels().Clear();
  for (int32_t W : {60, 350, 120, 300, 50}) C->Panels().Add()->SetWidth(W);
  C->Panels()[3]->SetBevel(pbNone);
  C->Panels().EndUpdate();
  EXPECT_EQ(Changes, 1) << "one notification per update bracket";
  // Each panel spans its width less 2 (60 gives 0 to 58), on rows 2 to 18. Panel 3 starts after 60
  // + 350 + 120 = 530 and ends at 530 + 300 - 2 = 828.
  EXPECT_EQ(C->PanelRect(0), Rect(0, 2, 58, 18));
  EXPECT_EQ(C->PanelRect(3), Rect(530, 2, 828, 18));
  // The last panel is stretched to the bar's width of 1000, less 2.
  EXPECT_EQ(C->PanelRect(4).Right, 998) << "the last panel reaches the right end";
  // There is no panel 5, so its rect is empty.
  EXPECT_TRUE(C->PanelRect(5).IsEmpty());
  (void)S;

  auto* P = new TProgressBar(C);
  P->SetParent(C);
  const TRect R = C->PanelRect(3);
  // The progress bar sits inside panel 3 of the status bar.
  P->SetBounds(R.Left, R.Top + 2, R.Width(), R.Height() - 1);
  P->SetPosition(150);
  // 150 is clamped to 100.
  EXPECT_EQ(P->Position(), 100);
  P->SetPosition(50);
  F->Show();
  TBitmap& B = F->PaintBuffer();
  // Paints the form's invalid areas into PaintBuffer so that pixels can be read back.
  F->PaintInvalidated();
  // O is the bar's origin in form coordinates, which is how the buffer is addressed.
  const TPoint O = P->ClientToForm({0, 0});
  const uint32_t Fill = test::OpaqueOf(TThemeColors::ProgressFill);
  EXPECT_EQ(B.RawPixel(O.X + 1, O.Y + 5), Fill);
  EXPECT_EQ(B.RawPixel(O.X + P->Width() / 2 - 2, O.Y + 5), Fill);
  EXPECT_NE(B.RawPixel(O.X + P->Width() / 2 + 3, O.Y + 5), Fill) << "half the bar at position 50";
  F->Hide();
}

TEST_F(VclTest, ImageListCutsAMaskedStripAndDrawsNormalOrDisabled) {
  // A strip of two 16 × 16 images on purple: a red square and a white one.
  TBitmap Strip;
  Strip.SetSize(32, 16);
  Strip.Fill(clPurple);
  Strip.Canvas().Brush().SetColor(clRed);
  Strip.Canvas().FillRect(Rect(4, 4, 12, 12));
  Strip.Canvas().Brush().SetColor(clWhite);
  // Red fills image 0's square from 4,4 to 12,12. White fills the same square in image 1, at strip
  // x 20 to 28.
  Strip.Canvas().FillRect(Rect(20, 4, 28, 12));
  const std::string Dir = std::filesystem::temp_directory_path() / ("vcl-res-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  SavePngFile(Strip, Dir + "/Icons.png");
  // ResourceLoad looks for Icons.png in this folder; the folder is reset to an empty path at the
  // end.
  SetResourceDirectory(Dir);

  TOwned<TComponent> Owner(new TComponent(nullptr));
  auto* L = new TImageList(Owner.get(), 16, 16);
  TChangeLink Link;
  int Changed = 0;
  Link.OnChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, L);
    ++Changed;
  };
  // Link's OnChange is called, with the list as sender, for each change to the list.
  L->RegisterChanges(&Link);
  // Purple pixels become transparent, and the 32 × 16 strip is cut into two 16 × 16 images, all in
  // one change.
  ASSERT_TRUE(L->ResourceLoad(rtBitmap, "Icons", clPurple));
  // A failed load adds no image and sends no change, so Changed stays 1.
  EXPECT_FALSE(L->ResourceLoad(rtBitmap, "Missing", clPurple));
  EXPECT_EQ(L->Count(), 2);
  EXPECT_EQ(Changed, 1);

  TBitmap Target;
  Target.SetSize(40, 20);
  Target.Fill(clBlue);
  L->Draw(Target.Canvas(), 2, 2, 0);
  // false draws image 1 as disabled.
  L->Draw(Target.Canvas(), 22, 2, 1, false);
  L->Draw(Target.Canvas(), 0, 0, 7);  // outside the list: nothing
  // Pixel 1,1 of image 0 was purple, so the blue target shows through.
  EXPECT_EQ(Target.RawPixel(2 + 1, 2 + 1), Pixel(0, 0, 255)) << "the purple mask is transparent";
  EXPECT_EQ(Target.RawPixel(2 + 8, 2 + 8), Pixel(255, 0, 0));
  // Pixel 8,8 of image 1 is white, drawn disabled over blue. The low byte is read as red, the next
  // as green and the third as blue.
  const uint32_t D = Target.RawPixel(22 + 8, 2 + 8);
  const uint8_t R = D & 0xFF, G = (D >> 8) & 0xFF, B = (D >> 16) & 0xFF;
  EXPECT_EQ(R, G) << "disabled images are grey over the blue";
  EXPECT_GT(B, R) << "and half transparent";
  EXPECT_GT(R, 40);
  EXPECT_EQ(Target.RawPixel(22 + 1, 2 + 1), Pixel(0, 0, 255));
  // Deleting an image is a change, so Changed becomes 2.
  L->Delete(0);
  EXPECT_EQ(Changed, 2);
  std::filesystem::remove_all(Dir);
  SetResourceDirectory("");
}

TEST_F(VclTest, WindowDescriptionSetsGeometryAndCaptionsByName) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetName("MainForm");
  auto* Tools = new TPanel(F.get());
  Tools->SetName("ToolPanel");
  Tools->SetParent(F.get());
  auto* Ok = new TButton(F.get());
  Ok->SetName("OkButton");
  Ok->SetParent(F.get());
  auto* Item = new TMenuItem(F.get());
  Item->SetName("HelpItem");
  // The form's own values go under Form; every other component is matched by its Name under
  // Components.
  ApplyWindowDescription(F.get(), R"({
    "Form": {"Width": 640, "Height": 480, "MinWidth": 500, "Caption": "Editor"},
    "Components": [
      {"Name": "ToolPanel", "Align": "alTop", "Height": 30},
      {"Name": "OkButton", "Parent": "ToolPanel", "Left": 550, "Top": 3, "Width": 75, "Height": 24,
       "Anchors": ["akTop", "akRight"], "Caption": "OK"},
      {"Name": "HelpItem", "Caption": "&Help Topics"}]})",
                         "test.form.json");
  EXPECT_EQ(F->Caption(), "Editor");
  EXPECT_EQ(F->Constraints().MinWidth(), 500);
  // alTop with the form's width: 640 wide and 30 high, at the top.
  EXPECT_EQ(Tools->BoundsRect(), Rect(0, 0, 640, 30));
  EXPECT_EQ(Ok->Parent(), Tools);
  EXPECT_EQ(Ok->Caption(), "OK");
  EXPECT_EQ(Item->Caption(), "&Help Topics");
  // No component is left in the loading state once the description is applied.
  EXPECT_FALSE(Ok->ComponentState().Contains(csLoading));
  F->SetWidth(700);
  // ToolPanel widens with the form, and the akRight button keeps its right gap, so widening by 60
  // moves Left from 550 to 610.
  EXPECT_EQ(Ok->Left(), 610);

  struct Case {
    const char* Json;
    const char* Message;
  };
  // Each bad description must raise EWindowDescription with this exact message, file name first.
  // The cases are an unknown component, a non-integer, an unknown property, a number beyond 32
  // bits, a left edge whose sum with the width would overflow, sizes of magnitude 1000001, a
  // MaxWidth of 2147483647, and a parent that lies inside the component.
  const Case Bad[] = {
      {R"({"Components": [{"Name": "Nothing"}]})", "Window description bad.json: no component named Nothing"},
      {R"({"Components": [{"Name": "OkButton", "Width": "wide"}]})", "Window description bad.json: OkButton.Width must be an integer"},
      {R"({"Components": [{"Name": "OkButton", "Colour": 1}]})", "Window description bad.json: OkButton.Colour: unknown property"},
      {R"({"Components": [{"Name": "OkButton", "Left": 4294967306}]})", "Window description bad.json: OkButton.Left is out of range"},
      // Far beyond any screen: the layout's sums of positions and sizes would overflow.
      {R"({"Components": [{"Name": "OkButton", "Left": 2147483647, "Width": 10}]})", "Window description bad.json: OkButton.Left is out of range"},
      {R"({"Components": [{"Name": "ToolPanel", "Height": 1000001}]})", "Window description bad.json: ToolPanel.Height is out of range"},
      {R"({"Form": {"ClientWidth": -1000001}})", "Window description bad.json: MainForm.ClientWidth is out of range"},
      {R"({"Components": [{"Name": "OkButton", "MaxWidth": 2147483647}]})", "Window description bad.json: OkButton.MaxWidth is out of range"},
      {R"({"Components": [{"Name": "ToolPanel", "Parent": "OkButton"}]})",
       "Window description bad.json: ToolPanel.Parent: OkButton lies inside ToolPanel"},
  };
  for (const Case& C : Bad) {
    SCOPED_TRACE(C.Json);
    try {
      ApplyWindowDescription(F.get(), C.Json, "bad.json");
      ADD_FAILURE() << "accepted";
    } catch (EWindowDescription& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // Malformed JSON also raises EWindowDescription.
  EXPECT_THROW(ApplyWindowDescription(F.get(), "{", "bad.json"), EWindowDescription);
}

TEST_F(VclTest, HintsAppearAfterAShortHoverWhenShown) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* B = new TButton(F.get());
  B->SetParent(F.get());
  B->SetBounds(10, 10, 50, 25);
  B->SetHint("Zoom In (Ctrl++)");
  B->SetShowHint(true);
  auto* Quiet = new TButton(F.get());
  Quiet->SetParent(F.get());
  Quiet->SetBounds(100, 10, 50, 25);
  Quiet->SetHint("never shown");
  auto* Inherits = new TButton(F.get());
  Inherits->SetParent(F.get());
  Inherits->SetBounds(200, 10, 50, 25);
  EXPECT_FALSE(Inherits->ShowHint()) << "the form shows no hints by default";
  F->SetShowHint(true);
  EXPECT_TRUE(Inherits->ShowHint()) << "parent show-hint";
  Quiet->SetShowHint(false);
  // Setting ShowHint turns ParentShowHint off.
  EXPECT_FALSE(Quiet->ParentShowHint());
  EXPECT_FALSE(Quiet->ShowHint()) << "its own setting, not the parent's";
  // Turned off again, so only B can show a hint during the loop.
  F->SetShowHint(false);
  Application->HintPause = 50;
  F->Show();
  std::string Seen;
  TInputEvent Move;
  Move.Kind = ikMouseMove;
  Move.Form = F.get();
  // 20,20 lies over B (x 10 to 60, y 10 to 35). After 150 ms, longer than the 50 ms pause, B's
  // hint shows.
  Move.Pos = {20, 20};
  Application->Automation().QueueEvent(Move);
  Application->Automation().QueueWait(150);
  Application->Automation().QueueCall([&] { Seen = Application->HintControl() ? Application->HintText() : ""; });
  // 110,20 lies over Quiet, which has hint text but ShowHint false, so no hint shows.
  Move.Pos = {110, 20};
  Application->Automation().QueueEvent(Move);
  Application->Automation().QueueWait(150);
  Application->Automation().QueueCall([&] {
    Seen += Application->HintControl() ? "|" + Application->HintText() : "|none";
    F->SetModalResult(mrOk);
  });
  F->Hide();
  // The queued moves, waits and calls run inside this modal loop.
  F->ShowModal();
  EXPECT_EQ(Seen, "Zoom In (Ctrl++)|none");
}

TEST_F(VclTest, ScrollBarsAppearWhenTheRangeExceedsTheClientAndUserScrollsArriveAsMessages) {
  struct TView : TScrollingWinControl {
    using TScrollingWinControl::TScrollingWinControl;
    std::vector<intptr_t> Codes;
    std::vector<TSize> Resized;  // the client size each Resize saw
    void WndProc(TMessage& M) override {
      if (M.Msg == WM_HSCROLL) Codes.push_back(M.WParam);
      TScrollingWinControl::WndProc(M);
    }
    void Resize() override {
      TScrollingWinControl::Resize();
      Resized.push_back({ClientWidth(), ClientHeight()});
    }
  };
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(0, 0, 300, 300);
  auto* V = new TView(F.get());
  V->SetParent(F.get());
  V->SetBounds(0, 0, 200, 100);
  // 500 exceeds the 200-pixel width, so the horizontal bar appears and takes 16 rows from the
  // client.
  V->HorzScrollBar().SetRange(500);
  EXPECT_TRUE(V->HorzScrollBar().IsScrollBarVisible());
  EXPECT_FALSE(V->VertScrollBar().IsScrollBarVisible());
  EXPECT_EQ(V->ClientHeight(), 100 - 16);
  // A bar that appears or goes resizes the client area, so a view that keeps a picture of its
  // client size hears of it.
  EXPECT_EQ(V->Resized, (std::vector<TSize>{{200, 100}, {200, 84}}));
  V->VertScrollBar().SetRange(90);  // fits 100, but not the 84 left beside the horizontal bar
  // The vertical bar takes 16 columns: 200 - 16 = 184.
  EXPECT_EQ(V->Resized.back(), (TSize{184, 84}));
  V->VertScrollBar().SetRange(0);
  // Range 0 removes the vertical bar and gives its width back.
  EXPECT_EQ(V->Resized.back(), (TSize{200, 84}));
  V->HorzScrollBar().SetPosition(1000);
  // 300 is the range of 500 less a page the size of the 200-pixel client.
  EXPECT_EQ(V->HorzScrollBar().Position(), 300) << "clamped to range minus page";
  V->HorzScrollBar().SetPosition(0);
  F->Show();
  // A click on the right arrow, then a thumb drag with tracking.
  V->HorzScrollBar().SetTracking(true);
  // 195,90 lies at the right end of the horizontal bar (rows 84 to 100), on its arrow, so the
  // click sends SB_LINEDOWN.
  Application->Automation().QueueMouseClick(V, 195, 90);
  TInputEvent E;
  E.Form = F.get();
  E.Kind = ikMouseDown;
  // A press on the thumb near the left end at 25, a drag to 75, then a release.
  E.Pos = V->ClientToForm({25, 90});
  Application->Automation().QueueEvent(E);
  E.Kind = ikMouseMove;
  E.Pos = V->ClientToForm({75, 90});
  Application->Automation().QueueEvent(E);
  E.Kind = ikMouseUp;
  Application->Automation().QueueEvent(E);
  Application->ProcessMessages();
  ASSERT_GE(V->Codes.size(), 3u);
  EXPECT_EQ(V->Codes[0], SB_LINEDOWN);
  EXPECT_EQ(V->Codes[1], SB_THUMBTRACK);
  // The arrow click and the drag together must move the position past 8.
  EXPECT_GT(V->HorzScrollBar().Position(), 8);
  F->Hide();
}

}  // namespace
}  // namespace varnix
