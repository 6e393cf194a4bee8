// The application object: its life and the global references to it and the screen, the back end,
// exceptions and message boxes, the event queue and scripts, timers, the event loops that modal
// forms and pop-ups run, and the links through which controls and forms report their going.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/CommonClasses.h"
#include "common/CommonUtils.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/EventScript.h"
#include "platform/vcl/ExtCtrls.h"

namespace varnix {

namespace {

TApplication* GApplication = nullptr;
TScreen* GScreen = nullptr;

uint32_t NowMs() { return TIntervalTimer::GetTime(); }

bool QueryMousePos(TPoint& P) {
  if (!GApplication) return false;
  P = GApplication->MousePos();
  return true;
}

}  // namespace

TApplication* TApplicationRef::Get() const {
  if (!GApplication) GApplication = new TApplication(nullptr);
  return GApplication;
}
TApplicationRef::operator bool() const { return GApplication != nullptr; }

TScreen* TScreenRef::Get() const {
  if (!GScreen) GScreen = new TScreen(nullptr);
  return GScreen;
}
TScreenRef::operator bool() const { return GScreen != nullptr; }

void FinalizeForms() {
  if (GApplication) {
    TApplication* A = GApplication;
    Free(A);
    GApplication = nullptr;
  }
  if (GScreen) {
    TScreen* S = GScreen;
    GScreen = nullptr;
    Free(S);
  }
  SetMousePosQuery(nullptr);
}

bool IsMainThread() { return Application->IsMainThread(); }

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner), FMainThreadID(std::this_thread::get_id()) {
  SetMousePosQuery(QueryMousePos);
  if (const char* S = std::getenv("VARNIX_UI_SCREENSHOT"); S && *S) ScreenshotFile = S;
  if (const char* S = std::getenv("VARNIX_UI_SCRIPT"); S && *S) {
    FScriptPendingFile = S;
  }
}

TApplication::~TApplication() {
  if (GApplication == this) {
    // Forms owned by the application go first, while the back end still exists.
    DestroyComponents();
  }
  if (FHintWindow) {
    TCustomForm* H = FHintWindow;
    FHintWindow = nullptr;
    Free(H);
  }
  if (GScreen) {
    TScreen* S = GScreen;
    GScreen = nullptr;
    Free(S);
  }
  FBackend.reset();
  if (GApplication == this) GApplication = nullptr;
}

TBackend& TApplication::Backend() {
  if (!FBackend) {
    FBackend = CreateBackendFromEnvironment();
    if (GScreen) GScreen->UpdateMonitors();
    if (!FScriptPendingFile.empty()) {
      const std::string F = std::move(FScriptPendingFile);
      FScriptPendingFile.clear();
      RunScriptFile(F);
    }
  }
  return *FBackend;
}

void TApplication::SetBackend(TBackendKind Kind) {
  if (FBackend && FBackend->Kind() == Kind) return;
  if (Kind == bkWindow) {
    std::string Error;
    auto B = CreateSdlBackend(Error);
    if (!B) throw EInvalidOperation("Cannot open a window: " + Error);
    FBackend = std::move(B);
  } else {
    FBackend = CreateHeadlessBackend();
  }
  FScriptPendingFile.clear();
  Screen->UpdateMonitors();
}

TBackendKind TApplication::BackendKind() { return Backend().Kind(); }

void TApplication::HandleException(TObject* Sender, Exception& E) {
  if (auto H = OnException)
    H(Sender, E);
  else
    ShowException(E);
}

void TApplication::ShowException(Exception& E) {
  std::string Msg = E.Message();
  if (!Msg.empty() && static_cast<unsigned char>(Msg.back()) > '.') Msg += '.';
  MessageBox(Msg, Title, MB_OK | MB_ICONSTOP);
}

int32_t TApplication::MessageBox(const std::string& Text, const std::string& Caption, int32_t Flags) {
  return ShowMessageBoxForm(Text, Caption, Flags);
}

void TApplication::QueueEvent(const TInputEvent& Event) { FQueue.push_back(Event); }

void TApplication::QueueMouseClick(TControl* Control, int32_t X, int32_t Y, TShiftState Shift) {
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

void TApplication::QueueKey(uint16_t Key, TShiftState Shift) {
  TInputEvent E;
  E.Key = Key;
  E.Shift = Shift;
  E.Kind = ikKeyDown;
  QueueEvent(E);
  E.Kind = ikKeyUp;
  QueueEvent(E);
}

void TApplication::QueueWait(uint32_t Milliseconds) {
  TInputEvent E;
  E.Kind = ikWait;
  E.WaitMs = Milliseconds;
  QueueEvent(E);
}

void TApplication::QueueCall(std::function<void()> Fn) {
  TInputEvent E;
  E.Kind = ikCall;
  E.Call = std::move(Fn);
  QueueEvent(E);
}

void TApplication::RunScript(const std::string& Text, const std::string& Name) {
  FScriptError.clear();
  FScript = std::make_unique<TEventScript>(Text, Name);
}

void TApplication::RunScriptFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) {
    FScriptError = "cannot open event script " + FileName;
    std::cerr << "varnix: " << FScriptError << "\n";
    FScript.reset();
    return;
  }
  std::ostringstream S;
  S << In.rdbuf();
  RunScript(S.str(), FileName);
}

bool TApplication::ScriptRunning() const { return FScript && !FScript->Ended(); }

bool TApplication::TakeDialogAnswer(bool& Confirmed, std::string& FileName) {
  if (!FHasDialogAnswer) return false;
  FHasDialogAnswer = false;
  Confirmed = FDialogConfirmed;
  FileName = FDialogFile;
  return true;
}

void TApplication::SetDialogAnswer(bool Confirmed, const std::string& FileName) {
  FHasDialogAnswer = true;
  FDialogConfirmed = Confirmed;
  FDialogFile = FileName;
}

void TApplication::RegisterTimer(TTimer* Timer) {
  if (std::find(FTimers.begin(), FTimers.end(), Timer) == FTimers.end()) FTimers.push_back(Timer);
}

void TApplication::UnregisterTimer(TTimer* Timer) {
  FTimers.erase(std::remove(FTimers.begin(), FTimers.end(), Timer), FTimers.end());
}

uint32_t TApplication::FireTimers() {
  // A handler may run a nested loop (a message box, a modal form): the other timers go on firing
  // there, the one whose handler runs waits until it has returned.
  uint32_t MinWait = UINT32_MAX;
  const std::vector<TTimer*> Timers = FTimers;
  for (TTimer* T : Timers) {
    if (std::find(FTimers.begin(), FTimers.end(), T) == FTimers.end()) continue;  // freed meanwhile
    if (std::find(FFiring.begin(), FFiring.end(), T) != FFiring.end()) continue;
    uint32_t Wait;
    const uint32_t Now = NowMs();
    if (T->Due(Now, Wait)) {
      FFiring.push_back(T);
      try {
        T->Fire(Now);
      } catch (Exception& E) {
        HandleException(T, E);
      } catch (std::exception& E) {
        Exception X(E.what());
        HandleException(T, X);
      }
      if (auto It = std::find(FFiring.begin(), FFiring.end(), T); It != FFiring.end()) FFiring.erase(It);
      continue;
    }
    MinWait = std::min(MinWait, Wait);
  }
  return MinWait;
}

void TApplication::PaintForms() {
  if (!GScreen) return;
  const std::vector<TCustomForm*> Forms = Screen->FForms;
  for (TCustomForm* F : Forms) {
    if (std::find(Screen->FForms.begin(), Screen->FForms.end(), F) == Screen->FForms.end()) continue;
    if (!F->Visible() || !F->HasInvalidArea()) continue;
    try {
      F->PaintInvalidated();
    } catch (Exception& E) {
      HandleException(F, E);
    }
  }
}

void TApplication::ProcessMessages() {
  FireTimers();
  while (!FQueue.empty() && FQueue.front().Kind != ikWait) {
    TInputEvent E = std::move(FQueue.front());
    FQueue.pop_front();
    DispatchEvent(E);
  }
  TInputEvent E;
  while (Backend().PollEvent(E, 0)) DispatchEvent(E);
  PaintForms();
}

void TApplication::HandleMessage() {
  if (!DispatchNext(true, true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TApplication::DispatchNext(bool AllowScript, bool AllowWait) {
  TBackend& B = Backend();
  uint32_t Wait = FireTimers();
  TInputEvent PE;
  if (FWaiting) {
    // A wait holds back the queued events behind it; timers and platform input go on.
    const int32_t Left = static_cast<int32_t>(FWaitUntil - NowMs());
    if (Left <= 0) {
      FWaiting = false;
      return true;
    }
    PaintForms();
    CheckHint();
    if (B.PollEvent(PE, std::min<uint32_t>({static_cast<uint32_t>(Left), Wait, 10u}))) DispatchEvent(PE);
    return true;
  }
  if (!FQueue.empty()) {
    TInputEvent E = std::move(FQueue.front());
    FQueue.pop_front();
    if (E.Kind == ikWait) {
      if (AllowWait) {
        FWaiting = true;
        FWaitUntil = NowMs() + E.WaitMs;
      }
      return true;
    }
    DispatchEvent(E);
    return true;
  }
  if (B.PollEvent(PE, 0)) {
    DispatchEvent(PE);
    return true;
  }
  PaintForms();
  CheckHint();
  if (AllowScript && FScript && !FScript->Ended()) {
    const bool WasRunning = !FScript->Ended();
    FScript->Step(*this, Wait);
    if (WasRunning && FScript && FScript->Ended()) ScriptEnded();
    return true;
  }
  if (B.Kind() == bkHeadless) return false;
  if (B.PollEvent(PE, std::min<uint32_t>(Wait, 20u))) DispatchEvent(PE);
  return true;
}

void TApplication::ScriptEnded() {
  if (!FScript) return;
  if (!FScript->Error().empty()) FScriptError = FScript->Error();
  if (!ScreenshotFile.empty()) {
    if (TCustomForm* F = Screen->ActiveForm()) WriteScreenshot(F);
  }
}

void TApplication::WriteScreenshot(TCustomForm* Form) {
  try {
    Form->SaveScreenshot(ScreenshotFile);
  } catch (Exception& E) {
    std::cerr << "varnix: screenshot failed: " << E.Message() << "\n";
  }
}

void TApplication::IdleEndModal(TCustomForm* Form) {
  if (FScript && !FScript->Error().empty())
    std::cerr << "varnix: the event script failed; closing \"" << Form->Name() << "\" with Cancel\n";
  else if (FScript)
    std::cerr << "varnix: the event script ended without closing \"" << Form->Name() << "\"; closing it with Cancel\n";
  else
    std::cerr << "varnix: no events left for \"" << Form->Name() << "\" (headless); closing it with Cancel\n";
  Form->FModalResult = mrCancel;
}

void TApplication::ControlDestroying(TControl* Control) {
  auto Inside = [Control](TControl* C) {
    for (; C; C = C->Parent())
      if (C == Control) return true;
    return false;
  };
  if (Inside(FCapture)) FCapture = nullptr;
  if (Inside(FHover)) FHover = nullptr;
  if (Inside(FPressed)) FPressed = nullptr;
  if (Inside(FLastClickControl)) FLastClickControl = nullptr;
  if (Inside(FHintControl)) {
    CancelHint();
    FHintControl = nullptr;
  }
}

void TApplication::FormInvalidated(TCustomForm*) {}

void TApplication::FormDestroying(TCustomForm* Form) {
  ControlDestroying(Form);
  FPopupStack.erase(std::remove(FPopupStack.begin(), FPopupStack.end(), Form), FPopupStack.end());
  FModalStack.erase(std::remove(FModalStack.begin(), FModalStack.end(), Form), FModalStack.end());
  if (Form == FHintWindow) FHintWindow = nullptr;
  if (FBackend) FBackend->FormDestroyed(Form);
}

void TApplication::RunPopup(TCustomForm* Popup, const std::function<bool()>& Done) {
  TComponentRef Ref(Popup);
  // The popup takes the mouse from here on: a press that opened it (a drop-down button, a menu
  // button) ends now, so its release, which the popup swallows, leaves no capture or held button
  // behind that would steer later input to the control that opened it.
  CancelHint();
  FCapture = nullptr;
  FNonClientCapture = false;
  FPressed = nullptr;
  FButtons = {};
  FPopupStack.push_back(Popup);
  Popup->Show();
  while (Ref && Popup->Visible() && !Done() &&
         std::find(FPopupStack.begin(), FPopupStack.end(), Popup) != FPopupStack.end()) {
    if (!DispatchNext(true, true)) break;  // headless and nothing left: dismiss
  }
  if (!Ref) return;
  FPopupStack.erase(std::remove(FPopupStack.begin(), FPopupStack.end(), Popup), FPopupStack.end());
  Popup->Hide();
}

void TApplication::ClosePopups() {
  const std::vector<TCustomForm*> L = FPopupStack;
  FPopupStack.clear();
  for (TCustomForm* F : L) F->Hide();
}

}  // namespace varnix
