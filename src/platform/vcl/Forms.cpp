// Forms: creation and destruction, showing and hiding, the modal loop, window state and
// placement, the focused control and tab order, the form's picture, and the keyboard entry points
// the application calls.
#include <algorithm>

#include "platform/vcl/Automation.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace varnix {

// Forms add themselves to Screen's form list when constructed and leave it when destroyed, so
// Screen always knows the live forms and the active one. Showing a form makes its backend window,
// runs OnShow and activates it; hiding it passes activation to the latest other visible form.
// ShowModal pushes the form onto the application's modal stack and dispatches events until a modal
// result is set, letting automation end the loop when nothing else can happen. Repaints gather
// into one invalid rectangle that PaintInvalidated draws into an off-screen bitmap before the
// backend presents it. Key entry points try shortcuts, then dialog keys, then key preview, then
// the focused control, checking after each step that the form and the target still exist.
TCustomForm::TCustomForm(TComponent* AOwner) : TScrollingWinControl(AOwner) {
  FFormState.Include(fsCreating);
  TControl::SetVisible(false);
  SetParentFont(false);
  SetColor(clBtnFace);
  SetBounds(0, 0, 320, 240);
  Screen->FForms.push_back(this);
  HorzScrollBar().SetVisible(false);
  VertScrollBar().SetVisible(false);
}

// fsCreating is cleared before DoCreate, so OnCreate runs only after every constructor in the
// chain has finished.
void TCustomForm::AfterConstruction() {
  TScrollingWinControl::AfterConstruction();
  FFormState.Exclude(fsCreating);
  DoCreate();
}

// FDestroyed makes this cleanup run once. The form is hidden first so OnHide and the backend's
// FormHidden run before OnDestroy. An error while hiding is dropped, and one from OnDestroy goes
// to the application handler, so unregistering from Screen always happens.
void TCustomForm::BeforeDestruction() {
  if (!Destroying() && !FDestroyed) {
    FDestroyed = true;
    if (Visible()) {
      try {
        SetVisible(false);
      } catch (...) {
      }
    }
    try {
      TranslateForeignExceptions([this] { DoDestroy(); });
    } catch (Exception& E) {
      if (Application) Application->HandleException(this, E);
    }
    if (Application) Application->FormDestroying(this);
    if (Screen) {
      auto& L = Screen->FForms;
      L.erase(std::remove(L.begin(), L.end(), this), L.end());
      if (Screen->FActiveForm == this) Screen->FActiveForm = nullptr;
    }
  }
  TScrollingWinControl::BeforeDestruction();
}

// Covers destruction that skipped the cleanup in BeforeDestruction: the form is unregistered, but
// OnDestroy is not run.
TCustomForm::~TCustomForm() {
  if (!FDestroyed) {
    FDestroyed = true;
    if (Application) Application->FormDestroying(this);
    if (Screen) {
      auto& L = Screen->FForms;
      L.erase(std::remove(L.begin(), L.end(), this), L.end());
      if (Screen->FActiveForm == this) Screen->FActiveForm = nullptr;
    }
  }
}

void TCustomForm::DoCreate() {
  if (auto H = OnCreate) H(this);
}
void TCustomForm::DoDestroy() {
  if (auto H = OnDestroy) H(this);
}
void TCustomForm::DoClose(TCloseAction& Action) {
  if (auto H = OnClose) H(this, Action);
}
void TCustomForm::DoShow() {
  if (auto H = OnShow) H(this);
}
void TCustomForm::DoHide() {
  if (auto H = OnHide) H(this);
}

// With no parent window, the form's window is top-level whatever its Parent is.
void TCustomForm::CreateParams(TCreateParams& Params) {
  TScrollingWinControl::CreateParams(Params);
  Params.WndParent = nullptr;
}

void TCustomForm::TextChanged() {
  TScrollingWinControl::TextChanged();
  if (Application && Visible()) Application->Backend().FormCaptionChanged(this);
}

bool TCustomForm::Showing() const { return Visible(); }

bool TCustomForm::Active() const { return Screen->ActiveForm() == this; }

// Every centring Position uses the work area of the form's monitor. For example, a work area of 0
// to 1920 and a width of 320 give Left = (0 + 1920 - 320) / 2 = 800. If the backend cannot make a
// window, both visible flags are rolled back and the error is rethrown. Popups are shown without
// taking activation. When hiding, DoHide runs while the form still counts as visible.
void TCustomForm::SetVisible(bool Value) {
  if (Visible() == Value) return;
  if (Value) {
    if (Position == poScreenCenter || Position == poDesktopCenter || Position == poMainFormCenter ||
        Position == poOwnerFormCenter) {
      const TRect W = Monitor()->WorkareaRect;
      SetBounds((W.Left + W.Right - Width()) / 2, (W.Top + W.Bottom - Height()) / 2, Width(), Height());
    }
    HandleNeeded();
    FFormState.Include(fsVisible);
    TScrollingWinControl::SetVisible(true);
    try {
      Application->Backend().FormShown(this);
    } catch (...) {
      // No window could be made: the form stays hidden.
      FFormState.Exclude(fsVisible);
      TScrollingWinControl::SetVisible(false);
      throw;
    }
    InvalidateFormRect(Rect(0, 0, Width(), Height()));
    DoShow();
    if (!FIsPopup) Activate();
  } else {
    DoHide();
    FFormState.Exclude(fsVisible);
    TScrollingWinControl::SetVisible(false);
    if (Application) Application->Backend().FormHidden(this);
    // FForms is in creation order, because the constructor appends to it, so the reverse scan
    // finds the newest visible non-popup form.
    if (Screen && Screen->FActiveForm == this) {
      Deactivate();
      Screen->FActiveForm = nullptr;
      // The most recent other visible form becomes active.
      for (auto It = Screen->FForms.rbegin(); It != Screen->FForms.rend(); ++It)
        if (*It != this && (*It)->Visible() && !(*It)->IsPopup()) {
          (*It)->Activate();
          break;
        }
    }
  }
}

namespace {
// Walks depth-first in each parent's TabList order. A hidden or disabled control is skipped
// together with all its children, and a container that is a tab stop comes before its own
// children.
void CollectTabStops(TWinControl* Parent, std::vector<TWinControl*>& Out) {
  for (TWinControl* C : Parent->TabList()) {
    if (!C->Visible() || !C->Enabled()) continue;
    if (C->TabStop()) Out.push_back(C);
    CollectTabStops(C, Out);
  }
}
}  // namespace

// The early return stops the form from deactivating itself. The old form is deactivated before
// FActiveForm changes, so its handlers still see it as the active form.
void TCustomForm::Activate() {
  if (Screen->FActiveForm == this) return;
  if (TCustomForm* Old = Screen->FActiveForm) Old->Deactivate();
  Screen->FActiveForm = this;
  FFormState.Include(fsActivated);
  if (!FActiveControl) {
    // The first tab stop in tab order, also one inside a panel.
    std::vector<TWinControl*> L;
    CollectTabStops(this, L);
    for (TWinControl* C : L)
      if (C->CanFocus()) {
        SetActiveControl(C);
        break;
      }
  }
  Perform(CM_ACTIVATE);
  if (auto H = OnActivate) H(this);
}

void TCustomForm::Deactivate() {
  Perform(CM_DEACTIVATE);
  if (auto H = OnDeactivate) H(this);
}

void TCustomForm::SetModalResult(TModalResult Value) { FModalResult = Value; }

bool TCustomForm::CloseQuery() {
  bool CanClose = true;
  if (auto H = OnCloseQuery) H(this, CanClose);
  return CanClose;
}

// Runs when the modal loop sees a result. A refusal from OnCloseQuery, or OnClose leaving caNone,
// resets the result to mrNone and the loop goes on. An exception does the same and is then
// reported.
void TCustomForm::CloseModal() {
  try {
    TranslateForeignExceptions([this] {
      TCloseAction Action = caNone;
      if (CloseQuery()) {
        Action = caHide;
        DoClose(Action);
      }
      if (Action == caNone) FModalResult = mrNone;
    });
  } catch (Exception& E) {
    FModalResult = mrNone;
    Application->HandleException(this, E);
  }
}

// A modal form only gets mrCancel here; its modal loop then asks CloseQuery through CloseModal. A
// modeless form hides for caHide or caMinimize, is freed later for caFree, and stays for caNone.
void TCustomForm::Close() {
  if (FFormState.Contains(fsModal)) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction Action = caHide;
  DoClose(Action);
  if (Action == caHide || Action == caMinimize)
    Hide();
  else if (Action == caFree)
    Release();
}

// Destruction is queued instead of done at once. The captured reference is checked first, so the
// call does nothing if the form is already gone.
void TCustomForm::Release() {
  TComponentRef Self(this);
  Application->Automation().QueueCall([this, Self] {
    if (Self) Free(this);
  });
}

// ModalOwner defaults to the form that was active. Pop removes the form from the modal stack on
// every exit, including exceptions. If Show fails, the modal state is undone only when the form
// still exists.
TModalResult TCustomForm::ShowModal() {
  if (Visible() || FFormState.Contains(fsModal)) throw EInvalidOperation("Cannot make a visible window modal");
  TApplication& App = *Application;
  App.CancelHint();
  App.ClosePopups();
  App.SetCaptureControl(nullptr);
  if (!ModalOwner && Screen->ActiveForm() != this) ModalOwner = Screen->ActiveForm();
  FFormState.Include(fsModal);
  FModalResult = mrNone;
  TComponentRef Self(this);
  App.FModalStack.push_back(this);
  struct TPop {
    TApplication& A;
    TCustomForm* F;
    ~TPop() {
      auto It = std::find(A.FModalStack.begin(), A.FModalStack.end(), F);
      if (It != A.FModalStack.end()) A.FModalStack.erase(It);
    }
  } Pop{App, this};
  try {
    Show();
  } catch (...) {
    if (Self) {
      FFormState.Exclude(fsModal);
      ModalOwner = nullptr;
    }
    throw;
  }
  TAutomation& Auto = App.Automation();
  bool ScriptRan = false;  // the event script ran while this form was modal
  int32_t IdleEnds = 0;
  // Self is checked on each pass because a handler may free the form. On the first idle pass,
  // IdleEndModal may set a result. If CloseModal then refuses it, the second idle pass forces
  // mrCancel and leaves without asking again.
  while (Self && FModalResult == mrNone) {
    ScriptRan = ScriptRan || Auto.ScriptRunning();
    const bool Busy = App.DispatchNext(true, true);
    // A timer handler may have set the result on the way to finding nothing else to do. A script
    // that failed here (or in a nested loop) ends the form at once.
    if (Self && FModalResult == mrNone && (!Busy || (ScriptRan && Auto.ScriptBroke()))) {
      if (++IdleEnds > 1) {
        // The close was refused and nothing else can happen: end the loop regardless.
        FModalResult = mrCancel;
        break;
      }
      App.IdleEndModal(this, ScriptRan);
    }
    if (Self && FModalResult != mrNone) {
      CloseModal();
      if (IdleEnds > 1) FModalResult = mrCancel;
    }
  }
  // The last modal loop has ended (the program may show another form, where the script goes on).
  if (std::all_of(App.FModalStack.begin(), App.FModalStack.end(), [this](TCustomForm* F) { return F == this; }))
    Auto.ModalLoopsEnded();
  // A form freed during the loop returns mrCancel without touching its members.
  if (!Self) return mrCancel;
  // The screenshot is taken before Hide, while the form is still visible.
  if (!Auto.ScreenshotFile.empty()) Auto.WriteScreenshot(this);
  FFormState.Exclude(fsModal);
  Hide();
  ModalOwner = nullptr;
  return FModalResult;
}

// Normal bounds are saved only when going from wsNormal to maximized. Leaving maximized restores
// them unless they are empty; any other change only records the state.
void TCustomForm::SetWindowState(TWindowState Value) {
  if (FWindowState == Value) return;
  if (Value == wsMaximized) {
    if (FWindowState == wsNormal) FNormalBounds = BoundsRect();
    FWindowState = Value;
    const TRect W = Monitor()->WorkareaRect;
    SetBounds(W.Left, W.Top, W.Width(), W.Height());
  } else {
    const TWindowState Old = FWindowState;
    FWindowState = Value;
    if (Old == wsMaximized && !FNormalBounds.IsEmpty()) SetBoundsRect(FNormalBounds);
  }
}

// Always succeeds. When the form is not in wsNormal, it reports the saved normal bounds instead of
// the current ones.
bool TCustomForm::GetWindowPlacement(TWindowPlacement& Placement) const {
  Placement.NormalBounds = FWindowState == wsNormal ? BoundsRect() : FNormalBounds;
  Placement.ShowCmd = !Visible() ? swHide : (FWindowState == wsMaximized ? swShowMaximized : swShowNormal);
  return true;
}

// For swShowMaximized the form goes to normal first, so B is what SetWindowState saves and later
// restores. For swHide on a maximized form, B only replaces the bounds to restore, and the form is
// not resized.
bool TCustomForm::SetWindowPlacement(const TWindowPlacement& Placement) {
  const TRect& B = Placement.NormalBounds;
  switch (Placement.ShowCmd) {
    case swShowMaximized:
      SetWindowState(wsNormal);
      SetBoundsRect(B);
      SetWindowState(wsMaximized);
      break;
    case swShowNormal:
      SetWindowState(wsNormal);
      SetBoundsRect(B);
      break;
    case swHide:
      if (FWindowState == wsMaximized)
        FNormalBounds = B;
      else
        SetBoundsRect(B);
      if (Visible()) Hide();
      break;
  }
  return true;
}

TMonitor* TCustomForm::Monitor() const { return Screen->MonitorFromRect(BoundsRect()); }

// Null clears the focus; a control outside the form or one that cannot focus throws.
// FActiveControl changes before the old control's exit notifications. If those handlers free the
// new control or move focus elsewhere, the new control gets no enter notifications.
void TCustomForm::SetActiveControl(TWinControl* Control) {
  if (FActiveControl == Control) return;
  if (Control && (!ContainsControl(Control) || !Control->CanFocus()))
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  TWinControl* Old = FActiveControl;
  FActiveControl = Control;
  TComponentRef NewRef(Control);
  if (Old) {
    Old->Invalidate();
    Old->Perform(WM_KILLFOCUS);
    Old->Perform(CM_EXIT);
    Old->DoExit();
  }
  if (Control && NewRef && FActiveControl == Control) {
    Control->Invalidate();
    Control->Perform(WM_SETFOCUS);
    Control->Perform(CM_ENTER);
    Control->DoEnter();
  }
}

void TCustomForm::FocusControl(TWinControl* Control) { SetActiveControl(Control); }

// Focus wraps around. With 3 stops, forward from index 2 gives (2 + 1) % 3 = 0, and backward from
// 0 gives (0 + 3 - 1) % 3 = 2. With no current stop, it goes to the first or the last.
void TCustomForm::SelectNext(bool GoForward) {
  std::vector<TWinControl*> L;
  CollectTabStops(this, L);
  if (L.empty()) return;
  auto It = std::find(L.begin(), L.end(), FActiveControl);
  size_t I;
  if (It == L.end())
    I = GoForward ? 0 : L.size() - 1;
  else {
    const size_t Cur = static_cast<size_t>(It - L.begin());
    I = GoForward ? (Cur + 1) % L.size() : (Cur + L.size() - 1) % L.size();
  }
  SetActiveControl(L[I]);
}

// Focus is cleared with no exit notifications when the removed control is the focused one or
// contains it.
void TCustomForm::ControlRemoved(TControl* Control) {
  if (FActiveControl && (FActiveControl == Control || (dynamic_cast<TWinControl*>(Control) &&
                                                        static_cast<TWinControl*>(Control)->ContainsControl(FActiveControl))))
    FActiveControl = nullptr;
  if (Application) Application->ControlDestroying(Control);
}

void TCustomForm::BoundsChanged() {
  if (Application && Visible()) Application->Backend().FormBoundsChanged(this);
  InvalidateFormRect(Rect(0, 0, Width(), Height()));
}

TBitmap& TCustomForm::PaintBuffer() { return FBuffer; }

// The rectangle is clipped to the client area and merged as a bounding box. For example,
// (0,0,10,10) plus (20,20,30,30) gives (0,0,30,30).
void TCustomForm::InvalidateFormRect(const TRect& R) {
  const TRect C = IntersectRect(R, Rect(0, 0, Width(), Height()));
  if (C.IsEmpty()) return;
  if (FInvalid.IsEmpty())
    FInvalid = C;
  else
    FInvalid = Rect(std::min(FInvalid.Left, C.Left), std::min(FInvalid.Top, C.Top), std::max(FInvalid.Right, C.Right),
                    std::max(FInvalid.Bottom, C.Bottom));
}

// FPainting blocks re-entry, and TReset clears it even on an exception. A size change makes the
// whole form invalid. FInvalid is cleared before PaintTree, so invalidations made while painting
// wait for the next pass.
void TCustomForm::PaintInvalidated() {
  if (FPainting || FInvalid.IsEmpty() || Width() <= 0 || Height() <= 0) return;
  if (FBuffer.Width() != Width() || FBuffer.Height() != Height()) {
    FBuffer.SetSize(Width(), Height());
    FInvalid = Rect(0, 0, Width(), Height());
  }
  HandleNeeded();
  FPainting = true;
  struct TReset {
    bool& B;
    ~TReset() { B = false; }
  } Reset{FPainting};
  TDeviceContext DC;
  DC.Bitmap = &FBuffer;
  DC.Origin = {0, 0};
  DC.Clip = FInvalid;
  FInvalid = TRect{};
  PaintTree(&DC);
  if (Application && Visible()) Application->Backend().Present(this);
}

// The whole form is invalidated first, so the saved buffer is fully up to date.
void TCustomForm::SaveScreenshot(const std::string& FileName) {
  InvalidateFormRect(Rect(0, 0, Width(), Height()));
  PaintInvalidated();
  SavePngFile(FBuffer, FileName);
}

// WM_CLOSE goes through Close, so a modal form gets mrCancel. For a Tab dialog key, bit 0 of
// LParam means Shift and moves focus backward; other dialog keys are broadcast to the children.
void TCustomForm::WndProc(TMessage& Message) {
  if (Message.Msg == WM_SETICON) {
    Message.Result = 0;  // forms carry no window icon here
    return;
  }
  if (Message.Msg == WM_CLOSE) {
    Close();
    return;
  }
  if (Message.Msg == CM_DIALOGKEY) {
    const uint16_t Key = static_cast<uint16_t>(Message.WParam);
    if (Key == VK_TAB) {
      SelectNext((Message.LParam & 1) == 0);
      Message.Result = 1;
      return;
    }
    Broadcast(Message);
    return;
  }
  TScrollingWinControl::WndProc(Message);
}

// Popup menus are searched from the focused control outward through its parents. The form's own
// popup menu counts only when nothing has focus, and OnShortCut is the last chance.
bool TCustomForm::IsShortCut(TWMKey& Message) {
  for (TControl* C = FActiveControl; C; C = C->Parent())
    if (C->PopupMenu() && C->PopupMenu()->IsShortCut(Message)) return true;
  if (PopupMenu() && !FActiveControl && PopupMenu()->IsShortCut(Message)) return true;
  bool Handled = false;
  if (auto H = OnShortCut) H(Message, Handled);
  return Handled;
}

// Tab, Return and Escape become dialog keys unless the target wants them; a handled dialog key
// stops here. With KeyPreview, the form sees the key first, and setting Key to 0 consumes it.
void TCustomForm::DispatchKeyDown(uint16_t Key, TShiftState Shift) {
  TComponentRef Self(this);
  TWinControl* Target = FActiveControl ? FActiveControl : this;
  TComponentRef TargetRef(Target);
  TWMKey Msg{Key, Shift, 0};
  if (IsShortCut(Msg)) return;
  if (!Self || !TargetRef) return;
  if ((Key == VK_TAB || Key == VK_RETURN || Key == VK_ESCAPE) && !Target->WantsKey(Key)) {
    TMessage M{CM_DIALOGKEY, Key, Shift.Contains(ssShift) ? 1 : 0, 0};
    WndProc(M);
    if (M.Result != 0 || !Self || !TargetRef) return;
  }
  if (KeyPreview && Target != this) {
    KeyDown(Key, Shift);
    if (Key == 0 || !Self || !TargetRef) return;
  }
  Target->KeyDown(Key, Shift);
}

// Uses the same KeyPreview rule as DispatchKeyDown, but skips the shortcut and dialog-key steps.
void TCustomForm::DispatchKeyUp(uint16_t Key, TShiftState Shift) {
  TComponentRef Self(this);
  TWinControl* Target = FActiveControl ? FActiveControl : this;
  TComponentRef TargetRef(Target);
  if (KeyPreview && Target != this) {
    KeyUp(Key, Shift);
    if (Key == 0 || !Self || !TargetRef) return;
  }
  Target->KeyUp(Key, Shift);
}

// With KeyPreview, the form gets the character first; setting Key to 0 keeps it from the focused
// control.
void TCustomForm::DispatchChar(char Key) {
  TComponentRef Self(this);
  TWinControl* Target = FActiveControl ? FActiveControl : this;
  TComponentRef TargetRef(Target);
  if (KeyPreview && Target != this) {
    KeyPress(Key);
    if (Key == 0 || !Self || !TargetRef) return;
  }
  Target->KeyPress(Key);
}

}  // namespace varnix
