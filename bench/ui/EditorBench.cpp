// What a user of the editor feels on a 12-megapixel photo (the sample enlarged to 4000 x 3000),
// through the real editor window, headless, with its 100 ms polling timer and its repaints:
//   - opening: from creating the window to the window ready to be shown (document read, fitted,
//     preprocessing started), and to preprocessing done;
//   - a click that adds a marker: from the click to the marching edges of the new selection on
//     screen ("None"), and to the soft mask in place ("Soft").
// Each figure is the median (with minimum and maximum) of several runs; the clicks are the sample's
// markers, scaled, one after the other.
//
//   bench_editor [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "../engine/BenchImage.h"
#include "common/Numbers.h"
#include "platform/os/BundleInfo.h"
#include "plugin/FakeHost.h"
#include "plugin/Manager.h"
#include "settings/VerInfo.h"
#include "ui/AdvButtons.h"
#include "ui/FormMain.h"
#include "ui/MarkerGlyphs.h"

namespace varnix::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

struct TFigure {
  const char* Name;
  std::vector<double> Values;
  void Print() {
    std::sort(Values.begin(), Values.end());
    std::printf("| %-42s | %8.1f | %8.1f | %8.1f |\n", Name, Values[Values.size() / 2], Values.front(), Values.back());
  }
};

// Runs the application's loop (timers, events, repaints) until Done holds.
TMainForm* Watched = nullptr;

template <class F>
void RunUntil(F Done) {
  const auto Deadline = Clock::now() + std::chrono::seconds(60);
  while (!Done()) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (Clock::now() > Deadline) {
      std::fprintf(stderr, "bench_editor: stuck: thread %p status %d invalid %d edges %d markers %d\n",
                   static_cast<void*>(Watched->Thread), Watched->CalculationStatus, Watched->HasInvalidArea(),
                   Watched->Display->Edges().Count(), Watched->Display->Markers().Count());
      std::exit(1);
    }
  }
}

int Run(int Runs) {
  TOwned<TColorBitmap> Sample = LoadRgbPng(std::string(VARNIX_SAMPLE_DIR) + "/coffee.png");
  TOwned<TColorBitmap> Photo = ScaleBilinear(*Sample, 4000, 3000);
  std::vector<TBenchMarker> Markers;
  for (const TBenchMarker& M : LoadMarkers(std::string(VARNIX_SAMPLE_DIR) + "/coffee.vnx"))
    Markers.push_back({TPoint{MulDiv(M.Point.X, 4000, 600), MulDiv(M.Point.Y, 3000, 400)}, M.Label});

  test::TFakeHost Host(plugInModeRGBColor, 4000, 3000);
  Host.AddSpotChannel = false;
  for (int32_t Y = 0; Y < 3000; ++Y)
    for (int32_t X = 0; X < 4000; ++X) {
      const TColorPixel P = Photo->GetPixel(X, Y);
      Host.Set8(Host.Target, 0, X, Y, P.R);
      Host.Set8(Host.Target, 1, X, Y, P.G);
      Host.Set8(Host.Target, 2, X, Y, P.B);
      if (!Host.Target.Alpha.empty()) Host.Set8(Host.Target, -1, X, Y, 255);
    }
  Photo.reset();

  TFigure Shown{"window ready (ms)", {}}, Preprocessed{"preprocessing done (ms)", {}};
  TFigure EdgesNone{"click to marching edges, None (ms)", {}}, MaskSoft{"click to soft mask, Soft (ms)", {}};
  for (int R = 0; R < Runs; ++R) {
    PluginManager()->ResultCode = userCanceledErr;
    PluginManager()->SelectionParams = Host.Selection();
    const auto T0 = Clock::now();
    TOwned<TMainForm> Form(NewObject<TMainForm>(nullptr));
    Watched = Form.get();
    Shown.Values.push_back(Ms(Clock::now() - T0));
    Form->Show();
    std::fprintf(stderr, "bench_editor: run %d: window ready, zoom level %d\n", R + 1, Form->Display->ZoomLevel());
    RunUntil([&] { return Form->Thread == nullptr; });
    Preprocessed.Values.push_back(Ms(Clock::now() - T0));

    for (int Pass = 0; Pass < 2; ++Pass) {
      Form->AntiAliasingInput->SetItemIndex(Pass == 0 ? 0 : 3);
      Form->NewItem->Click();
      RunUntil([&] { return Form->Thread == nullptr && !Form->HasInvalidArea(); });
      std::fprintf(stderr, "bench_editor: %s clicks\n", Pass == 0 ? "None" : "Soft");
      for (const TBenchMarker& M : Markers) {
        TSelectionDisplay& D = *Form->Display;
        const TPoint C = D.ClientToForm(D.DocumentToClient(M.Point));
        TInputEvent E;
        E.Form = Form.get();
        E.Pos = C;
        E.Shift = M.Label == 255 ? TShiftState{} : TShiftState{ssCtrl};
        const auto Click = Clock::now();
        for (TInputKind K : {ikMouseMove, ikMouseDown, ikMouseUp}) {
          E.Kind = K;
          Application->DispatchEvent(E);
        }
        if (D.Markers().Count() == 0) {
          std::fprintf(stderr, "bench_editor: the click at (%d, %d) added no marker\n", C.X, C.Y);
          return 1;
        }
        if (Pass == 0) {
          // The outline is handed over when the timer sees the selecting phase over; then it is
          // painted.
          RunUntil([&] {
            return (Form->Thread == nullptr || Form->CalculationStatus != csSelecting) && !Form->HasInvalidArea();
          });
          EdgesNone.Values.push_back(Ms(Clock::now() - Click));
        } else {
          RunUntil([&] { return Form->Thread == nullptr && !Form->HasInvalidArea(); });
          MaskSoft.Values.push_back(Ms(Clock::now() - Click));
        }
        RunUntil([&] { return Form->Thread == nullptr; });
      }
    }
    Form->Hide();
  }
  std::printf("| %-42s | %8s | %8s | %8s |\n", "12-megapixel photo, through the editor", "median", "min", "max");
  std::printf("|%s|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str());
  for (TFigure* F : {&Shown, &Preprocessed, &EdgesNone, &MaskSoft}) F->Print();
  return 0;
}

}  // namespace
}  // namespace varnix::bench

int main(int argc, char** argv) {
  using namespace varnix;
  int Runs = 3;
  for (int I = 1; I + 1 < argc; ++I)
    if (std::strcmp(argv[I], "--runs") == 0) Runs = std::max(1, std::atoi(argv[I + 1]));
  Application->SetBackend(bkHeadless);
  SetResourceDirectory(VARNIX_RESOURCES);
  // The windows store their settings when they close: keep them out of the user's own.
  const std::string Prefs = "/tmp/varnix-bench-prefs-" + std::to_string(getpid());
  setenv("VARNIX_PREFS_DIR", Prefs.c_str(), 1);
  InitializeManager();
  InitializeAdvButtons();
  InitializeDisplay();
  InitializeMarkerGlyphs();
  const int Result = bench::Run(Runs);
  FinalizeMarkerGlyphs();
  FinalizeDisplay();
  FinalizeAdvButtons();
  FinalizeManager();
  FinalizeForms();
  std::filesystem::remove_all(Prefs);
  return Result;
}
