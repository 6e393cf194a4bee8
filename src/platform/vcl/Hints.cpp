// Hints: the small pop-up that shows a control's hint after the pointer has rested on it, and the
// application's timing of it (HintPause before it shows, HintHidePause before it goes).
#include "common/CommonClasses.h"
#include "platform/vcl/Forms.h"

namespace varnix {

namespace {

// A pop-up that shows a hint text on the hint colours.
class THintWindow : public TCustomForm {
 public:
  explicit THintWindow(TComponent* AOwner) : TCustomForm(AOwner) {
    FIsPopup = true;
    BorderStyle = bsNone;
    SetColor(clInfoBk);
  }
  const char* ClassName() const override { return "THintWindow"; }

 protected:
  void PaintWindow(HDC DC) override {
    PaintOnCanvas(DC, *this, [this](TCanvas& C) {
      C.Pen().SetColor(clBlack);
      C.Rectangle(ClientRect());
      C.Font().SetColor(clInfoText);
      C.Brush().SetStyle(bsClear);
      C.TextOut(4, 2, Caption());
    });
  }
};

}  // namespace

void TApplication::CheckHint() {
  if (!FHintControl) return;
  const uint32_t Elapsed = TIntervalTimer::GetTime() - FHintStart;
  if (!FHintShown) {
    if (Elapsed < HintPause || !ShowHint || FCapture || !FPopupStack.empty()) return;
    if (!FHintControl->ShowHint() || FHintControl->Hint().empty() || !FHintControl->Showing()) return;
    std::string Text = FHintControl->Hint();
    if (size_t Bar = Text.find('|'); Bar != std::string::npos) Text = Text.substr(0, Bar);
    FHintShown = true;
    FHintText = Text;
    if (!FHintWindow) {
      FHintWindow = new THintWindow(nullptr);
      FHintWindow->SetName("HintWindow");
    }
    FHintWindow->SetCaption(Text);
    TCanvas& C = FHintWindow->PaintBuffer().Canvas();
    C.Font().Assign(FHintWindow->Font());
    const TSize S = C.TextExtent(Text);
    FHintWindow->SetBounds(FMouseScreen.X, FMouseScreen.Y + 20, S.cx + 8, S.cy + 4);
    FHintWindow->Show();
  } else if (Elapsed >= HintPause + HintHidePause) {
    CancelHint();
    FHintControl = nullptr;
  }
}

void TApplication::CancelHint() {
  if (FHintShown) {
    FHintShown = false;
    FHintText.clear();
    if (FHintWindow) FHintWindow->Hide();
  }
  FHintStart = TIntervalTimer::GetTime();
}

}  // namespace varnix
