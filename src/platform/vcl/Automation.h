// Automation: driving the application as a user would, for tests and scripted runs. One object per
// application (Application->Automation()) holds
//   - the event queue: synthetic mouse, key, wait and call events that the event loops take before
//     platform input (both back ends);
//   - the event script (format in EventScript.h) that the modal loops run once the queue is empty,
//     and whether it failed;
//   - the answer a script gives the next file dialog;
//   - the screenshot file written when the script ends and when a modal loop ends.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Forms.h"

namespace varnix {

class TEventScript;

class TAutomation {
 public:
  TAutomation();
  ~TAutomation();
  TAutomation(const TAutomation&) = delete;
  TAutomation& operator=(const TAutomation&) = delete;

  // ---- The event queue. Queued events are appended; the loops take them in order.
  void QueueEvent(const TInputEvent& Event);
  // A move to (X, Y) in Control's client coordinates, a left press and a release there.
  void QueueMouseClick(TControl* Control, int32_t X, int32_t Y, TShiftState Shift = {});
  // A key down and up.
  void QueueKey(uint16_t Key, TShiftState Shift = {});
  // Holds back the events queued after it for Milliseconds; timers and platform input go on.
  void QueueWait(uint32_t Milliseconds);
  // Runs Fn on the UI thread from the loop, in queue order.
  void QueueCall(std::function<void()> Fn);
  size_t PendingEvents() const { return FQueue.size(); }
  void ClearEvents() { FQueue.clear(); }

  // ---- Event scripts. RunScript starts a script from its text (Name names it in messages) and
  // replaces any earlier one; the modal loops run its commands. ScriptError is the message of the
  // script's failure (see ScriptFailed), empty if none.
  void RunScript(const std::string& Text, const std::string& Name = "script");
  // As RunScript with the file's text; a file that cannot be read is a failed script.
  void RunScriptFile(const std::string& FileName);
  bool ScriptRunning() const;
  const std::string& ScriptError() const { return FScriptError.empty() ? FUnfinished : FScriptError; }
  // Whether the script failed: a command failed (ScriptError names the line), the file could not
  // be read, the script ended while a modal form it ran in was still open, or the last modal form
  // closed while commands were left (this one clears when the script goes on in a form shown
  // later). A modal loop the script ran in ends its form with Cancel as soon as the script fails,
  // so nothing waits for a user; a program that ran a script checks this before it exits and then
  // exits non-zero.
  //
  // The failure is also put in the environment variable VARNIX_UI_SCRIPT_ERROR (empty from the
  // start of a script until it fails): the way a host program learns it when the library runs
  // inside a plug-in it has loaded.
  bool ScriptFailed() const { return !FScriptError.empty() || !FUnfinished.empty(); }

  // ---- The answer of the next file dialog (set by the script): Cancel or a path. Taking it
  // clears it.
  bool TakeDialogAnswer(bool& Confirmed, std::string& FileName);
  void SetDialogAnswer(bool Confirmed, const std::string& FileName);

  // ---- A PNG of the active form, written when the script ends and when a modal loop ends (not
  // when empty).
  std::string ScreenshotFile;
  // Writes Form to ScreenshotFile; a failure is noted on standard error, not raised.
  void WriteScreenshot(TCustomForm* Form);

 private:
  friend class TApplication;
  friend class TCustomForm;

  // The loop's side (TApplication).
  // The next queued event, unless the queue is empty or (with StopAtWait) a wait comes first.
  bool TakeEvent(TInputEvent& Event, bool StopAtWait);
  // Starts holding back the queue for Milliseconds.
  void StartWait(uint32_t Milliseconds);
  // Whether a wait holds back the queue; Left is the time it still has. A wait whose time is up
  // ends here (and still reads as waiting this once).
  bool Waiting(int32_t& Left);
  // Runs the next script command (TimerWait: the time to the next timer); false when no script
  // runs. When the script ends, its error is kept and the screenshot written.
  bool StepScript(TApplication& App, uint32_t TimerWait);
  // Whether a script was started and no longer runs (it ended or failed).
  bool ScriptFinished() const { return FScriptStarted && !ScriptRunning(); }
  // A failure the script cannot go on from (every failure but an unfinished script).
  bool ScriptBroke() const { return !FScriptError.empty(); }
  // The script ended while Form, a modal form it ran in, was still open: that fails it.
  void ScriptLeftOpen(TCustomForm* Form);
  // The last modal loop has ended: commands still left make the script unfinished.
  void ModalLoopsEnded();
  void SetScriptError(const std::string& Message);
  // Puts ScriptError in VARNIX_UI_SCRIPT_ERROR.
  void PublishScriptError();
  // The file named by VARNIX_UI_SCRIPT, started once the back end exists.
  std::string FPendingScriptFile;

  std::deque<TInputEvent> FQueue;
  std::unique_ptr<TEventScript> FScript;
  bool FScriptStarted = false;
  std::string FScriptError;
  std::string FUnfinished;  // the failure of a script with commands left when the last form closed
  bool FHasDialogAnswer = false;
  bool FDialogConfirmed = false;
  std::string FDialogFile;
  uint32_t FWaitUntil = 0;
  bool FWaiting = false;
};

}  // namespace varnix
