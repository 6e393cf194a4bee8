// The editor's tool-bar button: a windowless button that shows an image of a TAdvImageList or a
// caption, latches down in exclusive groups, lights up while the pointer is over it, and can open
// a drop-down menu.
//
// Groups: buttons with the same non-zero GroupIndex under the same parent act as radio buttons;
// a group whose buttons have AllowAllUp may have none down, otherwise its last down button stays
// down. GroupIndex 0 is a plain push button that is never down.
//
// Menus: a button with a Menu opens it at its bottom edge. With an OnClick as well, a left click
// fires OnClick and holding the left button for 350 ms opens the menu instead (a small triangle
// in the corner says so); a right press opens it at once. Without an OnClick any press opens it.
//
// Timers: two timers are shared by every button of the module: the rollover timer (100 ms), whose
// handler is the hot button's check that the pointer is still over it, and the menu timer
// (350 ms), whose handler is set while a press waits for its menu. InitializeAdvButtons creates
// them and FinalizeAdvButtons frees them (the bundle's module start-up and shut-down call these).
// Without them buttons work, but a hot button stays lit until another lights up and a held press
// never opens its menu.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "ui/AdvCtrls.h"

namespace varnix {

enum TAdvSpeedButtonState { bsNormal, bsDown, bsExclusive, bsDisabled };
enum TAdvSpeedButtonMenuState { msNoMenu, msAwaitingMenu, msShowingMenu };

// A new button is 24 × 24 pixels. Group changes reach the other buttons as CM_BUTTONPRESSED
// broadcast to the parent's controls, WParam the group index and LParam the sending button (a
// TControl*).
class TAdvSpeedButton : public TAdvHelpControl {
 public:
  explicit TAdvSpeedButton(TComponent* AOwner);
  ~TAdvSpeedButton() override;
  const char* ClassName() const override { return "TAdvSpeedButton"; }

  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool Value);
  bool Down() const { return FDown; }
  // Group 0 ignores True except while loading; the down button of a group without AllowAllUp
  // ignores False. Going down releases the other down button of the group.
  void SetDown(bool Value);
  int32_t GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int32_t Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  TAdvImageList* Images() const { return FImages; }
  // The button follows the list's changes; it becomes null when the list is freed.
  void SetImages(TAdvImageList* Value);
  TPopupMenu* Menu() const { return FMenu; }
  // Becomes null when the menu is freed.
  void SetMenu(TPopupMenu* Value);

  // A press that counts (left, or any button when there is a Menu) went down and is not released.
  bool Pressed() const { return FPressed; }
  // The pointer is over the button (the hot look).
  bool Rollover() const { return FRollover; }
  TAdvSpeedButtonMenuState MenuState() const { return FMenuState; }
  TAdvSpeedButtonState State() const { return FState; }
  void SetState(TAdvSpeedButtonState Value);

  void Loaded() override;
  void Click() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void WndProc(TMessage& Message) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Paint() override;
  void EnabledChanged() override;

 private:
  bool IsLoading() const;
  // Tells the other buttons of the group (see the class comment).
  void UpdateExclusive();
  // The look of a button that is not pressed: disabled, latched down or up.
  TAdvSpeedButtonState RestingState() const;
  void RepaintNow();
  void SetRollover(bool Value);
  // The rollover timer's check: drops the hot look once the pointer has left.
  void CheckRollover();
  bool PointerOver() const;
  // Makes Button's check the rollover timer's handler (null: none), running the previous one
  // once first.
  static void RegisterRollover(TAdvSpeedButton* Button);
  void ArmMenuTimer();
  void DisarmMenuTimer();
  void MenuTimerFired();
  void ShowMenu();
  // Whether a sibling button touches this one on the left or right with the same top and height.
  void JoinedSides(bool& AtLeft, bool& AtRight) const;

  bool FAllowAllUp = false;
  bool FDown = false;
  int32_t FGroupIndex = 0;
  int32_t FImageIndex = -1;
  TAdvImageList* FImages = nullptr;
  TPopupMenu* FMenu = nullptr;
  bool FPressed = false;
  bool FRollover = false;
  TAdvSpeedButtonMenuState FMenuState = msNoMenu;
  TAdvSpeedButtonState FState = bsNormal;
  std::unique_ptr<TChangeLink> FImageChangeLink;
};

// Creates the two shared timers (nothing when they exist). REQUIRES: the UI thread.
void InitializeAdvButtons();
// Frees them; buttons that still exist lose their pending check and menu wait.
void FinalizeAdvButtons();
// The shared timers, null outside InitializeAdvButtons … FinalizeAdvButtons. Tests fire them
// directly instead of waiting.
TTimer* AdvRolloverTimer();
TTimer* AdvMenuTimer();

}  // namespace varnix
