// Automation: the event queue, event scripts, dialog answers and screenshots.
#include "platform/vcl/Automation.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/CommonClasses.h"
#include "platform/vcl/EventScript.h"

namespace varnix {

// Only non-empty variables count. The script file is only remembered here; TApplication::Backend
// starts it once the back end exists, so its commands never run before there is a screen.
TAutomation::TAutomation() {
  if (const char* S = std::getenv("VARNIX_UI_SCREENSHOT"); S && *S) ScreenshotFile = S;
  if (const char* S = std::getenv("VARNIX_UI_SCRIPT"); S && *S) FPendingScriptFile = S;
}

TAutomation::~TAutomation() = default;

// ---------------------------------------------------------------------------------------------
// The event queue

void TAutomation::QueueEvent(const TInputEvent& Event) { FQueue.push_back(Event); }

// Control must lie on a form, since its form and form coordinates come from ParentForm and
// ClientToForm. The one event is queued three times with only Kind changed, so all three share the
// position and Shift.
void TAutomation::QueueMouseClick(TControl* Control, int32_t X, int32_t Y, TShiftState Shift) {
  TInputEvent E;
  E.Form = Control->ParentForm();
  E.Pos = Control->ClientToForm({X, Y});
  E.Shift = Shift;
  E.Kind = ikMouseMove;
  QueueEvent(E);
  E.Kind = ikMouseDown;
  QueueEvent(E);
  E.Kind = ikMouseUp;
  QueueEvent(E);
}

void TAutomation::QueueKey(uint16_t Key, TShiftState Shift) {
  TInputEvent E;
  E.Key = Key;
  E.Shift = Shift;
  E.Kind = ikKeyDown;
  QueueEvent(E);
  E.Kind = ikKeyUp;
  QueueEvent(E);
}

// ProcessMessages stops at this event; DispatchNext takes it and starts the wait, unless its
// caller disallows waits, in which case the event is dropped.
void TAutomation::QueueWait(uint32_t Milliseconds) {
  TInputEvent E;
  E.Kind = ikWait;
  E.WaitMs = Milliseconds;
  QueueEvent(E);
}

void TAutomation::QueueCall(std::function<void()> Fn) {
  TInputEvent E;
  E.Kind = ikCall;
  E.Call = std::move(Fn);
  QueueEvent(E);
}

// The front event is moved out before it is popped.
bool TAutomation::TakeEvent(TInputEvent& Event, bool StopAtWait) {
  if (FQueue.empty() || (StopAtWait && FQueue.front().Kind == ikWait)) return false;
  Event = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

void TAutomation::StartWait(uint32_t Milliseconds) {
  FWaiting = true;
  // The deadline wraps with the 32-bit timer, and Waiting's signed cast of the difference still
  // gives the right Left: FWaitUntil 100 with the time at 4294967290 yields 106.
  FWaitUntil = TIntervalTimer::GetTime() + Milliseconds;
}

// When the time is up, this call clears FWaiting but still returns true with Left <= 0, so
// DispatchNext returns at once; the next call returns false and the queue flows again.
bool TAutomation::Waiting(int32_t& Left) {
  if (!FWaiting) return false;
  Left = static_cast<int32_t>(FWaitUntil - TIntervalTimer::GetTime());
  if (Left <= 0) FWaiting = false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Event scripts

namespace {
// Where a host program that loaded the library inside a plug-in finds a script's failure.
constexpr const char* ScriptErrorVariable = "VARNIX_UI_SCRIPT_ERROR";
}  // namespace

// The variable is overwritten each time. ScriptError falls back to FUnfinished, so it shows either
// kind of failure.
void TAutomation::PublishScriptError() { setenv(ScriptErrorVariable, ScriptError().c_str(), 1); }

void TAutomation::SetScriptError(const std::string& Message) {
  FScriptError = Message;
  PublishScriptError();
}

// Replacing FScript frees any earlier script. The variable is published empty before the new
// script runs.
void TAutomation::RunScript(const std::string& Text, const std::string& Name) {
  FUnfinished.clear();
  SetScriptError("");
  FScript = std::make_unique<TEventScript>(Text, Name);
  FScriptStarted = true;
}

void TAutomation::RunScriptFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) {
    // With no script but FScriptStarted set, ScriptFinished and ScriptBroke both read true, so the
    // modal loops end their forms with Cancel instead of waiting.
    FScript.reset();
    FUnfinished.clear();
    FScriptStarted = true;
    SetScriptError("cannot open event script " + FileName);
    std::cerr << "varnix: " << FScriptError << "\n";
    return;
  }
  std::ostringstream S;
  S << In.rdbuf();
  RunScript(S.str(), FileName);
}

bool TAutomation::ScriptRunning() const { return FScript && !FScript->Ended(); }

// Returns true even when this step ended the script, so DispatchNext counts it as progress.
bool TAutomation::StepScript(TApplication& App, uint32_t TimerWait) {
  if (!ScriptRunning()) return false;
  if (!FUnfinished.empty()) {
    // The script goes on in a form shown after the last one closed.
    FUnfinished.clear();
    // Republishing drops the unfinished message from the variable, leaving only FScriptError,
    // which may be empty.
    PublishScriptError();
  }
  FScript->Step(App, TimerWait);
  if (FScript && FScript->Ended()) {
    if (!FScript->Error().empty()) SetScriptError(FScript->Error());
    if (!ScreenshotFile.empty())
      if (TCustomForm* F = Screen->ActiveForm()) WriteScreenshot(F);
  }
  return true;
}

void TAutomation::ScriptLeftOpen(TCustomForm* Form) {
  // The first failure is kept; a later one does not overwrite it.
  if (!FScript || ScriptFailed()) return;
  FScript->FailAt("the script ended without closing \"" + Form->Name() + "\"");
  SetScriptError(FScript->Error());
}

void TAutomation::ModalLoopsEnded() {
  if (!ScriptRunning()) return;
  FUnfinished = FScript->LineMessage("the forms closed before this command ran");
  PublishScriptError();
  std::cerr << "varnix: " << FUnfinished << "\n";
}

// ---------------------------------------------------------------------------------------------
// Dialog answers and screenshots

bool TAutomation::TakeDialogAnswer(bool& Confirmed, std::string& FileName) {
  // One-shot: a second call without a new SetDialogAnswer returns false.
  if (!FHasDialogAnswer) return false;
  FHasDialogAnswer = false;
  Confirmed = FDialogConfirmed;
  FileName = FDialogFile;
  return true;
}

void TAutomation::SetDialogAnswer(bool Confirmed, const std::string& FileName) {
  FHasDialogAnswer = true;
  FDialogConfirmed = Confirmed;
  FDialogFile = FileName;
}

// Foreign exceptions are turned into Exception and caught, so a failed screenshot never ends a
// loop or a script.
void TAutomation::WriteScreenshot(TCustomForm* Form) {
  try {
    TranslateForeignExceptions([&] { Form->SaveScreenshot(ScreenshotFile); });
  } catch (Exception& E) {
    std::cerr << "varnix: screenshot failed: " << E.Message() << "\n";
  }
}

}  // namespace varnix
