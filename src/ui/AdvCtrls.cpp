#include "ui/AdvCtrls.h"

namespace varnix {

TAdvScrollControl::TAdvScrollControl(TComponent* AOwner) : TScrollingWinControl(AOwner) { FCanvas.Control = this; }

void TAdvScrollControl::CreateParams(TCreateParams& Params) {
  TScrollingWinControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvScrollControl::PaintWindow(HDC DC) {
  PaintOnCanvas(FCanvas, DC, *this, [this](TCanvas&) { Paint(); });
}

}  // namespace varnix
