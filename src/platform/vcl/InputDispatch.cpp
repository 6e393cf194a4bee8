// The application's dispatch of input events. A mouse event goes through named steps: the form
// that may take it (pop-ups and modal forms block the others), the control under the pointer or
// holding the capture, a scroll-bar drag in the non-client area, then the move (hover), press
// (capture, focus, double click), release (click, context menu) or wheel. Keys go to the pop-up,
// the modal form or the active form.
#include <algorithm>
#include <cstdlib>

#include "common/CommonClasses.h"
#include "platform/vcl/Backend.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace varnix {

void TApplication::DispatchEvent(const TInputEvent& E) {
  try {
    TranslateForeignExceptions([&] { DispatchInput(E); });
  } catch (Exception& X) {
    HandleException(nullptr, X);
  }
}

void TApplication::DispatchInput(const TInputEvent& E) {
  switch (E.Kind) {
    case ikMouseDown:
    case ikMouseMove:
    case ikMouseUp:
    case ikMouseWheel: DispatchMouse(E); break;
    case ikKeyDown:
    case ikKeyUp:
    case ikChar: DispatchKey(E); break;
    case ikClose:
      if (E.Form && std::find(Screen->FForms.begin(), Screen->FForms.end(), E.Form) != Screen->FForms.end()) {
        TCustomForm* Blocking = ModalForm();
        if (!Blocking || Blocking == E.Form) E.Form->Close();
      }
      break;
    case ikCall:
      if (E.Call) E.Call();
      break;
    case ikWait: break;
  }
}


// ---------------------------------------------------------------------------------------------
// The mouse

void TApplication::DispatchMouse(const TInputEvent& E) {
  TCustomForm* Form = MouseForm(E);
  if (!Form) return;
  TMouseHit H;
  H.Form = Form;
  H.ScreenPos = {Form->Left() + E.Pos.X, Form->Top() + E.Pos.Y};
  FMouseScreen = H.ScreenPos;
  // The buttons held go into the shift state; a released one is no longer held.
  if (E.Kind == ikMouseDown) FButtons.Include(MouseButtonFlag(E.Button));
  H.Shift = E.Shift + FButtons;
  if (E.Kind == ikMouseUp) {
    FButtons.Exclude(MouseButtonFlag(E.Button));
    H.Shift.Exclude(MouseButtonFlag(E.Button));
  }
  H.Target = MouseTarget(Form, E.Pos, H.NonClient);
  if (!H.Target) return;
  const TPoint Origin = H.Target->ClientToForm({0, 0});
  H.Client = {E.Pos.X - Origin.X, E.Pos.Y - Origin.Y};
  H.Bounds = {H.Client.X + H.Target->ClientOffset().X, H.Client.Y + H.Target->ClientOffset().Y};
  if (ScrollBarDrag(E, H)) return;
  switch (E.Kind) {
    case ikMouseMove: MouseMoved(H); break;
    case ikMouseDown: MousePressed(E, H); break;
    case ikMouseUp: MouseReleased(E, H); break;
    case ikMouseWheel: MouseWheeled(E, H); break;
    default: break;
  }
}

TCustomForm* TApplication::MouseForm(const TInputEvent& E) {
  TCustomForm* Form = E.Form ? E.Form : Screen->ActiveForm();
  if (!Form) return nullptr;
  const auto& Forms = Screen->FForms;
  if (std::find(Forms.begin(), Forms.end(), Form) == Forms.end() || !Form->Visible()) return nullptr;
  if (PopupForm()) {
    // Pop-ups take the input; a press elsewhere dismisses them.
    if (std::find(FPopupStack.begin(), FPopupStack.end(), Form) == FPopupStack.end()) {
      if (E.Kind == ikMouseDown) ClosePopups();
      return nullptr;
    }
  } else if (TCustomForm* Modal = ModalForm(); Modal && Form != Modal && !Form->IsPopup()) {
    return nullptr;  // the forms below the modal one are disabled
  }
  return Form;
}

TControl* TApplication::MouseTarget(TCustomForm* Form, TPoint Pos, bool& NonClient) {
  NonClient = false;
  if (FCapture && TComponentRef(FCapture) && FCapture->ParentForm() == Form) return FCapture;
  FCapture = nullptr;
  // Down the windowed controls to the innermost one under the point; P is in W's bounds
  // coordinates.
  TWinControl* W = Form;
  TPoint P = Pos;
  for (;;) {
    const TPoint CO = W->ClientOffset();
    const TPoint CP = {P.X - CO.X, P.Y - CO.Y};
    if (W != Form && !W->ClientRect().Contains(CP)) {
      NonClient = true;
      return W;
    }
    TControl* C = W->ControlAtPos(CP, true);
    if (!C) return W;
    // A disabled windowless control leaves the input to its parent; a disabled windowed one
    // swallows it.
    if (!C->Enabled()) return dynamic_cast<TWinControl*>(C) ? nullptr : W;
    auto* CW = dynamic_cast<TWinControl*>(C);
    if (!CW) return C;
    W = CW;
    P = {CP.X - C->Left(), CP.Y - C->Top()};
  }
}

bool TApplication::ScrollBarDrag(const TInputEvent& E, const TMouseHit& H) {
  auto* Scroller = dynamic_cast<TScrollingWinControl*>(H.Target);
  if (!Scroller || FCapture != H.Target || !FNonClientCapture) return false;
  if (E.Kind == ikMouseMove) {
    Scroller->NonClientMouse(ikMouseMove, mbLeft, H.Bounds.X, H.Bounds.Y);
    return true;
  }
  if (E.Kind == ikMouseUp) {
    FCapture = nullptr;
    FNonClientCapture = false;
    Scroller->NonClientMouse(ikMouseUp, E.Button, H.Bounds.X, H.Bounds.Y);
    return true;
  }
  return false;
}

void TApplication::MouseMoved(const TMouseHit& H) {
  TComponentRef Ref(H.Target);
  SetHover(H.NonClient && !FCapture ? nullptr : H.Target, H.ScreenPos);
  if (Ref && !H.NonClient) H.Target->MouseMove(H.Shift, H.Client.X, H.Client.Y);
}

void TApplication::MousePressed(const TInputEvent& E, const TMouseHit& H) {
  TControl* Target = H.Target;
  TComponentRef Ref(Target);
  CancelHint();
  if (H.NonClient) {
    // A press on a scroll bar; on its thumb it starts a drag that keeps the capture.
    auto* Scroller = dynamic_cast<TScrollingWinControl*>(Target);
    if (Scroller && Scroller->NonClientMouse(ikMouseDown, E.Button, H.Bounds.X, H.Bounds.Y)) {
      FCapture = Target;
      FNonClientCapture = true;
    }
    return;
  }
  FNonClientCapture = false;
  if (Target->ControlStyle.Contains(csCaptureMouse)) {
    FCapture = Target;
    FCaptureButton = E.Button;
  }
  if (auto* W = dynamic_cast<TWinControl*>(Target))
    if (W->TabStop() && W->CanFocus() && W != H.Form) W->SetFocus();
  if (!Ref) return;
  TShiftState Shift = H.Shift;
  if (CompletesDoubleClick(E, H) && Target->ControlStyle.Contains(csDoubleClicks)) {
    Shift.Include(ssDouble);
    Target->DblClick();
    if (!Ref) return;
  }
  if (E.Button == mbLeft) FPressed = Target;
  Target->MouseDown(E.Button, Shift, H.Client.X, H.Client.Y);
}

bool TApplication::CompletesDoubleClick(const TInputEvent& E, const TMouseHit& H) {
  const uint32_t Now = TIntervalTimer::GetTime();
  bool Double = E.DoubleClick;
  if (!Double && E.Button == mbLeft && FLastClickControl == H.Target && Now - FLastClickTime < 500 &&
      std::abs(H.ScreenPos.X - FLastClickPos.X) <= 4 && std::abs(H.ScreenPos.Y - FLastClickPos.Y) <= 4)
    Double = true;
  if (E.Button == mbLeft) {
    // A double click ends the sequence: the next press starts a new one.
    FLastClickTime = Double ? 0 : Now;
    FLastClickPos = H.ScreenPos;
    FLastClickControl = Double ? nullptr : H.Target;
  }
  return Double;
}

void TApplication::MouseReleased(const TInputEvent& E, const TMouseHit& H) {
  if (H.NonClient) return;
  TControl* Target = H.Target;
  TComponentRef Ref(Target);
  if (FCapture == Target && FButtons.Empty()) FCapture = nullptr;
  // A click: the left button pressed and released on the same control, inside it.
  const bool Clicked = E.Button == mbLeft && FPressed == Target;
  if (E.Button == mbLeft) FPressed = nullptr;
  if (Clicked && Target->ControlStyle.Contains(csClickEvents) && Target->ClientRect().Contains(H.Client)) {
    Target->Click();
    if (!Ref) return;
  }
  Target->MouseUp(E.Button, H.Shift, H.Client.X, H.Client.Y);
  if (!Ref) return;
  if (E.Button == mbRight) PopupContextMenu(Target, H.ScreenPos);
}

void TApplication::PopupContextMenu(TControl* Target, TPoint ScreenPos) {
  // The nearest pop-up menu up the parents; one without AutoPopup stops the search.
  for (TControl* C = Target; C; C = C->Parent()) {
    if (TPopupMenu* M = C->PopupMenu()) {
      if (M->AutoPopup) {
        M->SetPopupComponent(Target);
        M->Popup(ScreenPos.X, ScreenPos.Y);
      }
      return;
    }
  }
}

void TApplication::MouseWheeled(const TInputEvent& E, const TMouseHit& H) {
  // Up the parents until a handler takes the wheel or a scrolling control with a vertical bar
  // scrolls three lines.
  for (TControl* C = H.Target; C; C = C->Parent()) {
    TComponentRef CR(C);
    if (C->MouseWheel(H.Shift, E.WheelDelta, H.ScreenPos)) return;
    if (!CR) return;
    if (auto* S = dynamic_cast<TScrollingWinControl*>(C); S && S->VertScrollBar().IsScrollBarVisible()) {
      for (int32_t I = 0; I < 3; ++I) S->Perform(WM_VSCROLL, E.WheelDelta > 0 ? SB_LINEUP : SB_LINEDOWN);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Keys, hover and the cursor

void TApplication::DispatchKey(const TInputEvent& E) {
  TCustomForm* Form = PopupForm();
  if (!Form) Form = ModalForm() ? ModalForm() : Screen->ActiveForm();
  if (E.Form && !PopupForm()) {
    // Keys for a form below a modal one are dropped.
    if (ModalForm() && E.Form != ModalForm()) return;
    Form = E.Form;
  }
  if (!Form) return;
  CancelHint();
  switch (E.Kind) {
    case ikKeyDown: Form->DispatchKeyDown(E.Key, E.Shift); break;
    case ikKeyUp: Form->DispatchKeyUp(E.Key, E.Shift); break;
    case ikChar: Form->DispatchChar(E.Char); break;
    default: break;
  }
}

void TApplication::SetHover(TControl* Control, TPoint ScreenPos) {
  (void)ScreenPos;
  if (Control != FHover) {
    TControl* Old = FHover;
    FHover = Control;
    if (Old && TComponentRef(Old)) Old->Perform(CM_MOUSELEAVE);
    if (Control && TComponentRef(Control)) Control->Perform(CM_MOUSEENTER);
    if (FHintShown) CancelHint();
    FHintControl = Control;
    FHintStart = TIntervalTimer::GetTime();
  }
  UpdateCursor();
}

TPoint TApplication::MousePos() const {
  TPoint P;
  if (FBackend && FBackend->MousePos(P)) return P;
  return FMouseScreen;
}

void TApplication::UpdateCursor() {
  if (!FBackend) return;
  TCursor C = Screen ? Screen->Cursor() : crDefault;
  if (C == crDefault)
    for (TControl* H = FHover; H && C == crDefault; H = H->Parent()) C = H->Cursor();
  FBackend->SetCursor(C, Screen ? Screen->Cursors(C) : nullptr);
}

void TApplication::CursorChanged(TControl* Control) {
  for (TControl* H = FHover; H; H = H->Parent())
    if (H == Control) {
      UpdateCursor();
      return;
    }
}

}  // namespace varnix
