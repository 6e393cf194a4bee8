/*
 * Implements the standard controls: a label that can size itself to its caption, a push button, a
 * check box, a combo box with a pop-up list form, a single-line edit box and a list box. Each
 * control keeps its pressed, tracking or index state in fields, calls Invalidate when that state
 * changes, and draws in Paint or PaintWindow, mostly through the theme services. The combo box
 * builds its list form when it drops down, runs it with Application->RunPopup until the list sets
 * Chosen or Dismissed, destroys it, and then reports the choice through SelectByUser. Methods that
 * call handlers keep a TComponentRef and check it before using the control again.
 */
#include "platform/vcl/StdCtrls.h"

#include <algorithm>
#include <cctype>

#include "platform/vcl/Menus.h"
#include "platform/vcl/Themes.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// TCustomLabel

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 13);
  SetParentColor(true);
}

void TCustomLabel::SetAutoSize(bool Value) {
  if (FAutoSize == Value) return;
  FAutoSize = Value;
  AdjustBounds();
}

void TCustomLabel::AdjustBounds() {
  // No sizing is done while csLoading is set. The text is measured on a 1x1 scratch bitmap whose
  // font is copied from the label, so measuring does not depend on the label's own canvas.
  if (!FAutoSize || ComponentState().Contains(csLoading)) return;
  TBitmap Scratch;
  Scratch.SetSize(1, 1);
  TCanvas& C = Scratch.Canvas();
  C.Font().Assign(Font());
  // With ShowAccelChar the hotkey marker is stripped, so it does not add to the measured width.
  const std::string T = ShowAccelChar ? StripHotkey(Caption()) : Caption();
  // An empty caption is measured as a space, so the label keeps one line's height while its width
  // becomes 0.
  const TSize S = C.TextExtent(T.empty() ? " " : T);
  int32_t L = Left();
  // A right-justified label keeps its right edge: with Left 10, Width 50 and a text 30 wide, L
  // becomes 30, and the right edge stays at 60.
  if (Alignment == taRightJustify) L = Left() + Width() - S.cx;
  SetBounds(L, Top(), T.empty() ? 0 : S.cx, S.cy);
}

void TCustomLabel::TextChanged() {
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::FontChanged() {
  TGraphicControl::FontChanged();
  AdjustBounds();
}

void TCustomLabel::Paint() {
  TCanvas& C = Canvas();
  if (!Transparent) {
    C.Brush().SetColor(Color());
    C.FillRect(ClientRect());
  }
  const std::string T = ShowAccelChar ? StripHotkey(Caption()) : Caption();
  const TSize S = C.TextExtent(T);
  int32_t X = 0, Y = 0;
  if (Alignment == taRightJustify) X = Width() - S.cx;
  // For centring, a Width of 65 and a text 41 wide give X = 12.
  if (Alignment == taCenter) X = (Width() - S.cx) / 2;
  if (Layout == tlCenter) Y = (Height() - S.cy) / 2;
  if (Layout == tlBottom) Y = Height() - S.cy;
  C.Brush().SetStyle(bsClear);
  // A disabled label draws the text twice: first in clBtnHighlight one pixel down and to the
  // right, then in clGrayText at the normal place on top of it.
  if (!Enabled()) {
    C.Font().SetColor(clBtnHighlight);
    C.TextRect(ClientRect(), X + 1, Y + 1, T);
    C.Font().SetColor(clGrayText);
  }
  C.TextRect(ClientRect(), X, Y, T);
}

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
}

void TButton::SetDefault(bool Value) {
  if (FDefault == Value) return;
  FDefault = Value;
  Invalidate();
}

void TButton::Click() {
  // The click comes with the release: the button looks up while its handler runs (which may
  // open a dialog or a menu for a while).
  if (FPressed || FTracking) {
    FPressed = false;
    FTracking = false;
    Invalidate();
  }
  // The form's modal result is set before TWinControl::Click, so it is already set when the click
  // handler runs.
  if (TCustomForm* F = ParentForm(); F && ModalResult != mrNone) F->SetModalResult(ModalResult);
  TWinControl::Click();
}

void TButton::WndProc(TMessage& Message) {
  // For CM_DIALOGKEY, Enter clicks the focused button, or the default button when the active
  // control is not a button. Escape clicks a button whose Cancel is set. Result = 1 marks the key
  // as used.
  if (Message.Msg == CM_DIALOGKEY) {
    const uint16_t Key = static_cast<uint16_t>(Message.WParam);
    bool Active = FDefault;
    if (TCustomForm* F = ParentForm())
      if (auto* Focused = dynamic_cast<TButton*>(F->ActiveControl())) Active = Focused == this;
    // CanFocus keeps a button that cannot take focus from answering.
    if (((Key == VK_RETURN && Active) || (Key == VK_ESCAPE && Cancel)) && CanFocus()) {
      Message.Result = 1;
      Click();
      return;
    }
    // A dialog key that this button does not take still does not go on to TWinControl::WndProc.
    return;
  }
  TWinControl::WndProc(Message);
}

void TButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    FTracking = true;
    FPressed = true;
    Invalidate();
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (FTracking) {
    // While the left button is held, the pressed look follows whether the pointer is inside the
    // client area.
    const bool Inside = ClientRect().Contains({X, Y});
    if (Inside != FPressed) {
      FPressed = Inside;
      Invalidate();
    }
  }
  TWinControl::MouseMove(Shift, X, Y);
}

void TButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    FTracking = false;
    FPressed = false;
    Invalidate();
  }
  TWinControl::MouseUp(Button, Shift, X, Y);
}

void TButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  // The base KeyUp runs first and may set Key to 0, and then Space does not click.
  TWinControl::KeyUp(Key, Shift);
  if (Key == VK_SPACE) Click();
}

void TButton::PaintWindow(HDC DC) {
  // The dark frame marks the default and the focused button.
  const bool Framed = FDefault || Focused();
  TThemedButton Look = Framed ? tbPushButtonDefaulted : tbPushButtonNormal;
  // The disabled look takes precedence over the pressed look.
  if (!Enabled())
    Look = Framed ? tbPushButtonDefaultedDisabled : tbPushButtonDisabled;
  else if (FPressed)
    Look = Framed ? tbPushButtonDefaultedPressed : tbPushButtonPressed;
  PaintOnCanvas(DC, *this, [this, Look](TCanvas& C) {
    const TRect R = ClientRect();
    ThemeServices()->DrawButton(C, R, Look);
    if (Focused()) ThemeServices()->DrawFocusRect(C, Rect(R.Left + 4, R.Top + 4, R.Right - 4, R.Bottom - 4));
    ThemeServices()->DrawCaption(C, R, Caption(), Enabled(), FPressed ? 1 : 0);
  });
}

// ---------------------------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 97, 17);
  SetTabStop(true);
  // With csClickEvents excluded, Click comes from SetState, once for each change of state.
  ControlStyle.Exclude(csClickEvents);
  SetParentColor(true);
}

// Setting the current state does nothing. Any other value, including one set from code, repaints
// the box and fires Click.
void TCheckBox::SetState(TCheckBoxState Value) {
  if (FState == Value) return;
  FState = Value;
  Invalidate();
  Click();
}

// The cycle is Unchecked, then Grayed (only when AllowGrayed is set), then Checked, then back to
// Unchecked.
void TCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked: SetState(AllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

void TCheckBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    FPressed = true;
    Invalidate();
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TCheckBox::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // Only a left press that began on this control toggles it, and releasing outside the client area
  // cancels the toggle.
  const bool Was = FPressed && Button == mbLeft;
  if (Button == mbLeft) {
    FPressed = false;
    Invalidate();
  }
  // Toggle runs Click, whose handler may destroy the control, so the base MouseUp runs only if
  // Self is still set.
  TComponentRef Self(this);
  if (Was && ClientRect().Contains({X, Y})) Toggle();
  if (Self) TWinControl::MouseUp(Button, Shift, X, Y);
}

void TCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyUp(Key, Shift);
  if (Key == VK_SPACE) Toggle();
}

void TCheckBox::PaintWindow(HDC DC) {
  const bool Checked = FState != cbUnchecked;
  TThemedButton Look = Checked ? tbCheckBoxCheckedNormal : tbCheckBoxUncheckedNormal;
  if (!Enabled())
    Look = Checked ? tbCheckBoxCheckedDisabled : tbCheckBoxUncheckedDisabled;
  else if (FPressed)
    Look = Checked ? tbCheckBoxCheckedPressed : tbCheckBoxUncheckedPressed;
  PaintOnCanvas(DC, *this, [this, Look](TCanvas& C) {
    C.FillRect(ClientRect());
    // The box is 13 px square and centred vertically. The caption starts 4 px to the right of the
    // box.
    const int32_t B = 13;
    const TRect Box = Bounds(0, (Height() - B) / 2, B, B);
    ThemeServices()->DrawCheckBox(C, Box, Look);
    const std::string T = StripHotkey(Caption());
    const TSize S = C.TextExtent(T);
    const TRect TR = Bounds(B + 4, (Height() - S.cy) / 2, S.cx, S.cy);
    ThemeServices()->DrawCaption(C, TR, Caption(), Enabled());
    // The focus rectangle surrounds the caption's measured extent, widened by 1 px on each side.
    if (Focused()) ThemeServices()->DrawFocusRect(C, Rect(TR.Left - 1, TR.Top, TR.Right + 1, TR.Bottom));
  });
}

// ---------------------------------------------------------------------------------------------
// TComboBox and its list

namespace {

// The pop-up form for a combo box's items. FHot is the highlighted row. Chosen and Dismissed are
// the fields that DropDown's RunPopup condition polls.
class TComboListWindow : public TCustomForm {
 public:
  explicit TComboListWindow(TComboBox* Combo) : TCustomForm(nullptr), FCombo(Combo) {
    FIsPopup = true;
    BorderStyle = bsNone;
    SetColor(clWindow);
    // The highlight starts on the combo's current item, or on no row when ItemIndex is -1.
    FHot = Combo->ItemIndex();
  }
  const char* ClassName() const override { return "TComboListWindow"; }
  int32_t Chosen = -1;
  bool Dismissed = false;

  int32_t RowAt(int32_t Y) const {
    // Rows begin under the 1 px frame. With ItemHeight 16, Y = 20 gives (20 - 1) / 16 = row 1. A
    // row past the last item gives -1.
    if (Y < 1) return -1;
    const int32_t R = (Y - 1) / FCombo->ItemHeight();
    return R < FCombo->Items().Count() ? R : -1;
  }
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override {
    TCustomForm::MouseMove(Shift, X, Y);
    const int32_t R = RowAt(Y);
    // The frame and any space below the last row leave the last highlighted row in place.
    if (R >= 0 && R != FHot) {
      FHot = R;
      Invalidate();
    }
  }
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    TCustomForm::MouseUp(Button, Shift, X, Y);
    // Only a left release inside the form and on a row counts as a choice.
    if (Button == mbLeft && ClientRect().Contains({X, Y}) && RowAt(Y) >= 0) Chosen = RowAt(Y);
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    (void)Shift;
    const int32_t N = FCombo->Items().Count();
    if (Key == VK_ESCAPE) Dismissed = true;
    if (Key == VK_RETURN && FHot >= 0) Chosen = FHot;
    // Down and Up are clamped to the list, so Down from -1 goes to row 0, and Up from -1 also
    // gives row 0.
    if (Key == VK_DOWN && N > 0) FHot = std::min(N - 1, FHot + 1);
    if (Key == VK_UP && N > 0) FHot = std::max(0, FHot - 1);
    Invalidate();
    // Every key is consumed here, so none goes past the list while it is open.
    Key = 0;
  }

 protected:
  void PaintWindow(HDC DC) override {
    PaintOnCanvas(DC, *FCombo, [this](TCanvas& C) {
      C.Brush().SetColor(clWindow);
      C.FillRect(ClientRect());
      const int32_t H = FCombo->ItemHeight();
      for (int32_t I = 0; I < FCombo->Items().Count(); ++I) {
        // The row positions 1 + I * H match those used by RowAt.
        const TRect R = Rect(1, 1 + I * H, Width() - 1, 1 + (I + 1) * H);
        if (I == FHot) {
          C.Brush().SetColor(clHighlight);
          C.FillRect(R);
        }
        C.Font().SetColor(I == FHot ? clHighlightText : clWindowText);
        C.Brush().SetStyle(bsClear);
        C.TextRect(R, R.Left + 2, R.Top + (H - C.TextHeight("Ag")) / 2, FCombo->Items()[I]);
        C.Brush().SetStyle(bsSolid);
      }
      C.Brush().SetColor(clWindowFrame);
      C.FrameRect(ClientRect());
    });
  }

 private:
  TComboBox* FCombo;
  int32_t FHot = -1;
};

}  // namespace

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  // Default size is 145x21. With csClickEvents excluded, Click comes only from SelectByUser.
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  SetColor(clWindow);
  ControlStyle.Exclude(csClickEvents);
}

void TComboBox::SetItemIndex(int32_t Value) {
  // An index out of range becomes -1, which clears the text. The text is set through
  // TControl::SetText so that this class's own SetText is not used.
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  if (FItemIndex == Value) return;
  FItemIndex = Value;
  TControl::SetText(Value >= 0 ? FItems[Value] : std::string());
  Invalidate();
}

const std::string& TComboBox::Text() const { return TControl::Text(); }

void TComboBox::SetText(const std::string& Value) {
  if (Style == csDropDownList) {
    // Only an item's text can be shown; any other text clears the selection.
    SetItemIndex(FItems.IndexOf(Value));
    return;
  }
  // In the other styles any text may be shown, and ItemIndex follows it as IndexOf gives it, with
  // no repaint or Click.
  FItemIndex = FItems.IndexOf(Value);
  TControl::SetText(Value);
}

// An index out of range is ignored. After Click, the method returns if the control was destroyed.
// It then calls OnSelect, or OnChange only when OnSelect is not set.
void TComboBox::SelectByUser(int32_t Index) {
  if (Index < 0 || Index >= FItems.Count()) return;
  TComponentRef Self(this);
  SetItemIndex(Index);
  Click();
  if (!Self) return;
  if (auto H = OnSelect)
    H(this);
  else if (auto C = OnChange)
    C(this);
}

void TComboBox::DropDown() {
  // No list opens while one is already open, or when there are no items. The item count is checked
  // before OnDropDown runs.
  if (FDropped || FItems.Count() == 0) return;
  TComponentRef Self(this);
  if (auto H = OnDropDown) H(this);
  if (!Self) return;
  TOwned<TComboListWindow> W(new TComboListWindow(this));
  W->SetUniqueName(Name() + "List");
  // DropDownCount is taken as at least 1 and at most the item count, and 2 px are added for the
  // frame. For example, DropDownCount 8, three items and ItemHeight 16 give a height of 3 * 16 + 2
  // = 50.
  const int32_t Rows = std::min(std::max(1, DropDownCount), FItems.Count());
  // The list opens directly under the combo, in screen coordinates, with the combo's width.
  const TPoint P = ClientToScreen({0, Height()});
  W->SetBounds(P.X, P.Y, Width(), Rows * FItemHeight + 2);
  W->Font().Assign(Font());
  FDropped = true;
  Invalidate();
  TComboListWindow* Win = W.get();
  // RunPopup returns once a row is chosen or the list is dismissed.
  Application->RunPopup(Win, [Win] { return Win->Chosen >= 0 || Win->Dismissed; });
  // Chosen is read before W.reset destroys the list window.
  const int32_t Chosen = Win->Chosen;
  W.reset();
  if (!Self) return;
  FDropped = false;
  Invalidate();
  if (auto H = OnCloseUp) H(this);
  // Choosing the item that is already selected fires no selection events.
  if (Self && Chosen >= 0 && Chosen != FItemIndex) SelectByUser(Chosen);
}

void TComboBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TComponentRef Self(this);
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Self && Button == mbLeft && Enabled()) {
    // Mouse capture is cleared so that no control keeps it while the pop-up runs.
    Application->SetCaptureControl(nullptr);
    DropDown();
  }
}

void TComboBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TComponentRef Self(this);
  TWinControl::KeyDown(Key, Shift);
  if (!Self || Key == 0) return;
  const int32_t N = FItems.Count();
  if (N == 0) return;
  // VK_F1 + 3 is F4. F4 or Alt+Down opens the list.
  if (Key == VK_F1 + 3 || (Key == VK_DOWN && Shift.Contains(ssAlt))) {
    Key = 0;
    DropDown();
  } else if (Key == VK_DOWN) {
    Key = 0;
    // At either end the index stays the same, but SelectByUser still fires Click and OnSelect or
    // OnChange.
    SelectByUser(std::min(N - 1, FItemIndex + 1));
  } else if (Key == VK_UP) {
    Key = 0;
    SelectByUser(std::max(0, FItemIndex - 1));
  } else if (Style == csDropDownList && ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) &&
             !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt)) {
    // The next item whose text starts with the letter.
    for (int32_t Step = 1; Step <= N; ++Step) {
      // The search wraps and starts after the current item. With N = 4 and index 2 it checks 3, 0,
      // 1, then 2. From -1 it starts at 0.
      const int32_t I = (FItemIndex + Step + N) % N;
      if (!FItems[I].empty() && std::toupper(static_cast<unsigned char>(FItems[I][0])) == Key) {
        Key = 0;
        // The key is consumed even when the only match is the item already selected.
        if (I != FItemIndex) SelectByUser(I);
        break;
      }
    }
  }
}

void TComboBox::PaintWindow(HDC DC) {
  // A focused drop-down list shows its text highlighted.
  const bool Focus = Focused() && Style == csDropDownList;
  TThemedComboBox Look = Focus ? tcComboBoxFocused : tcComboBoxNormal;
  if (!Enabled())
    Look = tcComboBoxDisabled;
  else if (FDropped)
    Look = Focus ? tcComboBoxDroppedFocused : tcComboBoxDropped;
  PaintOnCanvas(DC, *this, [this, Focus, Look](TCanvas& C) {
    const TRect R = ClientRect();
    ThemeServices()->DrawComboBox(C, R, Look);
    C.Font().SetColor(!Enabled() ? clGrayText : (Focus ? clHighlightText : clWindowText));
    C.Brush().SetStyle(bsClear);
    // The text is clipped 20 px short of the right edge and centred vertically.
    C.TextRect(Rect(R.Left + 4, R.Top + 2, R.Right - 20, R.Bottom - 2), R.Left + 4,
               (R.Height() - C.TextHeight("Ag")) / 2, Text());
  });
}

// ---------------------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
  SetCursor(crIBeam);
}

// Every text change, whether typed or set from code, repaints the edit and calls OnChange.
void TEdit::TextChanged() {
  Invalidate();
  if (auto H = OnChange) H(this);
}

void TEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  TComponentRef Self(this);
  TWinControl::KeyDown(Key, Shift);
  if (!Self || ReadOnly) return;
  // Backspace removes the last byte of the text. Editing always happens at the end of the text,
  // since no caret position is kept.
  if (Key == VK_BACK && !Text().empty()) {
    std::string T = Text();
    T.pop_back();
    SetText(T);
    Key = 0;
  }
}

void TEdit::KeyPress(char& Key) {
  TComponentRef Self(this);
  TWinControl::KeyPress(Key);
  if (!Self || ReadOnly) return;
  // Bytes below 32 and 127 are ignored. Every other byte, including cp1252 bytes of 128 and above,
  // is appended to the end.
  if (static_cast<unsigned char>(Key) >= 32 && Key != 127) SetText(Text() + Key);
}

void TEdit::PaintWindow(HDC DC) {
  PaintOnCanvas(DC, *this, [this](TCanvas& C) {
    const TRect R = ClientRect();
    C.Brush().SetColor(Enabled() ? Color() : clBtnFace);
    C.FillRect(R);
    ThemeServices()->DrawEdge(C, R, true);
    const int32_t Y = (R.Height() - C.TextHeight("Ag")) / 2;
    C.Brush().SetStyle(bsClear);
    const TRect Inner = Rect(3, 2, R.Right - 3, R.Bottom - 2);
    // Long texts show their end, where typing happens.
    const int32_t TW = C.TextWidth(Text());
    // A short text starts at 4. A longer text is shifted left so that its end shows. For example,
    // Inner.Right 118 and TW 200 give X = min(4, 117 - 200) = -83.
    const int32_t X = std::min(4, Inner.Right - 1 - TW);
    C.TextRect(Inner, X, Y, Text());
    if (Focused()) {
      C.Pen().SetColor(clWindowText);
      // The caret is drawn as a vertical line just after the end of the text.
      C.MoveTo(X + TW, Y);
      C.LineTo(X + TW, Y + C.TextHeight("Ag"));
    }
  });
}

// ---------------------------------------------------------------------------------------------
// TListBox

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
  FItems.OnChange = [this](TObject*) {
    // When the items change, an index past the new end becomes -1, and the top row is clamped
    // again.
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    SetTopIndex(FTopIndex);
    Invalidate();
  };
}

void TListBox::SetItemIndex(int32_t Value) {
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  if (FItemIndex == Value) return;
  FItemIndex = Value;
  // The visible rows are the client height minus the 2 px edge above and below, divided by
  // ItemHeight. With ClientHeight 97 and ItemHeight 13 that is 7 rows. The list scrolls only as
  // far as needed: selecting item 9 from top 0 sets the top to 3.
  const int32_t Rows = std::max(1, (ClientHeight() - 4) / ItemHeight);
  if (Value >= 0 && Value < FTopIndex) SetTopIndex(Value);
  if (Value >= FTopIndex + Rows) SetTopIndex(Value - Rows + 1);
  Invalidate();
}

void TListBox::SetTopIndex(int32_t Value) {
  const int32_t Rows = std::max(1, (ClientHeight() - 4) / ItemHeight);
  // The top row is limited so the last page is full. With 20 items and 7 rows, the top is at most
  // 13.
  Value = std::clamp(Value, 0, std::max(0, FItems.Count() - Rows));
  if (FTopIndex == Value) return;
  FTopIndex = Value;
  Invalidate();
}

int32_t TListBox::ItemAtPos(TPoint P) const {
  // Points on the top edge, or left or right of the control, hit no item.
  if (P.Y < 2 || P.X < 0 || P.X >= Width()) return -1;
  const int32_t I = FTopIndex + (P.Y - 2) / ItemHeight;
  return I < FItems.Count() ? I : -1;
}

void TListBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    const int32_t I = ItemAtPos({X, Y});
    if (I >= 0) SetItemIndex(I);
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

bool TListBox::MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  if (TWinControl::MouseWheel(Shift, WheelDelta, MousePos)) return true;
  // If no handler takes the wheel event, each event scrolls 3 rows in the wheel's direction,
  // whatever the size of the delta.
  SetTopIndex(FTopIndex + (WheelDelta > 0 ? -3 : 3));
  return true;
}

void TListBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TComponentRef Self(this);
  TWinControl::KeyDown(Key, Shift);
  if (!Self) return;
  if (Key == VK_DOWN) {
    // Down from -1 selects 0. With no items, min gives -1. Click fires even when the index did not
    // change.
    SetItemIndex(std::min(FItems.Count() - 1, FItemIndex + 1));
    Key = 0;
    Click();
  } else if (Key == VK_UP) {
    SetItemIndex(std::max(0, FItemIndex - 1));
    Key = 0;
    Click();
  }
}

void TListBox::PaintWindow(HDC DC) {
  PaintOnCanvas(DC, *this, [this](TCanvas& C) {
    const TRect R = ClientRect();
    C.FillRect(R);
    ThemeServices()->DrawEdge(C, R, true);
    // Clipping to the area inside the edge keeps a partly visible last row from drawing over the
    // border.
    C.IntersectClip(Rect(2, 2, R.Right - 2, R.Bottom - 2));
    for (int32_t I = FTopIndex; I < FItems.Count(); ++I) {
      const int32_t Y = 2 + (I - FTopIndex) * ItemHeight;
      if (Y >= R.Bottom) break;
      const TRect Row = Rect(2, Y, R.Right - 2, Y + ItemHeight);
      if (I == FItemIndex) {
        C.Brush().SetColor(clHighlight);
        C.FillRect(Row);
      }
      C.Font().SetColor(I == FItemIndex ? clHighlightText : clWindowText);
      C.Brush().SetStyle(bsClear);
      C.TextOut(Row.Left + 3, Y + (ItemHeight - C.TextHeight("Ag")) / 2, FItems[I]);
      C.Brush().SetStyle(bsSolid);
    }
    C.RestoreClip();
  });
}

}  // namespace varnix
