// The in-house controls the editor window is built from, on top of the UI library: the scrolling
// base of the selection display, the status bar that hosts a progress bar in one of its panels,
// and the image list that draws in three states. The tool-bar button lives in AdvButtons.h.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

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

}  // namespace varnix
