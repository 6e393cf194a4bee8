#include "ui/AdvCtrls.h"

namespace varnix {

TAdvScrollControl::TAdvScrollControl(TComponent* AOwner) : TScrollingWinControl(AOwner) { FCanvas.Control = this; }

void TAdvScrollControl::CreateParams(TCreateParams& Params) {
  TScrollingWinControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvScrollControl::PaintWindow(HDC DC) {
  struct TUnbind {
    TCanvas& C;
    ~TUnbind() { C.SetHandle(nullptr); }
  } Unbind{FCanvas};
  FCanvas.SetHandle(DC);
  FCanvas.Font().Assign(Font());
  FCanvas.Brush().SetColor(Color());
  Paint();
}

}  // namespace varnix
