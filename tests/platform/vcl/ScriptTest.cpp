/*
 * Tests the automation's event scripts: RunScript (or RunScriptFile) only queues a script, and the
 * next ShowModal plays its commands against the form's named controls. TScriptFixture gives a form
 * whose Pad writes mouse downs, left-button drags, ups and key presses into Log, with modifier
 * letters c, a and s; a status bar whose second panel the timer fills; and an OK button that ends
 * the form with mrOk. The failure tests check that an error closes every form the script ran in
 * with Cancel. They also check that the error is reported in ScriptError, on stderr and in
 * VARNIX_UI_SCRIPT_ERROR until the next RunScript clears it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/vcl/Automation.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/EventScript.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "VclTestSupport.h"

namespace varnix {
namespace {

using test::VclTest;

// A form that records the mouse and key events of a panel and shows a status text.
struct TScriptFixture {
  TOwned<TForm> Form{new TForm(nullptr)};
  TCustomControl* Pad;
  TStatusBar* Status;
  TButton* Ok;
  TTimer* Timer;
  std::vector<std::string> Log;
  TScriptFixture() {
    Form->SetName("ScriptForm");
    Form->SetBounds(0, 0, 400, 300);
    // With key preview the form's OnKeyDown sees keys meant for its focused control first, so the
    // script's key commands reach Log whichever control has focus.
    Form->KeyPreview = true;
    Pad = new TCustomControl(Form.get());
    Pad->SetName("Pad");
    Pad->SetParent(Form.get());
    Pad->SetBounds(50, 40, 200, 100);
    // Modifier suffix in the fixed order c, a, s: ctrl with shift gives "cs", as in "down 5,6cs"
    // below.
    auto Mods = [](TShiftState S) {
      return std::string(S.Contains(ssCtrl) ? "c" : "") + (S.Contains(ssAlt) ? "a" : "") + (S.Contains(ssShift) ? "s" : "");
    };
    Pad->OnMouseDown = [this, Mods](TObject*, TMouseButton, TShiftState S, int32_t X, int32_t Y) {
      Log.push_back("down " + std::to_string(X) + "," + std::to_string(Y) + Mods(S));
    };
    Pad->OnMouseMove = [this](TObject*, TShiftState S, int32_t X, int32_t Y) {
      // Only moves with the left button held are logged, as drag entries.
      if (S.Contains(ssLeft)) Log.push_back("drag " + std::to_string(X) + "," + std::to_string(Y));
    };
    // Ups carry no modifier suffix, so "click Pad 5 6 ctrl shift" logs "down 5,6cs" but "up 5,6".
    Pad->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t X, int32_t Y) {
      Log.push_back("up " + std::to_string(X) + "," + std::to_string(Y));
    };
    // Logs the key code, 116 for f5 and 187 for plus in the first test; key ups are not logged, so
    // keydown and keyup of space give one entry.
    Form->OnKeyDown = [this, Mods](TObject*, uint16_t& Key, TShiftState S) {
      Log.push_back("key " + std::to_string(Key) + Mods(S));
    };
    Status = new TStatusBar(Form.get());
    Status->SetName("StatusBar");
    Status->SetParent(Form.get());
    // Two panels: the script's StatusBar.1 names the second, the one the timer fills.
    Status->Panels().Add()->SetWidth(100);
    Status->Panels().Add()->SetWidth(100);
    Ok = new TButton(Form.get());
    Ok->SetName("OkButton");
    Ok->SetParent(Form.get());
    Ok->SetBounds(300, 200, 75, 25);
    // Clicking OK ends ShowModal with mrOk, the result most tests expect.
    Ok->ModalResult = mrOk;
    Ok->SetCaption("OK");
    Timer = new TTimer(Form.get());
    Timer->SetInterval(50);
    // Fires once after its 50 ms interval, setting panel 1 to "Ready" and switching itself off.
    Timer->OnTimer = [this](TObject*) {
      Status->Panels()[1]->SetText("Ready");
      Timer->SetEnabled(false);
    };
  }
};

TEST_F(VclTest, ScriptDrivesMouseKeysAndWaitsForTexts) {
  TScriptFixture D;
  // Not the first tab stop, or the space key below would press it and end the form early.
  D.Ok->SetTabStop(false);
  // Trace: press, move and release give down, drag and up; "c+10 c-5" is the centre plus 10 and
  // minus 5, giving (110, 45); "c 7" keeps x at the centre, 100; keydown and keyup of space give a
  // single "key 32".
  Application->Automation().RunScript(R"(# a drag on the pad, keys, then OK
press Pad 10 20
move Pad 30 20
release Pad 40 25
click Pad 5 6 ctrl shift
click Pad c+10 c-5
click Pad c 7
key f5
key plus ctrl
keydown space
keyup space
wait-text StatusBar.1 "Ready" 2000
click OkButton
)");
  // The script runs inside this modal loop and ends it through the OK button.
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  // The pad's client area is 200 × 100: its centre is (100, 50).
  EXPECT_EQ(D.Log, (std::vector<std::string>{"down 10,20", "drag 30,20", "up 40,25", "down 5,6cs", "up 5,6",
                                             "down 110,45", "up 110,45", "down 100,7", "up 100,7", "key 116",
                                             "key 187c", "key 32"}));
}

TEST_F(VclTest, ScriptWheelAndOtherButtons) {
  TScriptFixture D;
  D.Ok->SetTabStop(false);
  std::vector<std::string> Log;
  // These handlers replace the fixture's, so the test keeps its own Log with button numbers
  // instead of modifier letters.
  D.Pad->OnMouseWheel = [&Log](TObject*, TShiftState S, int32_t Delta, TPoint, bool& Handled) {
    Log.push_back("wheel " + std::to_string(Delta) + (S.Contains(ssCtrl) ? "c" : ""));
    Handled = true;
  };
  D.Pad->OnMouseDown = [&Log](TObject*, TMouseButton B, TShiftState, int32_t X, int32_t Y) {
    Log.push_back("down " + std::to_string(B) + " " + std::to_string(X) + "," + std::to_string(Y));
  };
  D.Pad->OnMouseUp = [&Log](TObject*, TMouseButton B, TShiftState, int32_t, int32_t) {
    Log.push_back("up " + std::to_string(B));
  };
  // "c c" puts the wheel at the pad's centre; middle and right choose the buttons that the log
  // shows as 2 and 1.
  Application->Automation().RunScript("wheel Pad 10 10 -240 ctrl\nwheel Pad c c 120\npress Pad 5 6 middle\n"
                                      "release Pad 7 8 middle\nclick Pad 1 2 right\nclick OkButton\n");
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  EXPECT_EQ(Log, (std::vector<std::string>{"wheel -240c", "wheel 120", "down 2 5,6", "up 2", "down 1 1,2", "up 1"}));
}

TEST_F(VclTest, CoordinatesAtTheEndsOfTheirRangeLandFarOutsideTheControl) {
  TScriptFixture D;
  D.Timer->SetEnabled(false);
  // Offsets from the centre and plain values at the limits of 32 bits: neither the offset's sign
  // nor the conversion to form coordinates may overflow.
  Application->Automation().RunScript(R"(click Pad c--2147483648 c+2147483647
press Pad 2147483647 -2147483648
release Pad -2147483648 2147483647
click Pad c-5 c
click OkButton
)");
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_EQ(Application->Automation().ScriptError(), "");
  // Only the fourth line lands on the pad: the centre (100, 50) minus 5 in x gives 95,50, while
  // the three extreme points produce no pad events at all.
  EXPECT_EQ(D.Log, (std::vector<std::string>{"down 95,50", "up 95,50"}));
}

TEST_F(VclTest, AFailedScriptCommandNamesItsLineAndTheModalFormClosesWithCancel) {
  struct Case {
    const char* Script;
    const char* Error;
  };
  const Case Cases[] = {
      {"wait 1\nclick Nowhere\nclick OkButton\n", "event script t line 2: no visible control named Nowhere"},
      {"\n\nfrobnicate\n", "event script t line 3: unknown command frobnicate"},
      {"key ctrl\n", "event script t line 1: unknown key ctrl"},
      {"wait-text StatusBar.1 \"Never\" 50\n", "event script t line 1: \"StatusBar.1\" did not become \"Never\" (it is \"\")"},
      {"menu Missing\n", "event script t line 1: no menu item named Missing"},
      {"close Elsewhere\n", "event script t line 1: no visible form named Elsewhere"},
      {"screenshot /nonexistent-folder/shot.png\n", "event script t line 1: "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Script);
    TScriptFixture D;
    D.Timer->SetEnabled(false);
    // The second argument names the script in its messages.
    Application->Automation().RunScript(C.Script, "t");
    // Capture starts before ShowModal because the failure is written to stderr while the modal
    // loop runs the script.
    testing::internal::CaptureStderr();
    EXPECT_EQ(D.Form->ShowModal(), mrCancel);
    const std::string Err = testing::internal::GetCapturedStderr();
    TAutomation& A = Application->Automation();
    EXPECT_TRUE(A.ScriptFailed());
    // Only the first strlen(Error) characters are compared, so the screenshot case, whose text
    // after the line prefix is not fixed here, still matches.
    EXPECT_EQ(A.ScriptError().substr(0, std::strlen(C.Error)), C.Error);
    EXPECT_NE(Err.find(C.Error), std::string::npos) << Err;
    EXPECT_NE(Err.find("closing \"ScriptForm\" with Cancel"), std::string::npos) << Err;
    // A host that loaded the library in a plug-in reads the failure from the environment.
    ASSERT_NE(std::getenv("VARNIX_UI_SCRIPT_ERROR"), nullptr);
    EXPECT_EQ(std::getenv("VARNIX_UI_SCRIPT_ERROR"), A.ScriptError());
    // An empty script clears the failure and leaves the variable set to an empty string rather
    // than removed.
    A.RunScript("");
    EXPECT_FALSE(A.ScriptFailed());
    EXPECT_STREQ(std::getenv("VARNIX_UI_SCRIPT_ERROR"), "") << "a new script starts without a failure";
  }
}

TEST_F(VclTest, AScriptThatEndsWithTheFormStillOpenFailsAtItsLastLineAndTheFormClosesWithCancel) {
  TScriptFixture D;
  // Both commands succeed, but the form is still open when the last line, 2, is done, so that line
  // is blamed.
  Application->Automation().RunScript("click Pad 5 5\nwait 20\n", "short");
  testing::internal::CaptureStderr();
  EXPECT_EQ(D.Form->ShowModal(), mrCancel);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Application->Automation().ScriptError(), "event script short line 2: the script ended without closing \"ScriptForm\"");
  EXPECT_NE(Err.find("varnix: event script short line 2: the script ended without closing \"ScriptForm\"; closing it with Cancel"),
            std::string::npos)
      << Err;
  EXPECT_EQ(D.Log.front(), "down 5,5") << "the script ran before";
}

TEST_F(VclTest, AScriptThatFailsInANestedModalLoopEndsEveryFormItRanIn) {
  TScriptFixture Outer;
  TScriptFixture Inner;
  Inner.Form->SetName("InnerForm");
  Outer.Timer->SetEnabled(false);
  Inner.Timer->SetEnabled(false);
  TModalResult InnerResult = mrNone;
  // mrNone keeps the outer form open on the click; OnClick runs the inner form's modal loop
  // instead, and the script goes on inside it.
  Outer.Ok->ModalResult = mrNone;
  Outer.Ok->OnClick = [&](TObject*) { InnerResult = Inner.Form->ShowModal(); };
  Application->Automation().RunScript("click OkButton\nwait 10\nclick Nowhere\nclose InnerForm\nclose ScriptForm\n", "nested");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Outer.Form->ShowModal(), mrCancel);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(InnerResult, mrCancel);
  EXPECT_EQ(Application->Automation().ScriptError(), "event script nested line 3: no visible control named Nowhere");
  EXPECT_NE(Err.find("closing \"InnerForm\" with Cancel"), std::string::npos) << Err;
  EXPECT_NE(Err.find("closing \"ScriptForm\" with Cancel"), std::string::npos) << Err;
}

TEST_F(VclTest, CloseEndsAFormAsItsCloseBoxWould) {
  TScriptFixture D;
  D.Timer->SetEnabled(false);
  TAutomation& A = Application->Automation();
  // A bare close ends the active form as its close box would: ShowModal gives mrCancel and the
  // script does not fail.
  A.RunScript("click Pad 5 5\nclose\n", "closing");
  EXPECT_EQ(D.Form->ShowModal(), mrCancel);
  EXPECT_FALSE(A.ScriptFailed()) << A.ScriptError();
  EXPECT_EQ(D.Log, std::vector<std::string>({"down 5,5", "up 5,5"}));
}

TEST_F(VclTest, CommandsLeftWhenTheLastFormClosesFailTheScriptUnlessALaterFormRunsThem) {
  TScriptFixture D;
  D.Timer->SetEnabled(false);
  TAutomation& A = Application->Automation();
  A.RunScript("click OkButton\n\nclick Pad 5 5\nclick OkButton\n", "long");
  testing::internal::CaptureStderr();
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(A.ScriptFailed());
  EXPECT_EQ(A.ScriptError(), "event script long line 3: the forms closed before this command ran");
  EXPECT_NE(Err.find("varnix: " + A.ScriptError()), std::string::npos) << Err;
  EXPECT_EQ(std::getenv("VARNIX_UI_SCRIPT_ERROR"), A.ScriptError());
  // The program shows the form again: the script goes on there and ends well.
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  EXPECT_FALSE(A.ScriptFailed()) << A.ScriptError();
  EXPECT_STREQ(std::getenv("VARNIX_UI_SCRIPT_ERROR"), "");
  // The first showing ran only the OK click, so both pad entries come from the second showing.
  EXPECT_EQ(D.Log, std::vector<std::string>({"down 5,5", "up 5,5"}));
}

TEST_F(VclTest, AScriptFileThatCannotBeReadFailsTheScript) {
  TScriptFixture D;
  D.Timer->SetEnabled(false);
  TAutomation& A = Application->Automation();
  testing::internal::CaptureStderr();
  // The file error carries no line number and closes the form with Cancel, just as a failed
  // command does.
  A.RunScriptFile("/nonexistent-folder/run.script");
  EXPECT_EQ(D.Form->ShowModal(), mrCancel);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(A.ScriptFailed());
  EXPECT_EQ(A.ScriptError(), "cannot open event script /nonexistent-folder/run.script");
}

TEST_F(VclTest, ScriptScreenshotsWriteTheActiveFormAsPng) {
  TScriptFixture D;
  const std::string Dir = std::filesystem::temp_directory_path() / ("vcl-shot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  // ScreenshotFile names a second picture, expected on disk once ShowModal returns, besides the
  // one the script's screenshot command writes.
  Application->Automation().ScreenshotFile = Dir + "/end.png";
  Application->Automation().RunScript("screenshot " + Dir + "/mid.png\nclick OkButton\n");
  EXPECT_EQ(D.Form->ShowModal(), mrOk);
  for (const char* Name : {"/mid.png", "/end.png"}) {
    SCOPED_TRACE(Name);
    TBitmap B;
    LoadPngFile(B, Dir + Name);
    // Both pictures hold the whole 400 × 300 form, with the button face colour near its corner at
    // (2, 2).
    EXPECT_EQ(B.Width(), 400);
    EXPECT_EQ(B.Height(), 300);
    EXPECT_EQ(B.RawPixel(2, 2), ColorToPixel(clBtnFace));
  }
  std::filesystem::remove_all(Dir);
}

// Double quotes keep their spaces, a doubled quote inside them gives one quote, and # ends the
// words, so a line holding only a comment gives none.
TEST(ScriptWordsTest, QuotesKeepSpacesAndCommentsEndTheLine) {
  EXPECT_EQ(SplitScriptWords(R"(wait-text Status.1 " Click on the ""object""" 300 # note)"),
            (std::vector<std::string>{"wait-text", "Status.1", " Click on the \"object\"", "300"}));
  EXPECT_TRUE(SplitScriptWords("   # only a comment").empty());
}

}  // namespace
}  // namespace varnix
