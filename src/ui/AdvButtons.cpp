#include "ui/AdvButtons.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Themes.h"

namespace varnix {

namespace {

constexpr uint32_t RolloverInterval = 100;
constexpr uint32_t MenuInterval = 350;

TTimer* GRolloverTimer = nullptr;
TTimer* GMenuTimer = nullptr;
// The button whose check the rollover timer runs, and the button whose press waits for the menu
// timer. A button clears its own entry when it no longer needs it and when it is freed, so the
// timers never call into a freed button.
TAdvSpeedButton* GRolloverButton = nullptr;
TAdvSpeedButton* GMenuButton = nullptr;

}  // namespace

void InitializeAdvButtons() {
  if (!GRolloverTimer) {
    GRolloverTimer = new TTimer(nullptr);
    GRolloverTimer->SetInterval(RolloverInterval);
  }
  if (!GMenuTimer) {
    GMenuTimer = new TTimer(nullptr);
    GMenuTimer->SetInterval(MenuInterval);
  }
}

void FinalizeAdvButtons() {
  GRolloverButton = nullptr;
  GMenuButton = nullptr;
  FreeAndNil(GRolloverTimer);
  FreeAndNil(GMenuTimer);
}

TTimer* AdvRolloverTimer() { return GRolloverTimer; }
TTimer* AdvMenuTimer() { return GMenuTimer; }

// ---------------------------------------------------------------------------------------------
// TAdvSpeedButton

TAdvSpeedButton::TAdvSpeedButton(TComponent* AOwner)
    : TAdvHelpControl(AOwner), FImageChangeLink(std::make_unique<TChangeLink>()) {
  SetBounds(0, 0, 24, 24);
  // MouseUp fires Click itself: it alone knows whether the press ended in a menu.
  ControlStyle.Exclude(csClickEvents);
  FImageChangeLink->OnChange = [this](TObject*) { Invalidate(); };
}

TAdvSpeedButton::~TAdvSpeedButton() {
  // No repaint from here: the parent may be half gone. The free notifications of the image list
  // and the menu are settled by the component base.
  if (FImages) FImages->UnRegisterChanges(FImageChangeLink.get());
  FImages = nullptr;
  FRollover = false;
  if (GRolloverButton == this) RegisterRollover(nullptr);
  DisarmMenuTimer();
  FImageChangeLink.reset();
}

bool TAdvSpeedButton::IsLoading() const {
  return ComponentState().Contains(csLoading) || (Owner() && Owner()->ComponentState().Contains(csLoading));
}

void TAdvSpeedButton::RepaintNow() {
  Invalidate();
  if (Showing()) Update();
}

TAdvSpeedButtonState TAdvSpeedButton::RestingState() const {
  if (!Enabled()) return bsDisabled;
  return FDown ? bsExclusive : bsNormal;
}

void TAdvSpeedButton::SetState(TAdvSpeedButtonState Value) {
  if (FState == Value) return;
  FState = Value;
  Invalidate();
}

void TAdvSpeedButton::SetDown(bool Value) {
  if (FGroupIndex == 0 && !IsLoading()) Value = false;
  if (Value == FDown) return;
  if (FDown && !FAllowAllUp) return;
  FDown = Value;
  // A disabled button keeps its disabled look; enabling it shows the latch.
  if (Enabled()) SetState(Value ? bsExclusive : bsNormal);
  if (Value) UpdateExclusive();
}

void TAdvSpeedButton::SetGroupIndex(int32_t Value) {
  if (FGroupIndex == Value) return;
  FGroupIndex = Value;
  UpdateExclusive();
}

void TAdvSpeedButton::SetAllowAllUp(bool Value) {
  if (FAllowAllUp == Value) return;
  FAllowAllUp = Value;
  UpdateExclusive();
}

void TAdvSpeedButton::UpdateExclusive() {
  if (FGroupIndex == 0 || !Parent() || IsLoading()) return;
  TMessage M{CM_BUTTONPRESSED, FGroupIndex, reinterpret_cast<intptr_t>(static_cast<TControl*>(this)), 0};
  Parent()->Broadcast(M);
}

void TAdvSpeedButton::WndProc(TMessage& Message) {
  if (Message.Msg == CM_BUTTONPRESSED) {
    auto* Sender = dynamic_cast<TAdvSpeedButton*>(reinterpret_cast<TControl*>(Message.LParam));
    if (Message.WParam == FGroupIndex && Sender && Sender != this) {
      if (Sender->Down() && FDown) {
        FDown = false;
        if (Enabled()) SetState(bsNormal);
        Invalidate();
      }
      FAllowAllUp = Sender->AllowAllUp();
    }
    return;
  }
  TAdvHelpControl::WndProc(Message);
}

void TAdvSpeedButton::SetImageIndex(int32_t Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  Invalidate();
}

void TAdvSpeedButton::SetImages(TAdvImageList* Value) {
  if (FImages == Value) return;
  // The old list's free notification stays: it is shared with other links (the popup menu) and
  // Notification compares before it acts.
  if (FImages) FImages->UnRegisterChanges(FImageChangeLink.get());
  FImages = Value;
  if (FImages) {
    FImages->RegisterChanges(FImageChangeLink.get());
    FImages->FreeNotification(this);
  }
  Invalidate();
}

void TAdvSpeedButton::SetMenu(TPopupMenu* Value) {
  if (FMenu == Value) return;
  FMenu = Value;
  if (FMenu) FMenu->FreeNotification(this);
  Invalidate();
}

void TAdvSpeedButton::Notification(TComponent* AComponent, TOperation Operation) {
  TAdvHelpControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FImages) {
    FImages = nullptr;
    Invalidate();
  }
  if (AComponent == FMenu) {
    FMenu = nullptr;
    Invalidate();
  }
}

void TAdvSpeedButton::Loaded() {
  TAdvHelpControl::Loaded();
  SetState(RestingState());
}

void TAdvSpeedButton::EnabledChanged() {
  TAdvHelpControl::EnabledChanged();
  SetState(RestingState());
}

void TAdvSpeedButton::Click() { TAdvHelpControl::Click(); }

// ---------------------------------------------------------------------------------------------
// Rollover

void TAdvSpeedButton::RegisterRollover(TAdvSpeedButton* Button) {
  // The previous handler runs once before it is replaced: the button that was hot sees that the
  // pointer has moved on (onto Button, typically) and drops its highlight right away.
  if (Button)
    if (TAdvSpeedButton* Previous = GRolloverButton) Previous->CheckRollover();
  GRolloverButton = Button;
  if (!GRolloverTimer) return;
  if (Button)
    GRolloverTimer->OnTimer = [Button](TObject*) { Button->CheckRollover(); };
  else
    GRolloverTimer->OnTimer = nullptr;
}

void TAdvSpeedButton::SetRollover(bool Value) {
  if (FRollover == Value) return;
  FRollover = Value;
  if (Value)
    RegisterRollover(this);
  else if (GRolloverButton == this)
    RegisterRollover(nullptr);
  Invalidate();
}

bool TAdvSpeedButton::PointerOver() const {
  TWinControl* P = Parent();
  if (!Enabled() || !Visible() || !P || !P->HandleAllocated() || !P->Showing()) return false;
  return ClientRect().Contains(ScreenToClient(Application->MousePos()));
}

void TAdvSpeedButton::CheckRollover() {
  if (!FPressed && !PointerOver()) SetRollover(false);
}

// ---------------------------------------------------------------------------------------------
// Menu

void TAdvSpeedButton::ArmMenuTimer() {
  if (!GMenuTimer) return;
  GMenuButton = this;
  // Restarting the timer makes the menu open a full interval after the press.
  GMenuTimer->SetEnabled(false);
  GMenuTimer->OnTimer = [this](TObject*) { MenuTimerFired(); };
  GMenuTimer->SetEnabled(true);
}

void TAdvSpeedButton::DisarmMenuTimer() {
  if (GMenuButton != this) return;
  GMenuButton = nullptr;
  if (GMenuTimer) GMenuTimer->OnTimer = nullptr;
}

void TAdvSpeedButton::MenuTimerFired() {
  DisarmMenuTimer();
  if (FPressed && FMenuState == msAwaitingMenu) ShowMenu();
}

void TAdvSpeedButton::ShowMenu() {
  TPopupMenu* M = FMenu;
  if (!M) return;
  TComponentRef Self(this);
  Application->CancelHint();
  FMenuState = msShowingMenu;
  M->SetPopupComponent(this);
  TPoint P{0, Height()};
  if (M->Alignment == paRight) P.X = Width();
  if (M->Alignment == paCenter) P.X = Width() / 2;
  P = ClientToScreen(P);
  M->Popup(P.X, P.Y);
  if (!Self) return;
  // Release the button; no Click fires, because the menu was shown.
  MouseUp(mbLeft, {}, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TAdvSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvHelpControl::MouseDown(Button, Shift, X, Y);
  if (!Self) return;
  if (Button != mbLeft && !FMenu) return;
  FPressed = true;
  SetRollover(false);
  SetState(bsDown);
  if (!FMenu) {
    FMenuState = msNoMenu;
    return;
  }
  FMenuState = msAwaitingMenu;
  if (Button == mbRight) RepaintNow();
  if (Button == mbLeft && OnClick)
    ArmMenuTimer();
  else
    ShowMenu();
}

void TAdvSpeedButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvHelpControl::MouseMove(Shift, X, Y);
  if (!Self) return;
  if (FPressed) {
    if (FMenuState == msNoMenu) SetState(ClientRect().Contains({X, Y}) ? bsDown : FDown ? bsExclusive : bsNormal);
    return;
  }
  if (!FRollover) {
    SetRollover(true);
    RepaintNow();
  }
}

void TAdvSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TAdvHelpControl::MouseUp(Button, Shift, X, Y);
  if (!Self) return;
  DisarmMenuTimer();
  if (!FPressed) return;
  if (ClientRect().Contains({X, Y})) {
    const bool MenuShown = FMenuState == msShowingMenu;
    if (FGroupIndex != 0) SetDown(!FDown);
    if (!MenuShown) {
      Click();
      if (!Self) return;
    }
    SetRollover(PointerOver());
    if (Enabled()) {
      if (FGroupIndex != 0 && FDown)
        SetState(bsExclusive);
      else if (FGroupIndex == 0)
        SetState(bsNormal);
    }
    Invalidate();
  } else {
    // Released elsewhere: back to the look from before the press.
    SetState(RestingState());
  }
  FMenuState = msNoMenu;
  FPressed = false;
}

// ---------------------------------------------------------------------------------------------
// Painting

void TAdvSpeedButton::JoinedSides(bool& AtLeft, bool& AtRight) const {
  AtLeft = AtRight = false;
  const TWinControl* P = Parent();
  if (!P) return;
  for (int32_t I = 0; I < P->ControlCount(); ++I) {
    const auto* S = dynamic_cast<const TAdvSpeedButton*>(P->Controls(I));
    if (!S || S == this || !S->Visible() || S->Top() != Top() || S->Height() != Height()) continue;
    if (S->Left() + S->Width() == Left()) AtLeft = true;
    if (Left() + Width() == S->Left()) AtRight = true;
  }
}

void TAdvSpeedButton::Paint() {
  TCanvas& C = Canvas();
  const TRect R = ClientRect();
  TThemeServices* Theme = ThemeServices();
  if (Theme->ThemesEnabled()) {
    Theme->DrawParentBackground(this, C, R);
    TThemedToolBar Element = ttbButtonNormal;
    switch (FState) {
      case bsNormal: Element = FRollover ? ttbButtonHot : ttbButtonNormal; break;
      case bsDown: Element = ttbButtonPressed; break;
      case bsExclusive: Element = FRollover ? ttbButtonCheckedHot : ttbButtonChecked; break;
      case bsDisabled: Element = ttbButtonDisabled; break;
    }
    // A joined segment is drawn one pixel past the shared side and clipped there, which leaves
    // its frame open towards the neighbour.
    bool JoinLeft, JoinRight;
    JoinedSides(JoinLeft, JoinRight);
    TRect E = R;
    if (JoinLeft) --E.Left;
    if (JoinRight) ++E.Right;
    Theme->DrawElement(C, Theme->GetElementDetails(Element), E, JoinLeft || JoinRight ? R : TRect{});
  } else {
    TRect Face = R;
    if (FState == bsDown || FState == bsExclusive)
      Frame3D(C, Face, clBtnShadow, clBtnHighlight, 1);
    else if (FState == bsNormal && (FRollover || ComponentState().Contains(csDesigning)))
      Frame3D(C, Face, clBtnHighlight, clBtnShadow, 1);
    C.Brush().SetColor(clBtnFace);
    C.FillRect(Face);
    if (FState == bsExclusive)
      for (int32_t Y = Face.Top; Y < Face.Bottom; ++Y)
        for (int32_t X = Face.Left + ((Face.Left + Y) & 1); X < Face.Right; X += 2) C.SetPixel(X, Y, clBtnHighlight);
  }

  const int32_t Shift = FState == bsDown || FState == bsExclusive ? 1 : 0;
  if (FImages && FImageIndex != -1) {
    const TAdvImageState ImageState = FState == bsDisabled ? bisDisabled : FRollover ? bisActive : bisNormal;
    FImages->Draw(C, (ClientWidth() - FImages->Width()) / 2 + Shift, (ClientHeight() - FImages->Height()) / 2 + Shift,
                  FImageIndex, ImageState);
  }
  if (!Caption().empty()) Theme->DrawCaption(C, R, Caption(), Enabled(), Shift);

  // The press-and-hold mark: the menu opens when the button is held.
  if (OnClick && FMenu) {
    const int32_t W = Width(), H = Height();
    C.Brush().SetColor(clBtnShadow);
    C.Pen().SetColor(cl3DDkShadow);
    C.Polygon({{W - 6, H - 1}, {W - 1, H - 1}, {W - 1, H - 6}});
  }
}

}  // namespace varnix
