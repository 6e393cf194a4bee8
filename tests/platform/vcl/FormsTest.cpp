/*
 * Drives forms through the application's modal loop and message processing under the VclTest
 * fixture, feeding input through Application->Automation(). Events are queued first and then
 * consumed by ShowModal's loop or by ProcessMessages. TDialogFixture builds the common dialog
 * whose default and cancel buttons carry modal results, and most tests check what ends the loop,
 * which handler sees a key, or where an exception goes. Other tests cover window creation through
 * CreateParams and CreateWnd, window placement, the headless screen, form classes, cursors loaded
 * from a resource directory, mouse position and the main thread. Tests that call Show end with
 * Hide.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/CommonUtils.h"
#include "platform/vcl/Automation.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "VclTestSupport.h"

namespace varnix {
namespace {

using test::VclTest;

// A dialog with an OK (default) and a Cancel (cancel) button and an edit field.
struct TDialogFixture {
  // TOwned holds the form. The edit and buttons are created with the form as owner and parent and
  // are reached through the raw pointers below, which the fixture itself never deletes.
  TOwned<TForm> Form{new TForm(nullptr)};
  TButton* Ok;
  TButton* Cancel;
  TEdit* Edit;
  TDialogFixture() {
    Form->SetName("Dialog");
    Form->SetBounds(0, 0, 300, 200);
    Edit = new TEdit(Form.get());
    Edit->SetName("Edit");
    Edit->SetParent(Form.get());
    Edit->SetBounds(10, 10, 100, 21);
    Ok = new TButton(Form.get());
    Ok->SetName("OkButton");
    Ok->SetParent(Form.get());
    Ok->SetBounds(10, 150, 75, 25);
    // Default lets Return click OK. A button's ModalResult becomes the form's when the button is
    // clicked, which ends a modal loop.
    Ok->SetDefault(true);
    Ok->ModalResult = mrOk;
    Cancel = new TButton(Form.get());
    Cancel->SetName("CancelButton");
    Cancel->SetParent(Form.get());
    Cancel->SetBounds(100, 150, 75, 25);
    // Cancel = true lets Escape click this button.
    Cancel->Cancel = true;
    Cancel->ModalResult = mrCancel;
  }
};

TEST_F(VclTest, ModalLoopEndsWithTheModalResultOfWhatClosedIt) {
  struct Case {
    const char* Name;
    // Queue runs before ShowModal, so everything it posts waits in the automation queue until the
    // modal loop reads it.
    std::function<void(TDialogFixture&)> Queue;
    TModalResult Expected;
  };
  const Case Cases[] = {
      {"click OK", [](TDialogFixture& D) { Application->Automation().QueueMouseClick(D.Ok, 10, 10); }, mrOk},
      {"click Cancel", [](TDialogFixture& D) { Application->Automation().QueueMouseClick(D.Cancel, 10, 10); }, mrCancel},
      {"Return clicks the default button", [](TDialogFixture&) { Application->Automation().QueueKey(VK_RETURN); }, mrOk},
      {"Escape clicks the cancel button", [](TDialogFixture&) { Application->Automation().QueueKey(VK_ESCAPE); }, mrCancel},
      {"Close from a handler", [](TDialogFixture& D) {
         // Close from a queued call, with no button clicked, ends the loop with mrCancel.
         Application->Automation().QueueCall([&D] { D.Form->Close(); });
       }, mrCancel},
      {"modal result set by a timer handler", [](TDialogFixture& D) {
         auto* T = new TTimer(D.Form.get());
         // The 20 ms timer sets the result. QueueWait(2000) keeps the loop waiting long enough for
         // it to fire instead of running out of events.
         T->SetInterval(20);
         T->OnTimer = [&D](TObject*) { D.Form->SetModalResult(mrYes); };
         Application->Automation().QueueWait(2000);
       }, mrYes},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDialogFixture D;
    C.Queue(D);
    EXPECT_EQ(D.Form->ShowModal(), C.Expected);
    // Ending the loop hides the form whatever closed it.
    EXPECT_FALSE(D.Form->Visible());
    // Clears whatever a case left queued, such as an unfinished wait, so it cannot reach the next
    // case's dialog.
    Application->Automation().ClearEvents();
  }
}

TEST_F(VclTest, OnCloseSeesTheModalResultAndMayRefuse) {
  TDialogFixture D;
  std::vector<TModalResult> Seen;
  // OnClose runs after the clicked button has set the modal result, so it reads mrCancel and then
  // mrOk. Setting caNone on the first call keeps the loop running until the OK click.
  D.Form->OnClose = [&](TObject*, TCloseAction& Action) {
    Seen.push_back(D.Form->ModalResult());
    if (Seen.size() == 1) Action = caNone;  // refuse the first close
  };
  Application->Automation().QueueMouseClick(D.Cancel, 5, 5);
  Application->Automation().QueueMouseClick(D.Ok, 5, 5);
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_EQ(Seen, (std::vector<TModalResult>{mrCancel, mrOk}));
}

// With nothing queued the loop does not wait forever. It closes with mrCancel and writes a note to
// stderr naming the form by its Name, "Dialog".
TEST_F(VclTest, HeadlessModalLoopWithoutEventsClosesWithCancelAndSaysSo) {
  TDialogFixture D;
  testing::internal::CaptureStderr();
  EXPECT_EQ(D.Form->ShowModal(), mrCancel);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_NE(Err.find("closing it with Cancel"), std::string::npos) << Err;
  EXPECT_NE(Err.find("Dialog"), std::string::npos) << Err;
}

TEST_F(VclTest, ShowModalRefusesAVisibleForm) {
  TDialogFixture D;
  D.Form->Show();
  // ShowModal throws EInvalidOperation for a form that is already visible.
  EXPECT_THROW(D.Form->ShowModal(), EInvalidOperation);
  D.Form->Hide();
}

TEST_F(VclTest, KeysGoToShortCutsFirstThenThePreviewingFormThenTheFocusedControl) {
  TDialogFixture D;
  D.Form->KeyPreview = true;
  std::vector<std::string> Log;
  // Ctrl+N is handled here, so neither OnKeyDown sees it; plain X and Y pass on.
  D.Form->OnShortCut = [&](TWMKey& Msg, bool& Handled) {
    Handled = Msg.CharCode == 'N' && Msg.Shift.Contains(ssCtrl);
    if (Handled) Log.push_back("shortcut");
  };
  // KeyPreview makes the form see each key before the focused edit. Setting Key to 0 for Y stops
  // it there, so the log holds "form Y" but no "edit Y".
  D.Form->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
    Log.push_back(std::string("form ") + static_cast<char>(Key));
    if (Key == 'Y') Key = 0;  // consumed by the form
  };
  D.Edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { Log.push_back(std::string("edit ") + static_cast<char>(Key)); };
  D.Form->Show();
  D.Edit->SetFocus();
  Application->Automation().QueueKey('N', {ssCtrl});
  Application->Automation().QueueKey('X');
  Application->Automation().QueueKey('Y');
  Application->ProcessMessages();
  EXPECT_EQ(Log, (std::vector<std::string>{"shortcut", "form X", "edit X", "form Y"}));
  D.Form->Hide();
}

TEST_F(VclTest, PopupMenuShortCutsOfTheFocusedControlChainAreDispatched) {
  TDialogFixture D;
  auto* Menu = new TPopupMenu(D.Form.get());
  // The item is owned by the form but is reached only through the popup menu's Items.
  auto* Item = new TMenuItem(D.Form.get());
  Item->SetShortCut(ShortCut('S', {ssCtrl}));
  // ShortCut packs the key and modifiers into one number: 'S' is 83 and Ctrl adds 16384, giving
  // 16467.
  EXPECT_EQ(Item->ShortCut(), 16467);
  int Clicks = 0;
  Item->OnClick = [&](TObject*) { ++Clicks; };
  Menu->Items()->Add(Item);
  // The popup menu is attached to the form while the focus is in the edit, so its short-cuts must
  // be found through the focused control's chain of parents.
  D.Form->SetPopupMenu(Menu);
  D.Form->Show();
  D.Edit->SetFocus();
  Application->Automation().QueueKey('S', {ssCtrl});
  Application->Automation().QueueKey('S');  // without Ctrl: not the short-cut
  Application->ProcessMessages();
  EXPECT_EQ(Clicks, 1);
  Item->SetEnabled(false);
  Application->Automation().QueueKey('S', {ssCtrl});
  Application->ProcessMessages();
  EXPECT_EQ(Clicks, 1) << "a disabled item ignores its short-cut";
  D.Form->Hide();
}

TEST_F(VclTest, TabMovesTheFocusInTabOrderAndHiddenControlsCannotTakeIt) {
  TDialogFixture D;
  D.Cancel->SetTabOrder(0);  // Cancel, Edit, Ok
  D.Form->Show();
  EXPECT_EQ(D.Form->ActiveControl(), D.Cancel) << "showing focuses the first tab stop";
  Application->Automation().QueueKey(VK_TAB);
  Application->ProcessMessages();
  EXPECT_EQ(D.Form->ActiveControl(), D.Edit);
  Application->Automation().QueueKey(VK_TAB);
  Application->ProcessMessages();
  EXPECT_TRUE(D.Ok->Focused());
  // Shift+Tab steps backward, from Ok to Edit.
  Application->Automation().QueueKey(VK_TAB, {ssShift});
  Application->ProcessMessages();
  EXPECT_TRUE(D.Edit->Focused());
  D.Ok->Hide();
  // A hidden control cannot take the focus, and SetFocus throws instead.
  EXPECT_THROW(D.Ok->SetFocus(), EInvalidOperation);
  D.Form->Hide();
}

TEST_F(VclTest, ShowingFocusesTheFirstTabStopAlsoInsideAPanel) {
  TOwned<TForm> F(new TForm(nullptr));
  auto* Tools = new TPanel(F.get());
  Tools->SetParent(F.get());
  auto* Edit = new TEdit(F.get());
  Edit->SetParent(F.get());
  auto* Ok = new TButton(F.get());
  Ok->SetParent(Tools);
  Tools->SetTabOrder(0);  // the panel, and the button in it, come before the edit field
  F->Show();
  // The search for the first tab stop goes inside the panel, so the panel's button gets the focus
  // rather than the panel.
  EXPECT_EQ(F->ActiveControl(), Ok);
  F->Hide();
}

TEST_F(VclTest, ReturnClicksTheFocusedButtonRatherThanTheDefaultOne) {
  TDialogFixture D;
  // The focus is moved inside the loop, after showing has set the initial focus. Return then
  // reaches the focused Cancel rather than the default OK.
  Application->Automation().QueueCall([&D] { D.Cancel->SetFocus(); });
  Application->Automation().QueueKey(VK_RETURN);
  EXPECT_EQ(D.Form->ShowModal(), mrCancel);
}

TEST_F(VclTest, ExceptionsInHandlersReachTheExceptionEventAndTheLoopGoesOn) {
  TDialogFixture D;
  D.Edit->OnClick = [](TObject*) { throw EInvalidOperation("write failed"); };
  // Adds csClickEvents to the edit's ControlStyle so the queued click raises its OnClick.
  D.Edit->ControlStyle.Include(csClickEvents);
  std::vector<std::string> Messages;
  // A non-null marker, so the later nullptr check shows that OnException replaced it.
  TObject* SenderSeen = reinterpret_cast<TObject*>(1);
  Application->OnException = [&](TObject* Sender, Exception& E) {
    SenderSeen = Sender;
    Messages.push_back(std::string(E.ClassName()) + ": " + E.Message());
  };
  Application->Automation().QueueMouseClick(D.Edit, 3, 3);
  Application->Automation().QueueMouseClick(D.Ok, 3, 3);
  // The exception does not end the loop. The second queued click on OK still closes it with mrOk,
  // and only one message was recorded.
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_EQ(Messages, std::vector<std::string>{"EInvalidOperation: write failed"});
  EXPECT_EQ(SenderSeen, nullptr);
}

TEST_F(VclTest, ForeignExceptionsFromTimersHandlersAndPaintsBecomeOurs) {
  // Where user code runs from the loop, a std::bad_alloc arrives as EOutOfMemory and any other
  // std::exception as an Exception with its message.
  struct Case {
    const char* Where;
    bool OutOfMemory;
    const char* Expected;
  };
  const Case Cases[] = {
      {"timer", true, "EOutOfMemory: Out of memory"},
      {"timer", false, "Exception: disk gone"},
      {"handler", true, "EOutOfMemory: Out of memory"},
      {"handler", false, "Exception: disk gone"},
      {"paint", true, "EOutOfMemory: Out of memory"},
      {"paint", false, "Exception: disk gone"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Where) + (C.OutOfMemory ? " bad_alloc" : " runtime_error"));
    auto Raise = [&C] {
      if (C.OutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("disk gone");
    };
    std::vector<std::string> Seen;
    Application->OnException = [&](TObject*, Exception& E) {
      Seen.push_back(std::string(E.ClassName()) + ": " + E.Message());
    };
    TDialogFixture D;
    D.Form->Show();
    // Handles what showing the form queued before the raising code is set up, so the next
    // ProcessMessages has just one exception to report.
    Application->ProcessMessages();
    const std::string Where = C.Where;
    if (Where == "timer") {
      auto* Timer = new TTimer(D.Form.get());
      // A 1 ms interval and a 5 ms sleep make the timer due by the next ProcessMessages. The
      // handler disables the timer first, so it raises only once.
      Timer->SetInterval(1);
      Timer->OnTimer = [Timer, Raise](TObject*) {
        Timer->SetEnabled(false);
        Raise();
      };
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (Where == "handler") {
      Application->Automation().QueueCall(Raise);
    } else {
      auto* Pad = new TCustomControl(D.Form.get());
      Pad->SetParent(D.Form.get());
      Pad->SetBounds(200, 10, 20, 20);
      Pad->OnPaint = [Pad, Raise](TObject*) {
        // Clearing OnPaint before raising makes the control raise only on its first paint.
        Pad->OnPaint = nullptr;
        Raise();
      };
    }
    Application->ProcessMessages();
    // Exactly one converted exception per case reaches OnException.
    EXPECT_EQ(Seen, std::vector<std::string>{C.Expected});
    D.Form->Hide();
  }
}

TEST_F(VclTest, WithoutAnExceptionEventTheStandardErrorBoxShowsTheMessage) {
  EInvalidOperation E("Disk full");
  testing::internal::CaptureStderr();
  Application->ShowException(E);
  const std::string Err = testing::internal::GetCapturedStderr();
  // The box text goes to stderr with the title, then the message followed by a full stop. The
  // MessageForm name shows it ran as a modal form.
  EXPECT_NE(Err.find("message \"Varnix\": Disk full."), std::string::npos) << Err;
  EXPECT_NE(Err.find("MessageForm"), std::string::npos) << "the box is a modal form that the idle end closes";
}

TEST_F(VclTest, MessageBoxAnswersWithTheButtonChosen) {
  struct Case {
    int32_t Flags;
    uint16_t Key;
    int32_t Expected;
  };
  // Return picks the first button, OK or Yes, and Escape picks Cancel or No. With MB_OK alone,
  // Escape also gives IDOK. The carriage return splits the text into two lines.
  const Case Cases[] = {{MB_OK | MB_ICONSTOP, VK_RETURN, IDOK},
                        {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
                        {MB_YESNO | MB_ICONQUESTION, VK_RETURN, IDYES},
                        {MB_YESNO, VK_ESCAPE, IDNO},
                        {MB_OK | MB_ICONINFORMATION, VK_ESCAPE, IDOK}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Flags);
    Application->Automation().QueueKey(C.Key);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application->MessageBox("Line one\rLine two", "Title", C.Flags), C.Expected);
    // The captured output is dropped; capturing only keeps the box's stderr text out of the test
    // log.
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(VclTest, WindowsAreMadeWhenTheFormIsShownThroughCreateParamsAndCreateWnd) {
  struct TProbeForm : TForm {
    using TForm::TForm;
    std::vector<std::string> Log;
    // Runs before the handle exists; the parameters set here shape the window about to be made.
    void CreateParams(TCreateParams& Params) override {
      TForm::CreateParams(Params);
      Params.ExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      Log.push_back("params, window " + std::string(HandleAllocated() ? "exists" : "not yet"));
    }
    void CreateWnd() override {
      TForm::CreateWnd();
      Log.push_back("wnd, window " + std::string(HandleAllocated() ? "exists" : "not yet"));
      // Perform sends WM_SETICON to the new window, which answers 0.
      Log.push_back("icon answered " + std::to_string(Perform(WM_SETICON, ICON_BIG, 0)));
    }
  };
  struct TProbeControl : TCustomControl {
    using TCustomControl::TCustomControl;
    std::vector<std::string>* Log = nullptr;
    void CreateParams(TCreateParams& Params) override {
      TCustomControl::CreateParams(Params);
      // Clears the redraw-on-resize class styles and adds a sunken client edge. The edge takes 2
      // pixels on each side, so the 50-wide control has client width 46 once its window exists.
      Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    }
    void CreateWnd() override {
      TCustomControl::CreateWnd();
      Log->push_back("child wnd");
    }
  };
  TOwned<TProbeForm> F(new TProbeForm(nullptr));
  F->SetBounds(0, 0, 200, 100);
  auto* C = new TProbeControl(F.get());
  C->Log = &F->Log;
  C->SetParent(F.get());
  C->SetBounds(10, 10, 50, 40);
  EXPECT_FALSE(F->HandleAllocated());
  EXPECT_FALSE(C->HandleAllocated());
  // Before the window exists the parameters have not been applied, so the client width equals the
  // full 50 pixels.
  EXPECT_EQ(C->ClientWidth(), 50) << "no client edge before the window exists";
  F->Show();
  EXPECT_TRUE(C->HandleAllocated());
  // The form's parameters come first, then its window, then the child's window: the child is
  // created after its parent's CreateWnd has finished.
  EXPECT_EQ(F->Log, (std::vector<std::string>{"params, window not yet", "wnd, window exists", "icon answered 0", "child wnd"}));
  EXPECT_EQ(C->ClientWidth(), 46) << "the sunken client edge of its parameters";
  F->Log.clear();
  F->Hide();
  F->Show();
  // Hiding and showing again keeps the existing windows, so nothing new is logged.
  EXPECT_TRUE(F->Log.empty()) << "made once";
  F->Hide();
}

TEST_F(VclTest, WindowPlacementRoundTripsNormalBoundsAndShowState) {
  TOwned<TForm> F(new TForm(nullptr));
  // SetBounds takes left, top, width and height, while the placement reports right and bottom: 100
  // + 400 = 500 and 50 + 300 = 350.
  F->SetBounds(100, 50, 400, 300);
  TWindowPlacement P;
  ASSERT_TRUE(F->GetWindowPlacement(P));
  // The form has not been shown yet, so its show state is swHide.
  EXPECT_EQ(P.ShowCmd, swHide);
  EXPECT_EQ(P.NormalBounds, Rect(100, 50, 500, 350));
  F->Show();
  P.NormalBounds = Rect(10, 20, 610, 420);
  P.ShowCmd = swShowMaximized;
  // Maximizing sets the bounds to the monitor's work area. The placement keeps the normal bounds,
  // which come back when ShowCmd returns to swShowNormal.
  ASSERT_TRUE(F->SetWindowPlacement(P));
  EXPECT_EQ(F->WindowState(), wsMaximized);
  EXPECT_EQ(F->BoundsRect(), F->Monitor()->WorkareaRect);
  TWindowPlacement Q;
  F->GetWindowPlacement(Q);
  EXPECT_EQ(Q.ShowCmd, swShowMaximized);
  EXPECT_EQ(Q.NormalBounds, Rect(10, 20, 610, 420)) << "the normal bounds survive maximizing";
  Q.ShowCmd = swShowNormal;
  F->SetWindowPlacement(Q);
  EXPECT_EQ(F->WindowState(), wsNormal);
  EXPECT_EQ(F->BoundsRect(), Rect(10, 20, 610, 420));
  F->Hide();
}

TEST_F(VclTest, HeadlessScreenIsOneFullHdMonitorWithATaskBar) {
  ASSERT_EQ(Screen->MonitorCount(), 1);
  EXPECT_EQ(Screen->Monitors(0)->BoundsRect, Rect(0, 0, 1920, 1080));
  // The work area has the full width but is 40 pixels shorter, the space the task bar takes.
  EXPECT_EQ(Screen->WorkAreaRect(), Rect(0, 0, 1920, 1040));
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(5000, 5000, 100, 100);
  EXPECT_EQ(F->Monitor(), Screen->Monitors(0)) << "off-screen forms belong to the primary monitor";
}

class TSampleForm : public TForm {
 public:
  // SetUniqueName picks the name, so a second instance of this form becomes SampleForm_1.
  explicit TSampleForm(TComponent* Owner) : TForm(Owner) {
    SetUniqueName("SampleForm");
    // Set in the constructor and run from Class.Create, which the test observes through Created.
    OnCreate = [this](TObject*) { Created = true; };
  }
  bool Created = false;
};

TEST_F(VclTest, FormClassCreatesAFormOwnedByTheApplicationAndRunsOnCreate) {
  const TFormClass Class = FormClassOf<TSampleForm>("TSampleForm");
  ASSERT_TRUE(Class);
  TCustomForm* F = Class.Create(Application.Get());
  EXPECT_EQ(F->Owner(), Application.Get());
  EXPECT_TRUE(static_cast<TSampleForm*>(F)->Created);
  TCustomForm* G = Class.Create(Application.Get());
  EXPECT_EQ(G->Name(), "SampleForm_1");
  Free(G);
  Free(F);
  // Once both forms are freed, no component named SampleForm is left under the Application.
  EXPECT_EQ(Application->FindComponent("SampleForm"), nullptr);
}

TEST_F(VclTest, ExceptionInOnCreatePropagatesAndOnDestroyStillRuns) {
  // Static because the lambdas below capture nothing and cannot reach a local; it is reset here on
  // every run.
  static bool Destroyed;
  Destroyed = false;
  struct TFailing : TForm {
    explicit TFailing(TComponent* O) : TForm(O) {
      OnCreate = [](TObject*) { throw EInvalidOperation("Image mode not supported"); };
      OnDestroy = [](TObject*) { Destroyed = true; };
    }
  };
  // The exception raised by OnCreate leaves Create, and OnDestroy still runs for the form.
  EXPECT_THROW(FormClassOf<TFailing>("TFailing").Create(Application.Get()), EInvalidOperation);
  EXPECT_TRUE(Destroyed);
}

TEST_F(VclTest, NumberedCursorsComeFromImagesWithTheirHotSpots) {
  // A per-process directory under the temp path, so parallel runs do not share files.
  const std::string Dir = std::filesystem::temp_directory_path() / ("vcl-cursor-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  TBitmap Image;
  Image.SetSize(16, 12);
  Image.Fill(clBlack);
  SavePngFile(Image, Dir + "/HandGrabCursor.png");
  SavePngFile(Image, Dir + "/ObjectCursor.png");
  // The hot-spot file holds the x and y of the hot spot.
  std::ofstream(Dir + "/ObjectCursor.hotspot") << "3 4\n";
  SetResourceDirectory(Dir);
  HCURSOR Hand = LoadCursorFromResource("HandGrabCursor");
  HCURSOR Object = LoadCursorFromResource("ObjectCursor");
  // Without a hot-spot file the hot spot is the image centre: 16/2 = 8 and 12/2 = 6.
  EXPECT_EQ(Hand->HotSpot, Point(8, 6)) << "the centre without a hot-spot file";
  EXPECT_EQ(Object->HotSpot, Point(3, 4));
  EXPECT_EQ(Object->Image.Width(), 16);
  Screen->SetCursors(101, Object);
  Screen->SetCursors(103, Hand);
  EXPECT_EQ(Screen->Cursors(101), Object);
  EXPECT_EQ(Screen->Cursors(103), Hand);
  // A cursor number that was never assigned gives nullptr.
  EXPECT_EQ(Screen->Cursors(102), nullptr);
  // The directory has no BackgroundCursor image, so loading throws EResNotFound.
  EXPECT_THROW(LoadCursorFromResource("BackgroundCursor"), EResNotFound);
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(Screen->Cursor(), crHourGlass);
  // The cursor and resource directory are set back and the files removed, so later tests do not
  // see them.
  Screen->SetCursor(crDefault);
  SetResourceDirectory("");
  std::filesystem::remove_all(Dir);
}

TEST_F(VclTest, MousePositionIsReportedInScreenCoordinates) {
  TOwned<TForm> F(new TForm(nullptr));
  F->SetBounds(200, 100, 300, 200);
  F->Show();
  TInputEvent Move;
  Move.Kind = ikMouseMove;
  Move.Form = F.get();
  // Pos is relative to the form; adding the form's origin (200,100) gives screen position
  // (210,120).
  Move.Pos = {10, 20};
  Application->DispatchEvent(Move);
  EXPECT_EQ(GetMousePos(), Point(210, 120)) << "the common utilities ask the application";
  F->Hide();
}

TEST_F(VclTest, MainThreadIsTheThreadThatCreatedTheApplication) {
  EXPECT_TRUE(IsMainThread());
  // Starts true, so only the thread's answer can make it false.
  bool Other = true;
  std::thread T([&] { Other = Application->IsMainThread(); });
  T.join();
  EXPECT_FALSE(Other);
}

}  // namespace
}  // namespace varnix
