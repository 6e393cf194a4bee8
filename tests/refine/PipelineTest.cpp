// The whole pipeline on the bundled sample photo and its markers, as the editor runs it:
// preprocessing in one calculation thread, then one selection run per anti-aliasing method.
// Set VARNIX_PIPELINE_OUT to a folder to get the masks as PNG files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RefineTestUtils.h"

#include "support/SampleBitmap.h"
#include "engine/Algorithms.h"
#include "refine/Calculate.h"

namespace varnix {
namespace {

// Takes ownership of the new thread at once, so it is freed even when an assertion later leaves
// the test early. It then polls every 2 ms, with no time limit, until the status is csReady or the
// thread reports a failure.
TOwned<TCalculateThread> RunToEnd(TCalculateThread* Thread) {
  TOwned<TCalculateThread> T(Thread);
  while (T->GetStatus() != csReady && !T->Failed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return T;
}

TEST(PipelineTest, SampleMarkersGiveAPlausibleMask) {
  TOwned<TColorBitmap> Doc = testing::LoadSampleBitmap(testing::SamplePath("coffee.png"));
  const std::vector<testing::TSampleMarker> Markers = testing::LoadMarkersFile(testing::SamplePath("coffee.vnx"));
  ASSERT_EQ(Doc->Width(), 600);
  ASSERT_FALSE(Markers.empty());

  // The raw pointer is kept because Regions() is reached through the concrete type. It stays
  // usable only while Manager holds the object.
  TSoilleRegionManager* Regions = NewObject<TSoilleRegionManager>();
  InterfacePtr<ISelectionManager> Manager(Regions);
  Manager->Initialize(Doc.get());
  {
    // A null selector with gaNone runs only the preprocessing. The inner scope releases that
    // thread before any selection run starts.
    TOwned<TCalculateThread> Pre = RunToEnd(NewObject<TCalculateThread>(Manager, nullptr, gaNone));
    ASSERT_FALSE(Pre->Failed());
  }
  // More than 100 regions shows that preprocessing has actually split the 600-pixel-wide photo.
  EXPECT_GT(Regions->Regions()->RegionCount(), 100);

  const char* OutDir = std::getenv("VARNIX_PIPELINE_OUT");
  // Names is indexed by the method value, so its order must follow the enumeration from gaNone (0)
  // to gaVerySoft.
  const char* Names[] = {"none", "sharp", "medium", "soft", "very-soft"};
  for (int32_t Method = gaNone; Method <= gaVerySoft; ++Method) {
    SCOPED_TRACE(Names[Method]);
    // Each method gets a fresh selector, so the markers are defined once per run and do not pile
    // up.
    InterfacePtr<ICalculateSelection> Selector = Manager->CreateSelector();
    for (const testing::TSampleMarker& M : Markers) Selector->DefineMarker(M.Point, M.Label);
    TOwned<TCalculateThread> T =
        RunToEnd(NewObject<TCalculateThread>(Manager, Selector, static_cast<TGaussianAntiAliasingMethod>(Method)));
    ASSERT_FALSE(T->Failed());
    const TGrayscaleBitmap* Mask = T->Selection();
    ASSERT_EQ(Mask->Width(), 600);
    ASSERT_EQ(Mask->Height(), 400);
    // Every marker keeps its own label.
    for (const testing::TSampleMarker& M : Markers) EXPECT_EQ(Mask->GetValue(M.Point), M.Label) << M.Point.X << "," << M.Point.Y;
    // Sums the gray values, so partly selected pixels count in part. A fully selected half of the
    // 600 x 400 mask gives 30,600,000 out of 61,200,000, a fraction of 0.5.
    int64_t Selected = 0;
    for (int32_t Y = 0; Y < 400; ++Y)
      for (int32_t X = 0; X < 600; ++X) Selected += Mask->GetPixel(X, Y);
    const double Fraction = Selected / (255.0 * 600 * 400);
    EXPECT_GT(Fraction, 0.1);
    EXPECT_LT(Fraction, 0.9);
    // Every method must also produce a non-empty outline.
    EXPECT_GT(T->Edges()->Count(), 0);
    // PNG files are written only when VARNIX_PIPELINE_OUT is set.
    if (OutDir) testing::WriteGrayPng(std::string(OutDir) + "/coffee-" + Names[Method] + ".png", *Mask);
  }
}

TEST(PipelineTest, TinyAndEmptyDocumentsRunToTheEnd) {
  struct {
    int32_t W, H;
  } const Sizes[] = {{0, 0}, {7, 0}, {0, 7}, {1, 1}, {7, 1}, {1, 7}, {2, 2}};
  for (const auto& Size : Sizes) {
    SCOPED_TRACE(::testing::Message() << Size.W << " x " << Size.H);
    TOwned<TColorBitmap> Doc(NewObject<TColorBitmap>());
    Doc->Resize(Size.W, Size.H);
    for (int32_t Y = 0; Y < Size.H; ++Y)
      for (int32_t X = 0; X < Size.W; ++X) Doc->SetPixel(X, Y, TColorPixel{uint8_t(40 * X), uint8_t(30 * Y), 90, 255});
    InterfacePtr<ISelectionManager> Manager(NewObject<TSoilleRegionManager>());
    Manager->Initialize(Doc.get());
    {
      TOwned<TCalculateThread> Pre = RunToEnd(NewObject<TCalculateThread>(Manager, nullptr, gaNone));
      ASSERT_FALSE(Pre->Failed()) << Pre->ErrorMessage();
      // Progress must reach exactly 1 even when the document has no pixels.
      EXPECT_FLOAT_EQ(Pre->GetProgress(), 1.0f);
    }
    // Tests the two ends of the method range.
    for (const TGaussianAntiAliasingMethod Method : {gaSharp, gaVerySoft}) {
      InterfacePtr<ICalculateSelection> Selector = Manager->CreateSelector();
      Selector->DefineMarker(TPoint{0, 0}, 255);
      Selector->DefineMarker(TPoint{6, 6}, 0);
      TOwned<TCalculateThread> T = RunToEnd(NewObject<TCalculateThread>(Manager, Selector, Method));
      ASSERT_FALSE(T->Failed()) << T->ErrorMessage();
      EXPECT_EQ(T->GetStatus(), csReady);
      // The mask always matches the document size, including the zero sizes.
      EXPECT_EQ(T->Selection()->Width(), Size.W);
      EXPECT_EQ(T->Selection()->Height(), Size.H);
    }
  }
}

// The sample run end to end with one worker and with two: preprocessing, the output pass in
// row bands and the softening's cell rows are split between workers, and every method must give
// the same soft mask and the same outline, entry for entry, as the single-threaded run.
TEST(PipelineTest, ParallelAndSerialRunsGiveTheSameBytes) {
  TOwned<TColorBitmap> Doc = testing::LoadSampleBitmap(testing::SamplePath("coffee.png"));
  const std::vector<testing::TSampleMarker> Markers = testing::LoadMarkersFile(testing::SamplePath("coffee.vnx"));
  struct TResult {
    std::vector<uint8_t> Selection;
    std::vector<TPoint> EdgePoints;
    std::vector<uint8_t> EdgeSides;
  };
  // Runs[0] holds the one-worker results and Runs[1] the two-worker results, each in method order.
  std::vector<TResult> Runs[2];
  for (const int32_t Threads : {1, 2}) {
    // Scope sets the worker count to Threads for one loop pass.
    test::TThreadCountScope Scope(Threads);
    // A new manager per worker count makes the preprocessing run again under that count, so it is
    // compared as well.
    InterfacePtr<ISelectionManager> Manager(NewObject<TSoilleRegionManager>());
    Manager->Initialize(Doc.get());
    {
      TOwned<TCalculateThread> Pre = RunToEnd(NewObject<TCalculateThread>(Manager, nullptr, gaNone));
      ASSERT_FALSE(Pre->Failed());
    }
    for (int32_t Method = gaNone; Method <= gaVerySoft; ++Method) {
      InterfacePtr<ICalculateSelection> Selector = Manager->CreateSelector();
      for (const testing::TSampleMarker& M : Markers) Selector->DefineMarker(M.Point, M.Label);
      TOwned<TCalculateThread> T =
          RunToEnd(NewObject<TCalculateThread>(Manager, Selector, static_cast<TGaussianAntiAliasingMethod>(Method)));
      ASSERT_FALSE(T->Failed());
      TResult R;
      R.Selection = test::Bytes(*T->Selection());
      for (int32_t I = 0; I < T->Edges()->Count(); ++I) {
        R.EdgePoints.push_back(T->Edges()->GetPoint(I));
        // The side flags are compared as their raw bits.
        R.EdgeSides.push_back(T->Edges()->GetSides(I).Bits());
      }
      Runs[Threads - 1].push_back(std::move(R));
    }
  }
  const char* Names[] = {"none", "sharp", "medium", "soft", "very-soft"};
  for (int32_t Method = gaNone; Method <= gaVerySoft; ++Method) {
    SCOPED_TRACE(Names[Method]);
    const TResult &Serial = Runs[0][static_cast<size_t>(Method)], &Parallel = Runs[1][static_cast<size_t>(Method)];
    // A non-empty outline keeps two empty results from counting as a match.
    ASSERT_FALSE(Serial.EdgePoints.empty());
    EXPECT_EQ(Serial.Selection, Parallel.Selection);
    EXPECT_EQ(Serial.EdgePoints, Parallel.EdgePoints);
    EXPECT_EQ(Serial.EdgeSides, Parallel.EdgeSides);
  }
}

}  // namespace
}  // namespace varnix
