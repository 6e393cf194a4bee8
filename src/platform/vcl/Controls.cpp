/*
 * Implements the control tree: geometry, alignment and anchors, the passing of font and colour
 * down to children, message dispatch, window handles and the paint pass. SetBounds records the
 * anchor base and asks the parent to Realign, which runs AlignControls; AlignControls sets
 * children's bounds while the parent's FAligning flag is up, so those calls neither re-record
 * anchor bases nor start another alignment. Invalidate turns a control's area into form client
 * coordinates for the form to repaint later; PaintTree then walks the tree with clipped copies of
 * the device context. Loops that run handlers copy the child list first and re-check
 * ContainsControl, because a handler may remove children.
 */
#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Themes.h"

namespace varnix {

// Any button other than right or middle, mbLeft included, gives ssLeft.
TShiftStateFlag MouseButtonFlag(TMouseButton Button) {
  switch (Button) {
    case mbRight: return ssRight;
    case mbMiddle: return ssMiddle;
    default: return ssLeft;
  }
}

// Climbs to the root of the parent chain and casts it, so a form gives itself and a control whose
// root is not a form gives null.
TCustomForm* GetParentForm(const TControl* Control) {
  const TControl* C = Control;
  while (C && C->Parent()) C = C->Parent();
  return C ? dynamic_cast<TCustomForm*>(const_cast<TControl*>(C)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TSizeConstraints

void TSizeConstraints::Changed() {
  // Calls a copy of the handler, so a handler that reassigns OnChange does not destroy the
  // function while it is still running.
  if (auto H = OnChange) H(this);
}
// Negative values are stored as 0, which means no limit.
void TSizeConstraints::SetMinWidth(int32_t Value) {
  if (FMinWidth == Value) return;
  FMinWidth = std::max(0, Value);
  Changed();
}
void TSizeConstraints::SetMinHeight(int32_t Value) {
  if (FMinHeight == Value) return;
  FMinHeight = std::max(0, Value);
  Changed();
}
void TSizeConstraints::SetMaxWidth(int32_t Value) {
  if (FMaxWidth == Value) return;
  FMaxWidth = std::max(0, Value);
  Changed();
}
void TSizeConstraints::SetMaxHeight(int32_t Value) {
  if (FMaxHeight == Value) return;
  FMaxHeight = std::max(0, Value);
  Changed();
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  ControlStyle = {csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  // ParentFontChanged raises FInFontChange while it copies the parent's font, so that copy does
  // not go through FontChanged and clear ParentFont.
  FFont.OnChange = [this](TObject*) { FontChanged(); };
  // A constraint change re-applies the current bounds, so SetBounds clamps the size to the new
  // limits at once.
  FConstraints.OnChange = [this](TObject*) { SetBounds(FLeft, FTop, FWidth, FHeight); };
}

// Unless the component is already being destroyed, the application is told first; then the control
// leaves its parent, so the parent's lists never hold a control that is being torn down.
void TControl::BeforeDestruction() {
  if (!Destroying()) {
    if (Application) Application->ControlDestroying(this);
  }
  TComponent::BeforeDestruction();
  if (FParent) FParent->RemoveControl(this);
}

// RemoveControl clears FParent, so after BeforeDestruction has run the detach here does nothing.
TControl::~TControl() {
  if (Application) Application->ControlDestroying(this);
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (FParent == AParent) return;
  // Both checks throw before the old parent is touched, so a refused SetParent leaves the control
  // where it was.
  if (AParent == this) throw EInvalidOperation("A control cannot be its own parent");
  if (auto* W = dynamic_cast<TWinControl*>(this); W && AParent && W->ContainsControl(AParent))
    throw EInvalidOperation("A control cannot lie inside one of its own children");
  if (FParent) {
    // Invalidate needs the old parent to find the form and the offset, so it must run before
    // RemoveControl.
    Invalidate();
    FParent->RemoveControl(this);
  }
  if (AParent) {
    AParent->InsertControl(this);
    if (FParentFont) ParentFontChanged();
    if (FParentColor) ParentColorChanged();
    UpdateAnchorRules();
    RequestAlign();
    Invalidate();
    if (auto* W = dynamic_cast<TWinControl*>(this)) {
      // A visible windowed control gets its window at once when the new parent already has one;
      // otherwise it waits for the parent's CreateHandle.
      if (AParent->HandleAllocated() && FVisible) W->HandleNeeded();
      W->ShowingChangedTree();
    }
  }
}

// The maximum is applied before the minimum, so the minimum wins when they conflict: MaxWidth 100,
// MinWidth 150 and a request of 200 give 100, then 150.
void TControl::ApplyConstraints(int32_t& NewWidth, int32_t& NewHeight) const {
  if (FConstraints.MaxWidth() > 0) NewWidth = std::min(NewWidth, FConstraints.MaxWidth());
  if (FConstraints.MaxHeight() > 0) NewHeight = std::min(NewHeight, FConstraints.MaxHeight());
  NewWidth = std::max(NewWidth, FConstraints.MinWidth());
  NewHeight = std::max(NewHeight, FConstraints.MinHeight());
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
}

bool TControl::CanResize(int32_t& NewWidth, int32_t& NewHeight) {
  ApplyConstraints(NewWidth, NewHeight);
  return true;
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Sized compares the constrained size, so a request that clamps to the current size counts as no
  // change.
  CanResize(AWidth, AHeight);
  const bool Moved = ALeft != FLeft || ATop != FTop;
  const bool Sized = AWidth != FWidth || AHeight != FHeight;
  if (!Moved && !Sized) {
    // Even when nothing changed, the current bounds become the anchor base, unless the parent is
    // placing this control itself.
    if (!(FParent && FParent->FAligning)) UpdateAnchorRules();
    return;
  }
  // Invalidating before and after the change repaints both the old and the new area.
  Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Invalidate();
  // While the parent aligns, the anchor base must keep the bounds set from outside, and calling
  // RequestAlign would only hit the FAligning guard.
  if (!(FParent && FParent->FAligning)) {
    UpdateAnchorRules();
    if (FAlign != alNone) RequestAlign();
  }
  if (Sized) Resize();
  // A form is told about moves as well as resizes.
  if (auto* F = dynamic_cast<TCustomForm*>(this)) F->BoundsChanged();
}

void TControl::UpdateAnchorRules() {
  if (!FParent) {
    FAnchorValid = false;
    return;
  }
  // The parent's client size is stored with the bounds; AlignControls later adds the change in
  // that size.
  FAnchorBase = BoundsRect();
  FAnchorParentSize = {FParent->ClientWidth(), FParent->ClientHeight()};
  FAnchorValid = true;
}

void TControl::RequestAlign() {
  if (FParent) FParent->Realign();
}

void TControl::Resize() {
  if (auto H = OnResize) H(this);
}

TRect TControl::ClientRect() const { return Rect(0, 0, FWidth, FHeight); }

// Keeps the non-client part: a control 104 wide with 2-pixel client edges (ClientWidth 100)
// becomes 204 wide after SetClientWidth(200).
void TControl::SetClientWidth(int32_t Value) { SetWidth(Value + FWidth - ClientWidth()); }
void TControl::SetClientHeight(int32_t Value) { SetHeight(Value + FHeight - ClientHeight()); }

// Each level adds its client offset and its position in its parent. A control at (10, 5) in a
// panel at (20, 30) with a 2-pixel edge, on a form with no offset: (1, 1) becomes (11, 6), then
// (13, 8), then (33, 38).
TPoint TControl::ClientToForm(TPoint P) const {
  const TPoint O = ClientOffset();
  P.X += O.X;
  P.Y += O.Y;
  if (!FParent) return P;  // the form: its client area is its window
  return FParent->ClientToForm({P.X + FLeft, P.Y + FTop});
}

// The root control's Left and Top are taken as its screen position.
TPoint TControl::ClientOrigin() const {
  const TPoint P = ClientToForm({0, 0});
  const TControl* Top = this;
  while (Top->FParent) Top = Top->FParent;
  return {Top->FLeft + P.X, Top->FTop + P.Y};
}

TPoint TControl::ClientToScreen(TPoint P) const {
  const TPoint O = ClientOrigin();
  return {P.X + O.X, P.Y + O.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
  const TPoint O = ClientOrigin();
  return {P.X - O.X, P.Y - O.Y};
}

void TControl::SetAlign(TAlign Value) {
  if (FAlign == Value) return;
  FAlign = Value;
  // Leaving alignment records where the alignment left the control as the base for its anchors.
  if (FAlign == alNone) UpdateAnchorRules();
  RequestAlign();
}

void TControl::SetAnchors(TAnchors Value) {
  if (FAnchors == Value) return;
  FAnchors = Value;
  UpdateAnchorRules();
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  // Invalidate does nothing for a hidden control that has a parent, so a hide repaints before the
  // flag drops and a show repaints after it rises.
  if (!Value) Invalidate();
  FVisible = Value;
  if (Value) Invalidate();
  if (Value)
    if (auto* W = dynamic_cast<TWinControl*>(this))
      if (FParent && FParent->HandleAllocated()) W->HandleNeeded();
  VisibleChanged();
  Perform(CM_VISIBLECHANGED, Value ? 1 : 0);
  if (FAlign != alNone || !FParent) RequestAlign();
  if (FParent) FParent->Realign();
  if (auto* W = dynamic_cast<TWinControl*>(this)) W->ShowingChangedTree();
}

// By this rule a control without a parent is never Showing.
bool TControl::Showing() const { return FVisible && FParent && FParent->Showing(); }

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  EnabledChanged();
  Perform(CM_ENABLEDCHANGED);
}

void TControl::SetText(const std::string& Value) {
  if (FText == Value) return;
  FText = Value;
  TextChanged();
  Perform(CM_TEXTCHANGED);
}

void TControl::FontChanged() {
  if (FInFontChange) return;
  // Setting the font directly, or assigning one, ends following the parent's font; children that
  // still follow it get the new font.
  FParentFont = false;
  Invalidate();
  Perform(CM_FONTCHANGED);
  if (auto* W = dynamic_cast<TWinControl*>(this))
    for (TControl* C : W->FControls)
      if (C->FParentFont) C->ParentFontChanged();
}

// Copies the parent's font and passes it on, depth first, to every descendant that still has
// ParentFont.
void TControl::ParentFontChanged() {
  if (!FParent) return;
  FInFontChange = true;
  FFont.Assign(FParent->Font());
  FInFontChange = false;
  Invalidate();
  Perform(CM_FONTCHANGED);
  if (auto* W = dynamic_cast<TWinControl*>(this))
    for (TControl* C : W->FControls)
      if (C->FParentFont) C->ParentFontChanged();
}

void TControl::SetParentFont(bool Value) {
  // Turning ParentFont off keeps the current font.
  FParentFont = Value;
  if (Value) ParentFontChanged();
}

void TControl::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  // The children's ParentColor is left set, and they take the new colour.
  FParentColor = false;
  ColorChanged();
  if (auto* W = dynamic_cast<TWinControl*>(this))
    for (TControl* C : W->FControls)
      if (C->FParentColor) C->ParentColorChanged();
}

// Unlike SetColor, this keeps FParentColor set, so the control goes on following later changes of
// its parent.
void TControl::ParentColorChanged() {
  if (!FParent) return;
  FColor = FParent->Color();
  ColorChanged();
  if (auto* W = dynamic_cast<TWinControl*>(this))
    for (TControl* C : W->FControls)
      if (C->FParentColor) C->ParentColorChanged();
}

void TControl::SetParentColor(bool Value) {
  FParentColor = Value;
  if (Value) ParentColorChanged();
}

void TControl::SetCursor(TCursor Value) {
  if (FCursor == Value) return;
  FCursor = Value;
  Perform(CM_CURSORCHANGED);
  if (Application) Application->CursorChanged(this);
}

bool TControl::ShowHint() const {
  // The parent's ShowHint is resolved the same way, so the setting comes from the nearest level
  // with ParentShowHint off, or from the root.
  if (FParentShowHint && FParent) return FParent->ShowHint();
  return FShowHint;
}

void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  FParentShowHint = false;
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
  if (FPopupMenu == Value) return;
  FPopupMenu = Value;
  // FreeNotification makes the menu's removal reach Notification, which clears the pointer.
  if (Value) Value->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

intptr_t TControl::Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  // Result starts at 0; a handler that does not set it makes Perform return 0.
  TMessage M{Msg, WParam, LParam, 0};
  WndProc(M);
  return M.Result;
}

void TControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER:
      // The flag changes before the hooks run, so MouseInControl already gives the new state
      // inside them.
      FMouseInControl = true;
      MouseEnter();
      if (auto H = OnMouseEnter) H(this);
      break;
    case CM_MOUSELEAVE:
      FMouseInControl = false;
      MouseLeave();
      if (auto H = OnMouseLeave) H(this);
      break;
    default:
      break;
  }
}

void TControl::Invalidate() {
  if (!FVisible && FParent) return;
  TCustomForm* F = ParentForm();
  if (!F) return;
  // A control without a parent is its form and covers the form's area from (0, 0); other controls
  // map their bounds through the parent.
  const TPoint O = FParent ? FParent->ClientToForm({FLeft, FTop}) : TPoint{0, 0};
  F->InvalidateFormRect(Bounds(O.X, O.Y, FWidth, FHeight));
}

void TControl::InvalidateRect(const TRect& R) {
  TCustomForm* F = ParentForm();
  if (!F) return;
  // R is in this control's client coordinates, so ClientToForm also adds this control's own client
  // offset.
  const TPoint O = ClientToForm({R.Left, R.Top});
  F->InvalidateFormRect(Bounds(O.X, O.Y, R.Width(), R.Height()));
}

void TControl::Update() {
  if (TCustomForm* F = ParentForm()) F->PaintInvalidated();
}

void TControl::BringToFront() {
  if (!FParent) return;
  auto& L = FParent->FControls;
  // FControls order is the painting order: the last child is painted last and found first by
  // ControlAtPos. The tab order is a separate list and does not change.
  L.erase(std::find(L.begin(), L.end(), this));
  L.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& L = FParent->FControls;
  L.erase(std::find(L.begin(), L.end(), this));
  L.insert(L.begin(), this);
  Invalidate();
}

TCustomForm* TControl::ParentForm() const { return GetParentForm(this); }

// The default takes the whole client rectangle; subclasses may narrow it.
bool TControl::HitTest(int32_t X, int32_t Y) const { return ClientRect().Contains({X, Y}); }

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (auto H = OnMouseDown) H(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (auto H = OnMouseMove) H(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (auto H = OnMouseUp) H(this, Button, Shift, X, Y);
}

bool TControl::MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool Handled = false;
  // Handled starts false, so without a handler the wheel counts as not handled.
  if (auto H = OnMouseWheel) H(this, Shift, WheelDelta, MousePos, Handled);
  return Handled;
}

void TControl::Click() {
  if (auto H = OnClick) H(this);
}

void TControl::DblClick() {
  if (auto H = OnDblClick) H(this);
}

// ---------------------------------------------------------------------------------------------
// TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) { FCanvas.Control = this; }

void TGraphicControl::PaintControl(HDC DC) {
  // The canvas is bound to DC only while Paint runs, so Paint must not keep drawing on it
  // afterwards.
  PaintOnCanvas(FCanvas, DC, *this, [this](TCanvas&) { Paint(); });
}

// ---------------------------------------------------------------------------------------------
// TWinControl

namespace {
// One counter shared by every windowed control: handles are increasing numbers starting at 1, and
// 0 means no window.
intptr_t NextHandle = 1;
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
  ControlStyle.Include(csAcceptsControls);
}

TWinControl::~TWinControl() {
  // Children whose owner is elsewhere lose their parent; never reach back into this object.
  for (TControl* C : FControls) C->FParent = nullptr;
  FControls.clear();
  FTabOrderList.clear();
}

void TWinControl::InsertControl(TControl* AControl) {
  // Null, a child already held, this control itself and any of its ancestors are all ignored,
  // since ContainsControl is true for each of them.
  if (!AControl || ContainsControl(AControl)) return;
  FControls.push_back(AControl);
  AControl->FParent = this;
  // Windowed children join the end of the tab order.
  if (auto* W = dynamic_cast<TWinControl*>(AControl)) FTabOrderList.push_back(W);
}

void TWinControl::RemoveControl(TControl* AControl) {
  auto It = std::find(FControls.begin(), FControls.end(), AControl);
  if (It == FControls.end()) return;
  // The form is told while the control is still a child.
  if (TCustomForm* F = ParentForm()) F->ControlRemoved(AControl);
  FControls.erase(It);
  FTabOrderList.erase(std::remove(FTabOrderList.begin(), FTabOrderList.end(), AControl), FTabOrderList.end());
  AControl->FParent = nullptr;
  // A parent that is being destroyed skips the layout.
  if (!Destroying()) Realign();
}

// True for this control itself and for any descendant at any depth.
bool TWinControl::ContainsControl(const TControl* AControl) const {
  for (const TControl* C = AControl; C; C = C->Parent())
    if (C == this) return true;
  return false;
}

TControl* TWinControl::ControlAtPos(TPoint P, bool AllowDisabled, bool AllowWinControls) const {
  // Walks in reverse, so the child painted last is found first. P is in this control's client
  // coordinates; a windowless child at (10, 10) with no client offset gets HitTest(5, 2) for P
  // (15, 12).
  for (auto It = FControls.rbegin(); It != FControls.rend(); ++It) {
    TControl* C = *It;
    if (!C->Visible() || (!AllowDisabled && !C->Enabled())) continue;
    if (!AllowWinControls && dynamic_cast<TWinControl*>(C)) continue;
    const TPoint O = C->ClientOffset();
    // Windowed children match their whole bounds; windowless children also have to accept the
    // point in HitTest.
    if (C->BoundsRect().Contains(P) && (dynamic_cast<TWinControl*>(C) || C->HitTest(P.X - C->Left() - O.X, P.Y - C->Top() - O.Y)))
      return C;
  }
  return nullptr;
}

void TWinControl::Broadcast(TMessage& Message) {
  const std::vector<TControl*> Children = FControls;
  for (TControl* C : Children) {
    // A copy of the list is walked, so children removed meanwhile are skipped and children added
    // meanwhile are not reached.
    if (!ContainsControl(C)) continue;  // removed by an earlier receiver
    C->WndProc(Message);
    if (Message.Result != 0) return;
  }
}

int32_t TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  const auto& L = Parent()->FTabOrderList;
  auto It = std::find(L.begin(), L.end(), this);
  // Windowless controls and controls without a parent give -1.
  return It == L.end() ? -1 : static_cast<int32_t>(It - L.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  if (!Parent()) return;
  auto& L = Parent()->FTabOrderList;
  auto It = std::find(L.begin(), L.end(), this);
  if (It == L.end()) return;
  L.erase(It);
  // The clamp runs after the control has been taken out: in a list of four, -3 puts it first and
  // 99 puts it last (index 3).
  Value = std::clamp<int32_t>(Value, 0, static_cast<int32_t>(L.size()));
  L.insert(L.begin() + Value, this);
}

std::vector<TWinControl*> TWinControl::TabList() const { return FTabOrderList; }

// The walk succeeds only when every level up to the root is visible and enabled and the root is a
// form.
bool TWinControl::CanFocus() const {
  for (const TControl* C = this; C; C = C->Parent()) {
    if (!C->Visible() || !C->Enabled()) return false;
    if (!C->Parent()) return dynamic_cast<const TCustomForm*>(C) != nullptr;
  }
  return false;
}

bool TWinControl::Focused() const {
  TCustomForm* F = ParentForm();
  return F && F->ActiveControl() == this;
}

void TWinControl::SetFocus() {
  TCustomForm* F = ParentForm();
  if (!F) return;
  // A form asked to take the focus itself clears its active control.
  if (F == this) {
    F->SetActiveControl(nullptr);
    return;
  }
  F->FocusControl(this);
}

void TWinControl::DoEnter() {
  if (auto H = OnEnter) H(this);
}

void TWinControl::DoExit() {
  if (auto H = OnExit) H(this);
}

void TWinControl::CreateParams(TCreateParams& Params) {
  // The window's parameters start from the control's current text, bounds and parent; subclasses
  // change them in overrides.
  Params.Caption = Text();
  Params.X = Left();
  Params.Y = Top();
  Params.Width = Width();
  Params.Height = Height();
  Params.WndParent = Parent();
}

void TWinControl::CreateWnd() {}

void TWinControl::CreateHandle() {
  if (FHandle) return;
  // Resets to the defaults first, so every override starts from the same parameters.
  FParams = TCreateParams{};
  CreateParams(FParams);
  // With the default class style both bits are set, so Resize repaints the whole control.
  FFullRedraw = (FParams.WindowClass.style & (CS_HREDRAW | CS_VREDRAW)) != 0;
  // The handle is set before CreateWnd and before the children, so children see their parent as
  // allocated and do not recurse back.
  FHandle = NextHandle++;
  CreateWnd();
  const std::vector<TControl*> Children = FControls;
  for (TControl* C : Children)
    if (auto* W = dynamic_cast<TWinControl*>(C))
      if (W->Visible() && ContainsControl(W)) W->HandleNeeded();
  // Layout and repaint run now that the window exists.
  Realign();
  Invalidate();
}

void TWinControl::HandleNeeded() {
  if (FHandle) return;
  if (Parent() && !Parent()->HandleAllocated()) {
    // Creating the parent also creates its visible children, which may include this control, hence
    // the check again.
    Parent()->HandleNeeded();
    if (FHandle) return;
  }
  CreateHandle();
}

intptr_t TWinControl::Handle() {
  HandleNeeded();
  return FHandle;
}

void TWinControl::DestroyHandle() {
  for (TControl* C : FControls)
    if (auto* W = dynamic_cast<TWinControl*>(C)) W->DestroyHandle();
  // Clears the handles of windowed descendants first, then this one's; nothing else is reset or
  // notified.
  FHandle = 0;
}

void TWinControl::SetBorderWidth(int32_t Value) {
  if (FBorderWidth == Value) return;
  // Negative widths become 0; the border narrows the rectangle Realign gives to AlignControls.
  FBorderWidth = std::max(0, Value);
  Realign();
  Invalidate();
}

TRect TWinControl::NonClientInsets() const {
  // With WS_EX_CLIENTEDGE each side loses 2 pixels: a 100 by 50 control has a 96 by 46 client
  // area.
  const int32_t E = (FParams.ExStyle & WS_EX_CLIENTEDGE) ? 2 : 0;
  return Rect(E, E, E, E);
}

TPoint TWinControl::ClientOffset() const {
  const TRect I = NonClientInsets();
  return {I.Left, I.Top};
}

TRect TWinControl::ClientRect() const {
  const TRect I = NonClientInsets();
  return Rect(0, 0, std::max(0, Width() - I.Left - I.Right), std::max(0, Height() - I.Top - I.Bottom));
}

bool TWinControl::Showing() const { return TControl::Showing(); }

void TWinControl::ShowingChangedTree() {
  const bool Now = Showing();
  // CM_SHOWINGCHANGED goes out only when the state flips, but every windowed descendant is still
  // re-checked, since its own state follows this one.
  if (Now != FShowingState) {
    FShowingState = Now;
    Perform(CM_SHOWINGCHANGED, Now ? 1 : 0);
  }
  const std::vector<TControl*> Children = FControls;
  for (TControl* C : Children)
    if (auto* W = dynamic_cast<TWinControl*>(C))
      if (ContainsControl(W)) W->ShowingChangedTree();
}

void TWinControl::VisibleChanged() { TControl::VisibleChanged(); }

void TWinControl::EnableAlign() {
  // Unmatched calls are ignored; the layout runs once when the last DisableAlign is undone.
  if (FAlignLevel > 0 && --FAlignLevel == 0) Realign();
}

void TWinControl::Realign() {
  // FAligning blocks re-entry from children's SetBounds while they are being placed.
  if (FAlignLevel > 0 || FAligning || Destroying()) return;
  TRect R = ClientRect();
  // Client 200 by 100 with BorderWidth 4 gives (4, 4, 196, 96).
  R = Rect(R.Left + FBorderWidth, R.Top + FBorderWidth, R.Right - FBorderWidth, R.Bottom - FBorderWidth);
  FAligning = true;
  struct TReset {
    bool& B;
    ~TReset() { B = false; }
  } Reset{FAligning};
  AlignControls(nullptr, R);
}

void TWinControl::AlignControls(TControl*, TRect& R) {
  // Hidden children take no space.
  auto Collect = [this](TAlign A) {
    std::vector<TControl*> L;
    for (TControl* C : FControls)
      if (C->Align() == A && C->Visible()) L.push_back(C);
    return L;
  };
  // Top, bottom, left and right groups each take their strip off R, and alClient gets the rest.
  // Client 200 by 100 with a 20-high top, a 10-high bottom, a 30-wide left and a client child
  // gives (0,0,200,20), (0,90,200,10), (0,20,30,70) and (30,20,170,70).
  std::vector<TControl*> L = Collect(alTop);
  // Sorting by position keeps the child nearest an edge nearest it; the stable sort keeps list
  // order for ties.
  std::stable_sort(L.begin(), L.end(), [](TControl* A, TControl* B) { return A->Top() < B->Top(); });
  for (TControl* C : L) {
    C->SetBounds(R.Left, R.Top, R.Width(), C->Height());
    R.Top += C->Height();
  }
  L = Collect(alBottom);
  std::stable_sort(L.begin(), L.end(), [](TControl* A, TControl* B) { return A->Top() > B->Top(); });
  for (TControl* C : L) {
    C->SetBounds(R.Left, R.Bottom - C->Height(), R.Width(), C->Height());
    R.Bottom -= C->Height();
  }
  L = Collect(alLeft);
  std::stable_sort(L.begin(), L.end(), [](TControl* A, TControl* B) { return A->Left() < B->Left(); });
  for (TControl* C : L) {
    C->SetBounds(R.Left, R.Top, C->Width(), std::max(0, R.Height()));
    R.Left += C->Width();
  }
  L = Collect(alRight);
  std::stable_sort(L.begin(), L.end(), [](TControl* A, TControl* B) { return A->Left() > B->Left(); });
  for (TControl* C : L) {
    C->SetBounds(R.Right - C->Width(), R.Top, C->Width(), std::max(0, R.Height()));
    R.Right -= C->Width();
  }
  // Every alClient child gets the same remaining rectangle.
  for (TControl* C : Collect(alClient)) C->SetBounds(R.Left, R.Top, std::max(0, R.Width()), std::max(0, R.Height()));
  // Anchored controls keep their distances to the edges they are anchored to.
  const int32_t CW = ClientWidth(), CH = ClientHeight();
  for (TControl* C : FControls) {
    // Only children with alNone and a recorded base move; the default left and top anchors never
    // move.
    if (C->Align() != alNone || !C->FAnchorValid) continue;
    const TAnchors A = C->Anchors();
    if (A == TAnchors{akLeft, akTop}) continue;
    const TRect B = C->FAnchorBase;
    // DX and DY are the change in client size since the base was recorded: a base of (10, 10, 50,
    // 20) taken at width 200, now 260, gives DX 60.
    const int32_t DX = CW - C->FAnchorParentSize.cx, DY = CH - C->FAnchorParentSize.cy;
    int32_t L2 = B.Left, T2 = B.Top, W2 = B.Width(), H2 = B.Height();
    // With that DX, right alone moves Left to 70, left and right widen to 110, and neither moves
    // Left by half, to 40.
    if (A.Contains(akRight)) {
      if (A.Contains(akLeft))
        W2 += DX;
      else
        L2 += DX;
    } else if (!A.Contains(akLeft)) {
      L2 += DX / 2;
    }
    if (A.Contains(akBottom)) {
      if (A.Contains(akTop))
        H2 += DY;
      else
        T2 += DY;
    } else if (!A.Contains(akTop)) {
      T2 += DY / 2;
    }
    // Because FAligning is set, this SetBounds keeps the recorded base, so later resizes still
    // count from it.
    C->SetBounds(L2, T2, std::max(0, W2), std::max(0, H2));
  }
}

void TWinControl::Resize() {
  // A windowed control lays out its children before OnResize runs.
  Realign();
  if (FFullRedraw) Invalidate();
  TControl::Resize();
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (auto H = OnKeyDown) H(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (auto H = OnKeyUp) H(this, Key, Shift);
}

void TWinControl::KeyPress(char& Key) {
  if (auto H = OnKeyPress) H(this, Key);
}

void TWinControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    // Both messages carry the device context in WParam; the erase returns 1.
    case WM_ERASEBKGND:
      EraseBackground(reinterpret_cast<HDC>(Message.WParam));
      Message.Result = 1;
      return;
    case WM_PAINT: {
      HDC DC = reinterpret_cast<HDC>(Message.WParam);
      PaintWindow(DC);
      // Windowless children are painted right after the content; windowed ones follow later in
      // PaintTree.
      PaintControls(DC);
      Message.Result = 0;
      return;
    }
    case CM_DIALOGKEY:
      // Forwarded to the children; windowed children forward it further through this same case, so
      // it reaches descendants depth first until one sets a Result.
      Broadcast(Message);
      return;
    default:
      TControl::WndProc(Message);
  }
}

void TWinControl::EraseBackground(HDC DC) {
  // PaintOnCanvas sets the brush to the control's Color, which FillRect uses.
  PaintOnCanvas(DC, *this, [this](TCanvas& C) { C.FillRect(ClientRect()); });
}

void TWinControl::PaintNonClient(HDC DC) {
  if (FParams.ExStyle & WS_EX_CLIENTEDGE)
    PaintOnCanvas(DC, *this, [this](TCanvas& C) { ThemeServices()->DrawEdge(C, Rect(0, 0, Width(), Height()), true); });
}

void TWinControl::PaintControls(HDC DC) {
  const std::vector<TControl*> Children = FControls;
  for (TControl* C : Children) {
    if (!C->Visible() || dynamic_cast<TWinControl*>(C) || !ContainsControl(C)) continue;
    // Each child gets a copy of DC moved to the child's top-left and clipped to its bounds; a
    // child wholly clipped away is skipped.
    TDeviceContext Child = *DC;
    Child.Origin = {DC->Origin.X + C->Left(), DC->Origin.Y + C->Top()};
    Child.Clip = IntersectRect(DC->Clip, Bounds(Child.Origin.X, Child.Origin.Y, C->Width(), C->Height()));
    if (Child.Clip.IsEmpty()) continue;
    C->PaintControl(&Child);
  }
}

void TWinControl::PaintControl(HDC DC) { PaintTree(DC); }

void TWinControl::PaintTree(HDC DC) {
  // Without a window nothing is painted, children included.
  if (!HandleAllocated()) return;
  PaintNonClient(DC);
  const TPoint O = ClientOffset();
  const TRect CR = ClientRect();
  TDeviceContext Client = *DC;
  // The client context starts at the client offset and is clipped to the client size, so content
  // cannot draw over the frame.
  Client.Origin = {DC->Origin.X + O.X, DC->Origin.Y + O.Y};
  Client.Clip = IntersectRect(DC->Clip, Bounds(Client.Origin.X, Client.Origin.Y, CR.Width(), CR.Height()));
  if (Client.Clip.IsEmpty()) return;
  TComponentRef Self(this);
  Perform(WM_ERASEBKGND, reinterpret_cast<intptr_t>(&Client));
  // A handler may free this control; Self is checked before anything touches it again.
  if (!Self) return;
  Perform(WM_PAINT, reinterpret_cast<intptr_t>(&Client));
  if (!Self) return;
  const std::vector<TControl*> Children = FControls;
  // Windowed children come after this control's content and windowless children, so they lie above
  // them.
  for (TControl* C : Children) {
    auto* W = dynamic_cast<TWinControl*>(C);
    if (!W || !W->Visible() || !ContainsControl(W)) continue;
    TDeviceContext Child = Client;
    Child.Origin = {Client.Origin.X + W->Left(), Client.Origin.Y + W->Top()};
    Child.Clip = IntersectRect(Client.Clip, Bounds(Child.Origin.X, Child.Origin.Y, W->Width(), W->Height()));
    if (Child.Clip.IsEmpty()) continue;
    W->PaintTree(&Child);
  }
}

// ---------------------------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) { FCanvas.Control = this; }

void TCustomControl::Paint() {
  // Paint runs OnPaint; subclasses override it to draw.
  if (auto H = OnPaint) H(this);
}

void TCustomControl::PaintWindow(HDC DC) {
  PaintOnCanvas(FCanvas, DC, *this, [this](TCanvas&) { Paint(); });
}

// ---------------------------------------------------------------------------------------------
// The paint set-up

void PaintOnCanvas(TCanvas& Canvas, HDC DC, TControl& Control, const std::function<void(TCanvas&)>& Paint) {
  struct TUnbind {
    TCanvas& C;
    ~TUnbind() { C.SetHandle(nullptr); }
  } Unbind{Canvas};
  Canvas.SetHandle(DC);
  // Font and brush are copied from the control on every paint, so changes made since the last
  // paint apply.
  Canvas.Font().Assign(Control.Font());
  Canvas.Brush().SetColor(Control.Color());
  Paint(Canvas);
}

void PaintOnCanvas(HDC DC, TControl& Control, const std::function<void(TCanvas&)>& Paint) {
  // The canvas lives only for this one call.
  TCanvas Canvas;
  PaintOnCanvas(Canvas, DC, Control, Paint);
}

}  // namespace varnix
