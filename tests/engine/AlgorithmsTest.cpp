#include "engine/Algorithms.h"

#include <gtest/gtest.h>

#include <vector>

#include "EngineTestUtils.h"
#include "engine/Gradient.h"

namespace varnix {
namespace {

using test::TThreadCountScope;

struct TRun {
  std::vector<uint8_t> Mask;
  std::vector<TPoint> Edges;
};

TRun Select(ISelectionManager& Manager, const std::vector<std::pair<TPoint, uint8_t>>& Markers) {
  InterfacePtr<ICalculateSelection> Selector = Manager.CreateSelector();
  for (const auto& M : Markers) Selector->DefineMarker(M.first, M.second);
  TOwned<TPointList> Edges(NewObject<TPointList>());
  TOwned<TGrayscaleBitmap> Mask(NewObject<TGrayscaleBitmap>());
  Selector->SetEdgePointList(Edges.get());
  Selector->CalculateSelection(Mask.get());
  return TRun{test::Bytes(*Mask), test::Points(*Edges)};
}

const std::vector<std::pair<TPoint, uint8_t>> DiscMarkers = {
    {{60, 50}, 255}, {{64, 52}, 255}, {{5, 5}, 0}, {{115, 95}, 0}, {{5, 95}, 0},
    // Two markers of both kinds a pixel apart, most likely inside one region: the split path.
    {{30, 50}, 255}, {{31, 50}, 0}};

TEST(SoilleRegionManagerTest, InitializeCreatesTheGradientWithoutComputingIt) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(20, 10, 1);
  InterfacePtr<ISelectionManager> Manager(NewObject<TSoilleRegionManager>());
  Manager->Initialize(Doc.get());
  InterfacePtr<ISelectionGradient> G = Manager->GetGradient();
  ASSERT_TRUE(G);
  EXPECT_EQ(static_cast<TSelectionGradient*>(G.Get())->CalculationCount(), 0);
  EXPECT_EQ(G->GetGradient()->Width(), 20);
}

TEST(SoilleRegionManagerTest, PreprocessBuildsRegionsForEveryPixel) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(120, 100, 2);
  TSoilleRegionManager* Regions = NewObject<TSoilleRegionManager>();
  InterfacePtr<ISelectionManager> Manager(Regions);
  Manager->Initialize(Doc.get());
  Manager->Preprocess();
  EXPECT_FLOAT_EQ(Regions->GetProgress(), 1.0f);
  const TIntegerGrayscaleBitmap* Bitmap = Regions->RegionBitmap();
  ASSERT_EQ(Bitmap->Width(), 120);
  ASSERT_EQ(Bitmap->Height(), 100);
  EXPECT_GT(Regions->Regions()->RegionCount(), 1);
  for (int32_t Y = 0; Y < 100; ++Y)
    for (int32_t X = 0; X < 120; ++X) ASSERT_GE(Bitmap->GetPixel(X, Y), 0);
}

TEST(SoilleRegionManagerTest, SelectorsOfOneManagerAreIndependent) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(120, 100, 3);
  InterfacePtr<ISelectionManager> Manager(NewObject<TSoilleRegionManager>());
  Manager->Initialize(Doc.get());
  Manager->Preprocess();
  const TRun Disc = Select(*Manager, DiscMarkers);
  const TRun Inverted = Select(*Manager, {{{60, 50}, 0}, {{5, 5}, 255}});
  const TRun DiscAgain = Select(*Manager, DiscMarkers);
  EXPECT_EQ(Disc.Mask, DiscAgain.Mask);
  EXPECT_EQ(Disc.Edges, DiscAgain.Edges);
  EXPECT_NE(Disc.Mask, Inverted.Mask);
  // The disc is selected, the corners are not.
  EXPECT_EQ(Disc.Mask[50 * 120 + 60], 255);
  EXPECT_EQ(Disc.Mask[5 * 120 + 5], 0);
  EXPECT_EQ(Disc.Mask[50 * 120 + 30], 255);
  EXPECT_EQ(Disc.Mask[50 * 120 + 31], 0);
  EXPECT_FALSE(Disc.Edges.empty());
}

TEST(SoilleRegionManagerTest, ParallelAndSerialPipelinesGiveTheSameBytes) {
  // Every stage from the gradient to the output pass, with two workers and with one: the three
  // gradients, the region bitmap and graph, the mask and the edge list must be the same bytes.
  // 540 rows are enough for every split pass of the engine to use both workers.
  TOwned<TColorBitmap> Doc = test::NoiseImage(200, 540, 4);
  const std::vector<std::pair<TPoint, uint8_t>> Markers = {
      {{100, 270}, 255}, {{104, 272}, 255}, {{5, 5}, 0}, {{195, 535}, 0}, {{5, 535}, 0},
      {{40, 269}, 255}, {{40, 270}, 0}, {{150, 300}, 0}, {{151, 300}, 255}};
  struct TPipeline {
    std::vector<uint8_t> Gradients, RegionBitmap;
    std::vector<int32_t> Graph;
    TRun Selection;
  };
  auto Run = [&](int32_t Threads) {
    TThreadCountScope Scope(Threads);
    TSoilleRegionManager* Regions = NewObject<TSoilleRegionManager>();
    InterfacePtr<ISelectionManager> Manager(Regions);
    Manager->Initialize(Doc.get());
    Manager->Preprocess();
    TPipeline P;
    InterfacePtr<ISelectionGradient> G = Manager->GetGradient();
    for (const TWordGrayscaleBitmap* B : {G->GetGradient(), G->GetXGradient(), G->GetYGradient()}) {
      const std::vector<uint8_t> Bytes = test::Bytes(*B);
      P.Gradients.insert(P.Gradients.end(), Bytes.begin(), Bytes.end());
    }
    P.RegionBitmap = test::Bytes(*Regions->RegionBitmap());
    const TRegionList& List = *Regions->Regions();
    for (int32_t R = 0; R < List.RegionCount(); ++R) {
      P.Graph.push_back(-1);
      for (int32_t C = List.GetFirstConnection(R); C != -1; C = List.GetConnection(C).Next)
        P.Graph.insert(P.Graph.end(), {List.GetConnection(C).Region, List.GetConnection(C).Level});
    }
    P.Selection = Select(*Manager, Markers);
    return P;
  };
  const TPipeline Serial = Run(1);
  const TPipeline Parallel = Run(2);
  EXPECT_EQ(Serial.Gradients, Parallel.Gradients);
  EXPECT_EQ(Serial.RegionBitmap, Parallel.RegionBitmap);
  EXPECT_EQ(Serial.Graph, Parallel.Graph);
  EXPECT_EQ(Serial.Selection.Mask, Parallel.Selection.Mask);
  EXPECT_EQ(Serial.Selection.Edges, Parallel.Selection.Edges);
  // A real selection: the disc is in, the corners are out, the outline crosses the middle rows.
  EXPECT_EQ(Serial.Selection.Mask[270 * 200 + 100], 255);
  EXPECT_EQ(Serial.Selection.Mask[5 * 200 + 5], 0);
  EXPECT_GT(Serial.Selection.Edges.size(), 100u);
}

TEST(SoilleRegionManagerTest, CancelledPreprocessingStopsAndStaysCancelled) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(50, 40, 5);
  TSoilleRegionManager* Regions = NewObject<TSoilleRegionManager>();
  InterfacePtr<ISelectionManager> Manager(Regions);
  Manager->Initialize(Doc.get());
  Regions->Cancel();
  Manager->Preprocess();
  // The gradient's conversion stopped at once, so nothing was labelled.
  const TIntegerGrayscaleBitmap* Bitmap = Regions->RegionBitmap();
  int32_t Labelled = 0;
  for (int32_t Y = 0; Y < Bitmap->Height(); ++Y)
    for (int32_t X = 0; X < Bitmap->Width(); ++X) Labelled += Bitmap->GetPixel(X, Y) >= 0;
  EXPECT_LT(Labelled, 50 * 40);
}

TEST(SoilleRegionManagerTest, CancelDuringTheGradientSkipsTheOverSegmentation) {
  // The over-segmentation clears its own cancel flag when it starts, so a cancel that reached
  // the manager while the gradient was computed must end the preprocessing before it.
  TOwned<TColorBitmap> Doc = test::NoiseImage(50, 40, 5);
  TSoilleRegionManager* Regions = NewObject<TSoilleRegionManager>();
  InterfacePtr<ISelectionManager> Manager(Regions);
  Manager->Initialize(Doc.get());
  ASSERT_EQ(Manager->GetGradient()->GetGradient()->Width(), 50);  // complete before the cancel
  Regions->Cancel();
  Manager->Preprocess();
  EXPECT_EQ(Regions->RegionBitmap()->Width(), 0);
  EXPECT_EQ(Regions->Regions()->RegionCount(), 0);
  EXPECT_EQ(Regions->Iterator(), nullptr);
}

TEST(AlternativeManagersTest, QueueAndMergeSelectorsSeparateTheDisc) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(120, 100, 6);
  InterfacePtr<ISelectionManager> Queue(NewObject<TQueueManager>());
  InterfacePtr<ISelectionManager> Merge(NewObject<TSoilleMergeManager>());
  for (ISelectionManager* M : {Queue.Get(), Merge.Get()}) {
    M->Initialize(Doc.get());
    M->Preprocess();
    const TRun R = Select(*M, {{{60, 50}, 255}, {{5, 5}, 0}, {{115, 95}, 0}});
    ASSERT_EQ(R.Mask.size(), 120u * 100u);
    EXPECT_EQ(R.Mask[50 * 120 + 60], 255);
    EXPECT_EQ(R.Mask[5 * 120 + 5], 0);
    EXPECT_FALSE(R.Edges.empty());
    // The alternative selectors report no progress of their own.
    InterfacePtr<ICalculateSelection> S = M->CreateSelector();
    EXPECT_FALSE(Supports<IProgressReporter>(S));
  }
}

}  // namespace
}  // namespace varnix
