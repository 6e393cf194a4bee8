/*
 * Parses, formats and matches keyboard short-cuts and '&' hotkeys, keeps the menu item tree, and
 * shows a popup menu as a borderless form that runs its own input loop. A TMenu owns a root
 * TMenuItem, and only that root links back to the menu, so GetParentMenu climbs to it. IsShortCut
 * turns a key into a short-cut and searches the tree depth-first. Popup builds a TMenuWindow from
 * the visible top-level items and places it inside the monitor's work area. It then runs the
 * window until a row is chosen or the menu is dismissed, and queues the chosen item's Click after
 * the window is gone.
 */
#include "platform/vcl/Menus.h"

#include <algorithm>
#include <cctype>

#include "platform/vcl/Automation.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Themes.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// Short-cuts

TShortCut ShortCut(uint16_t Key, TShiftState Shift) {
  // A key code with any bit set above the low byte has no short-cut form, so it gives scNone
  // whatever the shift state.
  if ((Key & 0xFF00) != 0) return scNone;
  TShortCut R = Key;
  if (Shift.Contains(ssShift)) R |= scShift;
  if (Shift.Contains(ssCtrl)) R |= scCtrl;
  if (Shift.Contains(ssAlt)) R |= scAlt;
  return R;
}

// The inverse of ShortCut: the low byte is the key and each flag bit present becomes one shift
// state.
void ShortCutToKey(TShortCut Value, uint16_t& Key, TShiftState& Shift) {
  Key = Value & 0xFF;
  Shift = {};
  if (Value & scShift) Shift.Include(ssShift);
  if (Value & scCtrl) Shift.Include(ssCtrl);
  if (Value & scAlt) Shift.Include(ssAlt);
}

namespace {
// Only digits, upper-case letters, F1 to F12 and the listed keys have names; every other code
// gives an empty string, which ShortCutToText and TextToShortCut treat as no short-cut.
std::string KeyName(uint16_t Key) {
  if ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z')) return std::string(1, static_cast<char>(Key));
  if (Key >= VK_F1 && Key <= VK_F12) return "F" + std::to_string(Key - VK_F1 + 1);
  switch (Key) {
    case VK_BACK: return "BkSp";
    case VK_TAB: return "Tab";
    case VK_RETURN: return "Enter";
    case VK_ESCAPE: return "Esc";
    case VK_SPACE: return "Space";
    case VK_PRIOR: return "PgUp";
    case VK_NEXT: return "PgDn";
    case VK_END: return "End";
    case VK_HOME: return "Home";
    case VK_LEFT: return "Left";
    case VK_UP: return "Up";
    case VK_RIGHT: return "Right";
    case VK_DOWN: return "Down";
    case VK_INSERT: return "Ins";
    case VK_DELETE: return "Del";
    case VK_OEM_PLUS: return "+";
    case VK_OEM_MINUS: return "-";
    case VK_ADD: return "Num +";
    case VK_SUBTRACT: return "Num -";
    default: return "";
  }
}
}  // namespace

// Modifiers are always written in the order Shift, Ctrl, Alt, which is also the order
// TextToShortCut accepts most readily, so the two round-trip.
std::string ShortCutToText(TShortCut Value) {
  const std::string Name = KeyName(Value & 0xFF);
  if (Name.empty()) return "";
  std::string R;
  if (Value & scShift) R += "Shift+";
  if (Value & scCtrl) R += "Ctrl+";
  if (Value & scAlt) R += "Alt+";
  return R + Name;
}

TShortCut TextToShortCut(const std::string& Text) {
  std::string Rest = Text;
  TShortCut Flags = 0;
  // Strips leading modifier prefixes in any order and any letter case. Example: "ctrl+Shift+F5"
  // sets scCtrl, then scShift, and leaves "F5".
  for (;;) {
    auto Take = [&](const char* P, TShortCut F) {
      const size_t N = std::char_traits<char>::length(P);
      // The strict '>' keeps a prefix from being taken when nothing follows it, so "Ctrl+" alone
      // stays unparsed and ends as scNone.
      if (Rest.size() > N && std::equal(P, P + N, Rest.begin(), [](char A, char B) {
            return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
          })) {
        Flags |= F;
        Rest = Rest.substr(N);
        return true;
      }
      return false;
    };
    if (!(Take("Shift+", scShift) || Take("Ctrl+", scCtrl) || Take("Alt+", scAlt))) break;
  }
  // The key part is matched by trying every code against KeyName, so it is case-sensitive:
  // "Ctrl+S" parses but "Ctrl+s" gives scNone.
  for (uint16_t K = 1; K < 256; ++K)
    if (KeyName(K) == Rest) return static_cast<TShortCut>(K | Flags);
  return scNone;
}

// Removes hotkey markers: a single '&' is dropped and "&&" becomes a literal '&'. Example: "&Save
// && Exit" gives "Save & Exit"; a trailing lone '&' vanishes.
std::string StripHotkey(const std::string& Text) {
  std::string R;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '&') {
      if (I + 1 < Text.size() && Text[I + 1] == '&') {
        R += '&';
        ++I;
      }
      continue;
    }
    R += Text[I];
  }
  return R;
}

// Returns the upper-cased character after the first single '&', skipping escaped "&&" pairs. It
// returns 0 when there is none. Example: "Fish && &Chips" gives 'C'.
char GetHotkey(const std::string& Text) {
  for (size_t I = 0; I + 1 < Text.size(); ++I)
    if (Text[I] == '&') {
      if (Text[I + 1] == '&') {
        ++I;
        continue;
      }
      return static_cast<char>(std::toupper(static_cast<unsigned char>(Text[I + 1])));
    }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// Each child's parent link is cleared before the child is freed, so the child's own destructor
// does not call Remove on this item while FItems is being emptied.
TMenuItem::~TMenuItem() {
  while (!FItems.empty()) {
    TMenuItem* C = FItems.back();
    FItems.pop_back();
    C->FParent = nullptr;
    Free(C);
  }
  // Detaches from the parent last, after all descendants are gone.
  if (FParent) FParent->Remove(this);
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

// Null and self are ignored. An item that already has a parent is detached first, which also
// covers moving within this same list. The index is then clamped into [0, Count()], so -1 inserts
// at the front and a huge index appends.
void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (!Item || Item == this) return;
  if (Item->FParent) Item->FParent->Remove(Item);
  Index = std::clamp<int32_t>(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It == FItems.end()) return;
  FItems.erase(It);
  Item->FParent = nullptr;
}

// Out-of-range indexes are ignored. The item is only detached, not freed, so the caller then owns
// it.
void TMenuItem::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Remove(FItems[static_cast<size_t>(Index)]);
}

int32_t TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : static_cast<int32_t>(It - FItems.begin());
}

// Unlike Delete, this frees every child, emptying from the back with the parent link cleared
// first, as the destructor does.
void TMenuItem::Clear() {
  while (!FItems.empty()) {
    TMenuItem* C = FItems.back();
    FItems.pop_back();
    C->FParent = nullptr;
    Free(C);
  }
}

// Climbs to the root of the tree. Only the root item a TMenu creates has FMenu set, so a detached
// subtree reports the FMenu of its own top item.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* I = this;
  while (I->FParent) I = I->FParent;
  return I->FMenu;
}

// Depth-first in list order, so the first match wins. A hidden or disabled item is skipped
// together with all its descendants. scNone never matches, and a separator never matches itself
// but its children are still searched.
TMenuItem* TMenuItem::FindShortCut(TShortCut Value) {
  for (TMenuItem* I : FItems) {
    if (!I->FVisible || !I->FEnabled) continue;
    if (I->FShortCut == Value && Value != scNone && !I->IsLine()) return I;
    if (TMenuItem* Sub = I->FindShortCut(Value)) return Sub;
  }
  return nullptr;
}

void TMenuItem::Click() {
  if (!FEnabled) return;
  // The handler is copied first, so the call keeps a valid target even if the handler reassigns
  // OnClick.
  if (auto H = OnClick) H(this);
}

// ---------------------------------------------------------------------------------------------
// TMenu

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) { FItems->FMenu = this; }

TMenu::~TMenu() = default;

// The free notification lets Notification clear FImages when the image list is destroyed first.
void TMenu::SetImages(TCustomImageList* Value) {
  FImages = Value;
  if (Value) Value->FreeNotification(this);
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;
  // The root item is owned by the menu as a component, so it can be destroyed ahead of the menu;
  // IsShortCut then returns false instead of using a dangling root.
  if (Operation == opRemove && AComponent == FItems) FItems = nullptr;
}

// On a match the item's Click runs at once and true tells the caller the key was consumed.
bool TMenu::IsShortCut(TWMKey& Message) {
  if (!FItems) return false;
  const TShortCut S = ShortCut(Message.CharCode, Message.Shift);
  if (S == scNone) return false;
  TMenuItem* Item = FItems->FindShortCut(S);
  if (!Item) return false;
  Item->Click();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The menu window

namespace {

// Row heights shared by the sizing in the constructor, the hit test in ItemAt and the layout in
// PaintWindow; all three must agree.
constexpr int32_t ItemHeight = 22;
constexpr int32_t SeparatorHeight = 7;

class TMenuWindow : public TCustomForm {
 public:
  // Lists only visible top-level items, so submenus are not opened here.
  TMenuWindow(TPopupMenu* Menu) : TCustomForm(nullptr), FMenu(Menu) {
    FIsPopup = true;
    BorderStyle = bsNone;
    SetColor(clMenu);
    for (int32_t I = 0; I < Menu->Items()->Count(); ++I)
      if (Menu->Items()->Items(I)->Visible()) FEntries.push_back(Menu->Items()->Items(I));
    TCanvas& C = PaintBuffer().Canvas();
    C.Font().Assign(Font());
    // The width starts at a minimum of 60 and grows to the widest row: a 28 px left margin, the
    // caption, 24 px, plus the short-cut text and 16 px when there is one. Example: caption 50 px
    // and short-cut 40 px give 28+50+24+40+16 = 158. The height is 4 px of border plus the rows.
    int32_t W = 60, H = 4;
    for (TMenuItem* I : FEntries) {
      if (I->IsLine()) {
        H += SeparatorHeight;
        continue;
      }
      int32_t TW = 28 + C.TextWidth(StripHotkey(I->Caption())) + 24;
      if (I->ShortCut() != scNone) TW += C.TextWidth(ShortCutToText(I->ShortCut())) + 16;
      W = std::max(W, TW);
      H += ItemHeight;
    }
    // Only the size counts here; Popup moves the window to its final place.
    SetBounds(0, 0, W, H);
  }
  const char* ClassName() const override { return "TMenuWindow"; }

  // Either flag being set ends the loop that Popup runs.
  TMenuItem* Chosen = nullptr;
  bool Dismissed = false;

  // Rows start at y = 2, as in PaintWindow. Example: a separator then an item put the separator at
  // 2 to 8 and the item at 9 to 30, so Y = 10 gives index 1. Points above or below all rows give
  // -1.
  int32_t ItemAt(int32_t Y) const {
    int32_t Top = 2;
    for (size_t I = 0; I < FEntries.size(); ++I) {
      const int32_t H = FEntries[I]->IsLine() ? SeparatorHeight : ItemHeight;
      if (Y >= Top && Y < Top + H) return static_cast<int32_t>(I);
      Top += H;
    }
    return -1;
  }
  // Out-of-range indexes such as the -1 from ItemAt are ignored, as are separators and disabled
  // rows, so a click there leaves the menu open.
  void Choose(int32_t Index) {
    if (Index < 0 || Index >= static_cast<int32_t>(FEntries.size())) return;
    TMenuItem* I = FEntries[static_cast<size_t>(Index)];
    if (I->IsLine() || !I->Enabled()) return;
    Chosen = I;
  }
  // Sets the result without the checks Choose makes; TPopupMenu::ChooseItem checks that the item
  // belongs to the menu.
  void ChooseItem(TMenuItem* Item) { Chosen = Item; }

  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override {
    TCustomForm::MouseMove(Shift, X, Y);
    // Outside the client area no row is hot. The window is repainted only when the hot row
    // changes.
    const int32_t I = ClientRect().Contains({X, Y}) ? ItemAt(Y) : -1;
    if (I != FHot) {
      FHot = I;
      Invalidate();
    }
  }
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    TCustomForm::MouseUp(Button, Shift, X, Y);
    // A release over a row chooses it; one outside the window is ignored here.
    if (ClientRect().Contains({X, Y})) Choose(ItemAt(Y));
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    (void)Shift;
    const int32_t N = static_cast<int32_t>(FEntries.size());
    auto Selectable = [&](int32_t I) { return !FEntries[static_cast<size_t>(I)]->IsLine() && FEntries[static_cast<size_t>(I)]->Enabled(); };
    if (Key == VK_ESCAPE) {
      Dismissed = true;
    } else if (Key == VK_RETURN) {
      Choose(FHot);
    } else if ((Key == VK_DOWN || Key == VK_UP) && N > 0) {
      int32_t I = FHot;
      for (int32_t Step = 0; Step < N; ++Step) {
        I = Key == VK_DOWN ? (I + 1 + N) % N : (I - 1 + N) % N;
        if (Selectable(I)) break;
      }
      FHot = I;
      Invalidate();
    } else {
      // Any other key chooses the first selectable row whose upper-cased hotkey equals the key
      // code taken as a character.
      for (int32_t I = 0; I < N; ++I)
        if (Selectable(I) && GetHotkey(FEntries[static_cast<size_t>(I)]->Caption()) == static_cast<char>(Key)) {
          Choose(I);
          break;
        }
    }
    // Every key is consumed so it does not reach other handlers while the menu is up.
    Key = 0;
  }

 protected:
  void PaintWindow(HDC DC) override {
    PaintOnCanvas(DC, *this, [this](TCanvas& C) {
      ThemeServices()->DrawMenuBackground(C, ClientRect());
      int32_t Top = 2;
      for (size_t I = 0; I < FEntries.size(); ++I) {
        TMenuItem* Item = FEntries[I];
        if (Item->IsLine()) {
          ThemeServices()->DrawMenuSeparator(C, Rect(2, Top, Width() - 2, Top + SeparatorHeight));
          Top += SeparatorHeight;
          continue;
        }
        const TRect R = Rect(2, Top, Width() - 2, Top + ItemHeight);
        // A disabled row takes the disabled look even when it is hot; checked rows use the checked
        // variant of each look.
        TThemedMenu Look = Item->Checked() ? tmPopupItemChecked : tmPopupItemNormal;
        if (!Item->Enabled())
          Look = Item->Checked() ? tmPopupItemCheckedDisabled : tmPopupItemDisabled;
        else if (static_cast<int32_t>(I) == FHot)
          Look = Item->Checked() ? tmPopupItemCheckedHot : tmPopupItemHot;
        ThemeServices()->DrawMenuItem(C, R, Look, Item->Caption(), ShortCutToText(Item->ShortCut()));
        // The image sits 3 px in from the row and is centred vertically. Example: a 16 px list
        // gives an offset of (22 - 16) / 2 = 3.
        if (FMenu->Images() && Item->ImageIndex() >= 0)
          FMenu->Images()->Draw(C, R.Left + 3, R.Top + (ItemHeight - FMenu->Images()->Height()) / 2, Item->ImageIndex(),
                                Item->Enabled());
        Top += ItemHeight;
      }
    });
  }

 private:
  TPopupMenu* FMenu;
  std::vector<TMenuItem*> FEntries;
  int32_t FHot = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPopupMenu

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}

// A free notification is requested so Notification can clear the pointer if the component is
// destroyed first.
void TPopupMenu::SetPopupComponent(TComponent* Value) {
  FPopupComponent = Value;
  if (Value) Value->FreeNotification(this);
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TMenu::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupComponent) FPopupComponent = nullptr;
}

// Works only while Popup's window is open and only for an item whose menu is this one; it returns
// false otherwise. Setting Chosen ends the window's loop.
bool TPopupMenu::ChooseItem(TMenuItem* Item) {
  auto* W = dynamic_cast<TMenuWindow*>(FWindow);
  if (!W || !Item || Item->GetParentMenu() != this) return false;
  W->ChooseItem(Item);
  return true;
}

void TPopupMenu::Popup(int32_t X, int32_t Y) {
  // FWindow is set while the loop runs, so a second Popup during it does nothing.
  if (FWindow || !Items()) return;
  TComponentRef Self(this);
  // OnPopup may destroy the menu, so Self is checked before anything else touches this object.
  if (auto H = OnPopup) H(this);
  if (!Self) return;
  TOwned<TMenuWindow> W(new TMenuWindow(this));
  W->SetName("MenuWindow");
  int32_t Left = X;
  // paRight puts the menu's right edge at X and paCenter centres it on X.
  if (Alignment == paRight) Left = X - W->Width();
  if (Alignment == paCenter) Left = X - W->Width() / 2;
  const TRect M = Screen->MonitorFromPoint({X, Y})->WorkareaRect;
  // Keeps the menu inside the work area of the monitor under the point. The max makes a menu wider
  // than the work area start at its left edge. Example: work area 0..1920, width 200, X = 1850
  // gives Left = 1720.
  Left = std::clamp(Left, M.Left, std::max(M.Left, M.Right - W->Width()));
  int32_t Top = Y;
  // A menu that would run past the bottom opens upward from Y, but never above the work area.
  // Example: Y = 1000, height 100, bottom 1040 gives Top = 900.
  if (Top + W->Height() > M.Bottom) Top = std::max(M.Top, Y - W->Height());
  W->SetBounds(Left, Top, W->Width(), W->Height());
  W->ModalOwner = Screen->ActiveForm();
  FWindow = W.get();
  TMenuWindow* Win = W.get();
  // Runs input for the window until Choose, ChooseItem or Escape sets one of the flags.
  Application->RunPopup(Win, [Win] { return Win->Chosen != nullptr || Win->Dismissed; });
  // The result is read before the Self check because the window is freed only after it.
  TMenuItem* Chosen = Win->Chosen;
  if (!Self) return;
  FWindow = nullptr;
  W.reset();
  // ItemRef lets the queued call skip the click when the item has been destroyed in the meantime.
  if (Chosen) {
    // Like a posted command: the click runs from the loop once the caller has finished.
    TComponentRef ItemRef(Chosen);
    Application->Automation().QueueCall([Chosen, ItemRef] {
      if (ItemRef) Chosen->Click();
    });
    // Run it now when no loop is going to take it (a popup opened outside any event loop).
    if (!Application->ModalForm()) Application->ProcessMessages();
  }
}

}  // namespace varnix
