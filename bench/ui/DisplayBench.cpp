// Timing of the selection display's composition (PaintBuffer), which runs on every marching-edges
// tick (twice a second) and every scroll step: a 4000 x 3000 enlargement of the sample photo with
// a real selection (ten markers, "Soft") in a 1600 x 1000 view,
//   - at the fitting zoom (1/3, reduced) with the marching edges shown,
//   - at 100 % with the masked document, as a scroll step recomposes it (masked copy valid),
//   - at 100 % with the masked document rebuilt (after a new selection arrived);
//   - a wheel notch that scrolls, and one that zooms (Ctrl), each with the view composed.
// Counters give the outline's length.
//
//   bench_ui [benchmark options]          Google Benchmark; medians via --benchmark_repetitions
//   bench_ui --pictures DIR               writes the display's picture of the sample photo with its
//                                         markers and a selection, at the fitting zoom and at
//                                         200 %, as DIR/display-fit.png and DIR/display-200.png, and
//                                         of the 12-megapixel scene at its fitting zoom
//                                         (DIR/display-12mp-fit.png)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "../engine/BenchImage.h"
#include "common/Numbers.h"
#include "engine/Algorithms.h"
#include "platform/vcl/Forms.h"
#include "refine/Calculate.h"
#include "ui/Display.h"
#include "ui/MarkerGlyphs.h"

namespace varnix::bench {
namespace {

const std::string SampleDir = VARNIX_SAMPLE_DIR;

// A document with its selection computed by the engine, and a display showing it.
struct TScene {
  TOwned<TColorBitmap> Doc;
  std::vector<TBenchMarker> Markers;
  TOwned<TForm> Form{new TForm(nullptr)};
  TSelectionDisplay* Display = nullptr;
};

void WaitFor(TCalculateThread& T, TCalculateStatus Status) {
  while (T.GetStatus() != Status && !T.Failed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (T.Failed()) throw Exception("calculation failed: " + T.ErrorMessage());
}

std::unique_ptr<TScene> MakeScene(int32_t Width, int32_t Height, int32_t ViewWidth, int32_t ViewHeight) {
  auto S = std::make_unique<TScene>();
  TOwned<TColorBitmap> Sample = LoadRgbPng(SampleDir + "/coffee.png");
  S->Doc = Width == Sample->Width() ? std::move(Sample) : ScaleBilinear(*Sample, Width, Height);
  for (const TBenchMarker& M : LoadMarkers(SampleDir + "/coffee.vnx"))
    S->Markers.push_back({TPoint{MulDiv(M.Point.X, Width, 600), MulDiv(M.Point.Y, Height, 400)}, M.Label});

  InterfacePtr<ISelectionManager> Manager(NewObject<TSoilleRegionManager>());
  Manager->Initialize(S->Doc.get());
  {
    TOwned<TCalculateThread> T(NewObject<TCalculateThread>(Manager, nullptr, gaNone));
    WaitFor(*T, csReady);
  }
  InterfacePtr<ICalculateSelection> Selector = Manager->CreateSelector();
  for (const TBenchMarker& M : S->Markers) Selector->DefineMarker(M.Point, M.Label);
  TOwned<TCalculateThread> T(NewObject<TCalculateThread>(Manager, Selector, gaSoft));
  WaitFor(*T, csReady);

  Application->SetBackend(bkHeadless);
  S->Form->SetBounds(0, 0, ViewWidth + 40, ViewHeight + 40);
  S->Display = new TSelectionDisplay(S->Form.get());
  S->Display->SetParent(S->Form.get());
  S->Display->HandleNeeded();
  S->Display->SetBounds(0, 0, ViewWidth + 4, ViewHeight + 4);
  TSelectionDisplay& D = *S->Display;
  D.Document().Assign(S->Doc.get());
  D.UpdateDocument();
  for (const TBenchMarker& M : S->Markers) D.Markers().Add(M.Point, M.Label == 255 ? mtObject : mtBackground);
  D.Mask().Assign(T->Selection());
  D.Edges().Assign(T->Edges());
  D.UpdateSelection();
  return S;
}

// The largest zoom level at which the whole document fits the view.
TZoomLevel FittingLevel(const TSelectionDisplay& D, int32_t ViewWidth, int32_t ViewHeight) {
  TZoomLevel L = MaxZoomLevel;
  while (L > MinZoomLevel && (ZoomFactorOf(L) * const_cast<TSelectionDisplay&>(D).Document().Width() > ViewWidth ||
                              ZoomFactorOf(L) * const_cast<TSelectionDisplay&>(D).Document().Height() > ViewHeight))
    --L;
  return L;
}

TScene& LargeScene() {
  static std::unique_ptr<TScene> S = MakeScene(4000, 3000, 1600, 1000);
  return *S;
}

void BM_PaintBufferFitEdges(benchmark::State& State) {
  TSelectionDisplay& D = *LargeScene().Display;
  D.SetShowSelection(ssShowEdges);
  D.SetZoomLevel(FittingLevel(D, 1600, 1000));
  for (auto _ : State) {
    D.TimerTimer(nullptr);  // one marching-edges tick: invalidate, then compose
    D.PaintBuffer();
  }
  State.counters["zoom_level"] = D.ZoomLevel();
  State.counters["edge_points"] = D.Edges().Count();
}

void BM_PaintBufferActualMaskedScroll(benchmark::State& State) {
  TSelectionDisplay& D = *LargeScene().Display;
  D.SetZoomLevel(0);
  D.SetShowSelection(ssMaskDocument);
  D.HorzScrollBar().SetPosition(1200);
  D.VertScrollBar().SetPosition(1000);
  D.PaintBuffer();
  int32_t Step = 1;
  for (auto _ : State) {
    // A scroll step: the masked copy stays valid, the picture is recomposed.
    D.Perform(WM_VSCROLL, SB_THUMBPOSITION, 1000 + (Step ^= 1));
    D.PaintBuffer();
  }
}

void BM_PaintBufferActualMaskedRebuild(benchmark::State& State) {
  TSelectionDisplay& D = *LargeScene().Display;
  D.SetZoomLevel(0);
  D.SetShowSelection(ssMaskDocument);
  for (auto _ : State) {
    D.UpdateSelection();  // a new selection arrived: the masked copy is rebuilt
    D.PaintBuffer();
  }
}

// A wheel notch scrolls the view at 100 % with the marching edges shown, and the view is composed.
void BM_WheelScrollStep(benchmark::State& State) {
  TSelectionDisplay& D = *LargeScene().Display;
  D.SetShowSelection(ssShowEdges);
  D.SetZoomLevel(0);
  D.VertScrollBar().SetPosition(800);
  const TPoint Pointer = D.ClientToScreen({800, 500});
  int32_t Direction = -120;
  for (auto _ : State) {
    D.MouseWheel({}, Direction = -Direction, Pointer);
    D.PaintBuffer();
  }
}

// Ctrl+wheel zooms one level in or out around the pointer (between the fitting zoom and the next
// one), and the view is composed.
void BM_WheelZoomStep(benchmark::State& State) {
  TSelectionDisplay& D = *LargeScene().Display;
  D.SetShowSelection(ssShowEdges);
  D.SetZoomLevel(FittingLevel(D, 1600, 1000));
  const TPoint Pointer = D.ClientToScreen({700, 400});
  int32_t Direction = -120;
  for (auto _ : State) {
    D.MouseWheel({ssCtrl}, Direction = -Direction, Pointer);
    D.PaintBuffer();
  }
}

BENCHMARK(BM_WheelScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WheelZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintBufferFitEdges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintBufferActualMaskedScroll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintBufferActualMaskedRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

int WritePictures(const std::string& Dir) {
  std::unique_ptr<TScene> S = MakeScene(600, 400, 800, 560);
  TSelectionDisplay& D = *S->Display;
  D.SetZoomLevel(FittingLevel(D, 800, 560));
  D.PaintBuffer();
  SavePngFile(D.Buffer(), Dir + "/display-fit.png");
  D.SetZoomLevel(1);
  D.HorzScrollBar().SetPosition(300);
  D.VertScrollBar().SetPosition(250);
  D.PaintBuffer();
  SavePngFile(D.Buffer(), Dir + "/display-200.png");
  // The 12-megapixel enlargement at its fitting zoom in the benchmark's view.
  TSelectionDisplay& L = *LargeScene().Display;
  L.SetShowSelection(ssShowEdges);
  L.SetZoomLevel(FittingLevel(L, 1600, 1000));
  L.PaintBuffer();
  SavePngFile(L.Buffer(), Dir + "/display-12mp-fit.png");
  std::printf("wrote %s/display-fit.png, %s/display-200.png and %s/display-12mp-fit.png\n", Dir.c_str(), Dir.c_str(),
              Dir.c_str());
  return 0;
}

}  // namespace
}  // namespace varnix::bench

int main(int argc, char** argv) {
  using namespace varnix;
  SetResourceDirectory(VARNIX_RESOURCES);
  InitializeMarkerGlyphs();
  if (argc == 3 && std::strcmp(argv[1], "--pictures") == 0) return bench::WritePictures(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
