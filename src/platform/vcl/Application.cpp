// The application object: its life and the global references to it and the screen, the back end,
// exceptions and message boxes, timers, the event loops that modal forms and pop-ups run (they
// take the automation's queued events and script commands as well as platform input), and the
// links through which controls and forms report their going.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/CommonClasses.h"
#include "common/CommonUtils.h"
#include "platform/vcl/Automation.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"

namespace varnix {

namespace {

TApplication* GApplication = nullptr;
TScreen* GScreen = nullptr;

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

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FMainThreadID(std::this_thread::get_id()), FAutomation(std::make_unique<TAutomation>()) {
  SetMousePosQuery(QueryMousePos);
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
    if (!FAutomation->FPendingScriptFile.empty()) {
      const std::string F = std::move(FAutomation->FPendingScriptFile);
      FAutomation->FPendingScriptFile.clear();
      FAutomation->RunScriptFile(F);
    }
  }
  return *FBackend;
}

void TApplication::SetBackend(TBackendKind Kind) {
  if (FBackend && FBackend->Kind() == Kind) return;
  FBackend = CreateBackend(Kind);
  FAutomation->FPendingScriptFile.clear();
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
    const uint32_t Now = TIntervalTimer::GetTime();
    if (T->Due(Now, Wait)) {
      FFiring.push_back(T);
      try {
        TranslateForeignExceptions([&] { T->Fire(Now); });
      } catch (Exception& E) {
        HandleException(T, E);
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
      TranslateForeignExceptions([F] { F->PaintInvalidated(); });
    } catch (Exception& E) {
      HandleException(F, E);
    }
  }
}

void TApplication::ProcessMessages() {
  FireTimers();
  TInputEvent Queued;
  while (FAutomation->TakeEvent(Queued, true)) DispatchEvent(Queued);
  TInputEvent Platform;
  while (Backend().PollEvent(Platform, 0)) DispatchEvent(Platform);
  PaintForms();
}

void TApplication::HandleMessage() {
  if (!DispatchNext(true, true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TApplication::DispatchNext(bool AllowScript, bool AllowWait) {
  TBackend& B = Backend();
  uint32_t Wait = FireTimers();
  TInputEvent PE;
  if (int32_t Left; FAutomation->Waiting(Left)) {
    // A wait holds back the queued events behind it; timers and platform input go on.
    if (Left <= 0) return true;
    PaintForms();
    CheckHint();
    if (B.PollEvent(PE, std::min<uint32_t>({static_cast<uint32_t>(Left), Wait, 10u}))) DispatchEvent(PE);
    return true;
  }
  if (TInputEvent E; FAutomation->TakeEvent(E, false)) {
    if (E.Kind == ikWait) {
      if (AllowWait) FAutomation->StartWait(E.WaitMs);
    } else {
      DispatchEvent(E);
    }
    return true;
  }
  if (B.PollEvent(PE, 0)) {
    DispatchEvent(PE);
    return true;
  }
  PaintForms();
  CheckHint();
  if (AllowScript && FAutomation->StepScript(*this, Wait)) return true;
  // Nothing else can happen headless; with windows a user could act, unless a script drives the
  // program and has finished: then nothing waits for one.
  if (B.Kind() == bkHeadless || FAutomation->ScriptFinished()) return false;
  if (B.PollEvent(PE, std::min<uint32_t>(Wait, 20u))) DispatchEvent(PE);
  return true;
}

void TApplication::IdleEndModal(TCustomForm* Form, bool ScriptRan) {
  TAutomation& A = *FAutomation;
  if (ScriptRan && A.ScriptBroke()) {
    std::cerr << "varnix: the event script failed; closing \"" << Form->Name() << "\" with Cancel\n";
  } else if (ScriptRan) {
    A.ScriptLeftOpen(Form);
    std::cerr << "varnix: " << A.ScriptError() << "; closing it with Cancel\n";
  } else {
    std::cerr << "varnix: no events left for \"" << Form->Name() << "\" ("
              << (A.ScriptFinished() ? "the event script has ended" : "headless") << "); closing it with Cancel\n";
  }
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
