// The in-house controls the editor window is built from, on top of the UI library: the scrolling
// base of the selection display, the windowless base that answers help requests, the image list
// that draws in three states, the status bar that hosts a progress bar in one of its panels, and
// thin variants of label, bevel, panel, check box and combo box. The tool-bar button lives in
// AdvButtons.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"

namespace varnix {

// A scrolling windowed control that paints itself through the virtual Paint on its own canvas.
// During a paint pass Canvas() is bound to the pass's device context (client coordinates); the
// binding ends when Paint returns or raises. Unlike other windowed controls it does not repaint
// everything when resized: CreateParams drops the full-redraw class styles, and a descendant adds
// them back when its picture depends on its size.
class TAdvScrollControl : public TScrollingWinControl {
 public:
  explicit TAdvScrollControl(TComponent* AOwner);
  const char* ClassName() const override { return "TAdvScrollControl"; }
  TCanvas& Canvas() { return FCanvas; }

 protected:
  void CreateParams(TCreateParams& Params) override;
  void PaintWindow(HDC DC) override;
  // Draws the client area on Canvas(); the base draws nothing.
  virtual void Paint() {}

 private:
  TControlCanvas FCanvas;
};

// A help request sent to a control with Perform: LParam points to a TAdvHelpInfo that the control
// fills in; Result is 1 when the control has a help topic. Windowless controls have no window of
// their own to be asked through, so the code that handles help sends this to the control under
// the pointer.
inline constexpr uint32_t CM_ADVHELP = CM_BASE + 0x100;

struct TAdvHelpInfo {
  int32_t HelpContext = 0;
  std::string HelpKeyword;
};

// A windowless control that answers help requests with its own topic (HelpContext or
// HelpKeyword; a control with neither answers 0 and leaves the request to others).
class TAdvHelpControl : public TGraphicControl {
 public:
  explicit TAdvHelpControl(TComponent* AOwner) : TGraphicControl(AOwner) {}
  const char* ClassName() const override { return "TAdvHelpControl"; }
  int32_t HelpContext = 0;
  std::string HelpKeyword;
  void WndProc(TMessage& Message) override;
};

enum TAdvImageState { bisNormal, bisActive, bisDisabled };

// An image list that draws in the three looks of a tool-bar button. The UI library has no
// separate hot rendering, so bisActive draws like bisNormal; bisDisabled uses the list's greyed,
// faded rendering.
class TAdvImageList : public TImageList {
 public:
  explicit TAdvImageList(TComponent* AOwner) : TImageList(AOwner) {}
  TAdvImageList(TComponent* AOwner, int32_t AWidth, int32_t AHeight) : TImageList(AOwner, AWidth, AHeight) {}
  const char* ClassName() const override { return "TAdvImageList"; }

  // Creates a list of AWidth × AHeight images owned by AOwner and adds the bitmap resource
  // ResName (ResName.png in the resource directory; Instance names the module that holds it and
  // is not needed there) as a strip of images in which MaskColor is transparent. Raises
  // EResNotFound when the resource does not exist and EInvalidGraphic when it cannot be read;
  // no list is left behind then.
  static TAdvImageList* CreateRes(TComponent* AOwner, int32_t AWidth, int32_t AHeight, int32_t Instance,
                                  const std::string& ResName, TColor MaskColor);

  using TImageList::Draw;
  // Draws image Index with its top-left corner at (X, Y) in the look of State; an index outside
  // the list draws nothing.
  void Draw(TCanvas& Canvas, int32_t X, int32_t Y, int32_t Index, TAdvImageState State) const;
};

// A status bar that can host a progress bar in one of its panels.
//
// ProgressPanel is the index of that panel, -1 for none. While it is set, ProgressBar() is a
// progress bar owned by and lying on the status bar, kept over the panel's rectangle (its top 2
// pixels lower and its bottom 1 pixel lower). The bar is placed once the status bar's window
// exists, and again whenever the panels change, the bar is resized or shown; when the panel has
// gone by then, ProgressPanel returns to -1 and the bar is freed. The library paints windowed
// children after their parent's own drawing, so the panels never draw over the bar.
class TAdvStatusBar : public TStatusBar {
 public:
  explicit TAdvStatusBar(TComponent* AOwner) : TStatusBar(AOwner) {}
  const char* ClassName() const override { return "TAdvStatusBar"; }

  TProgressBar* ProgressBar() const { return FProgressBar; }
  int32_t ProgressPanel() const { return FProgressPanel; }
  // Frees any progress bar, stores Index and, unless it is -1, creates a new bar and places it.
  void SetProgressPanel(int32_t Index);

  void PanelsChanged(bool Layout) override;
  void WndProc(TMessage& Message) override;

 protected:
  void CreateWnd() override;
  // Also repaints the strips at the old and the new right end, where the size grip is drawn.
  void Resize() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void UpdateProgressBar();
  void FreeProgressBar();

  TProgressBar* FProgressBar = nullptr;
  int32_t FProgressPanel = -1;
  int32_t FLastWidth = -1;  // the client width the last Resize saw, -1 before the first
};

// Thin variants used by the editor's layout; they behave as their UI-library bases.
class TAdvLabel : public TLabel {
 public:
  explicit TAdvLabel(TComponent* AOwner) : TLabel(AOwner) {}
  const char* ClassName() const override { return "TAdvLabel"; }
};

class TAdvBevel : public TBevel {
 public:
  explicit TAdvBevel(TComponent* AOwner) : TBevel(AOwner) {}
  const char* ClassName() const override { return "TAdvBevel"; }
};

class TAdvPanel : public TPanel {
 public:
  explicit TAdvPanel(TComponent* AOwner) : TPanel(AOwner) {}
  const char* ClassName() const override { return "TAdvPanel"; }
};

class TAdvCheckBox : public TCheckBox {
 public:
  explicit TAdvCheckBox(TComponent* AOwner) : TCheckBox(AOwner) {}
  const char* ClassName() const override { return "TAdvCheckBox"; }
};

// The combo box fires OnClick when the user picks an item (from the list or with the arrow keys),
// as its base does; setting ItemIndex in code fires nothing.
class TAdvComboBox : public TComboBox {
 public:
  explicit TAdvComboBox(TComponent* AOwner) : TComboBox(AOwner) {}
  const char* ClassName() const override { return "TAdvComboBox"; }
};

}  // namespace varnix
