/*
 * These tests check that TSelectionGradient computes its gradient bitmaps lazily, once per
 * settings state, and shares that one result across getters and threads. Each test builds a
 * document, either with test::NoiseImage or pixel by pixel, and wraps the concrete object in an
 * InterfacePtr. It then calls the ISelectionGradient getters and reads CalculationCount and
 * GetProgress from the concrete pointer to see when a computation actually ran.
 */
#include "engine/Gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "EngineTestUtils.h"

namespace varnix {
namespace {

TEST(SelectionGradientTest, ComputesOnceOnFirstRequest) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(40, 30, 1);
  TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
  InterfacePtr<ISelectionGradient> G(Gradient);
  // No getter has been called yet, so nothing has been computed.
  EXPECT_EQ(Gradient->CalculationCount(), 0);
  TWordGrayscaleBitmap* First = G->GetGradient();
  EXPECT_EQ(Gradient->CalculationCount(), 1);
  EXPECT_EQ(First->Width(), 40);
  EXPECT_EQ(First->Height(), 30);
  // A second request returns the cached bitmap pointer instead of computing again.
  EXPECT_EQ(G->GetGradient(), First);
  EXPECT_EQ(G->GetXGradient()->Width(), 40);
  EXPECT_EQ(G->GetYGradient()->Height(), 30);
  // The X and Y gradients come from the same computation as the combined gradient, so the count
  // stays at 1.
  EXPECT_EQ(Gradient->CalculationCount(), 1);
  EXPECT_FLOAT_EQ(Gradient->GetProgress(), 1.0f);
}

// A black or fully transparent document converts to L*a*b* (0, 0, 0) everywhere: every output
// has the maximum 0 and is all zeros, rather than a float residue scaled up to 65535.
TEST(SelectionGradientTest, BlackAndTransparentDocumentsHaveNoGradient) {
  // Each case gives a trace name, a fill pixel and a filter flag; the black and transparent pixels
  // differ only in their fourth component.
  struct Case {
    const char* Name;
    TColorPixel Pixel;
    bool Filter;
  };
  const Case Cases[] = {
      {"black", {0, 0, 0, 255}, true},
      {"black, unfiltered", {0, 0, 0, 255}, false},
      {"transparent", {0, 0, 0, 0}, true},
      {"transparent, unfiltered", {0, 0, 0, 0}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwned<TColorBitmap> Doc(NewObject<TColorBitmap>());
    Doc->Resize(23, 17);
    for (int32_t Y = 0; Y < 17; ++Y)
      for (int32_t X = 0; X < 23; ++X) Doc->SetPixel(X, Y, C.Pixel);
    TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
    InterfacePtr<ISelectionGradient> G(Gradient);
    // The filter is set before any getter, so the one computation uses it.
    Gradient->SetFilter(C.Filter);
    for (TWordGrayscaleBitmap* B : {G->GetGradient(), G->GetXGradient(), G->GetYGradient()}) {
      ASSERT_EQ(B->Width(), 23);
      ASSERT_EQ(B->Height(), 17);
      const std::vector<uint8_t> Bytes = test::Bytes(*B);
      // The number of zero bytes equals the total byte count only when every byte is zero.
      EXPECT_EQ(std::count(Bytes.begin(), Bytes.end(), 0), static_cast<std::ptrdiff_t>(Bytes.size()));
    }
  }
}

// The filter, the conversion and the gradient run by bands of rows; one worker or two, the
// three outputs are the same bytes.
TEST(SelectionGradientTest, ParallelAndSerialRunsGiveTheSameBytes) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(70, 300, 6);
  auto Run = [&](int32_t Threads) {
    // The scope holds the engine thread count at Threads while this run builds and reads its
    // object.
    test::TThreadCountScope Scope(Threads);
    // A fresh object per run makes each run compute under its own thread count.
    InterfacePtr<ISelectionGradient> G(NewObject<TSelectionGradient>(Doc.get()));
    return std::vector<std::vector<uint8_t>>{test::Bytes(*G->GetGradient()), test::Bytes(*G->GetXGradient()),
                                             test::Bytes(*G->GetYGradient())};
  };
  EXPECT_EQ(Run(1), Run(2));
}

TEST(SelectionGradientTest, RangeOnAFreshObjectComputes) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(8, 8, 2);
  TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
  InterfacePtr<ISelectionGradient> G(Gradient);
  // GetRange alone is enough to trigger the first computation.
  EXPECT_EQ(G->GetRange(), 65536);
  EXPECT_EQ(Gradient->CalculationCount(), 1);
}

TEST(SelectionGradientTest, SettingsChangesRecomputeOnlyWhenTheyDiffer) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(30, 20, 3);
  TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
  InterfacePtr<ISelectionGradient> G(Gradient);
  // Settings given before the first request cause no extra computation, as the count of 1 below
  // shows.
  Gradient->SetDetails(1.5f);
  Gradient->SetFilter(true);
  const std::vector<uint8_t> Default = test::Bytes(*G->GetGradient());
  EXPECT_EQ(Gradient->CalculationCount(), 1);
  // A details value different from the current one marks the cached result stale.
  Gradient->SetDetails(2.0f);
  const std::vector<uint8_t> Wider = test::Bytes(*G->GetGradient());
  EXPECT_EQ(Gradient->CalculationCount(), 2);
  EXPECT_NE(Wider, Default);
  // The next getter recomputes after this change, and the Y getter then reuses that result.
  Gradient->SetFilter(false);
  G->GetXGradient();
  EXPECT_EQ(Gradient->CalculationCount(), 3);
  G->GetYGradient();
  EXPECT_EQ(Gradient->CalculationCount(), 3);
}

TEST(SelectionGradientTest, ConcurrentFirstRequestsShareOneComputation) {
  TOwned<TColorBitmap> Doc = test::NoiseImage(300, 200, 4);
  TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
  InterfacePtr<ISelectionGradient> G(Gradient);
  std::vector<TWordGrayscaleBitmap*> Results(4);
  std::vector<std::thread> Threads;
  // Each thread takes its own index by value and writes only its own slot of Results.
  for (size_t I = 0; I < Results.size(); ++I) Threads.emplace_back([&, I] { Results[I] = G->GetGradient(); });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Gradient->CalculationCount(), 1);
  for (TWordGrayscaleBitmap* R : Results) EXPECT_EQ(R, Results[0]);
}

TEST(SelectionGradientTest, SettingsChangeDuringAComputationInvalidatesItsResult) {
  // The image is large so the computation lasts long enough to change settings while it runs.
  TOwned<TColorBitmap> Doc = test::NoiseImage(900, 700, 5);
  TSelectionGradient* Gradient = NewObject<TSelectionGradient>(Doc.get());
  InterfacePtr<ISelectionGradient> G(Gradient);
  std::thread Worker([&] { G->GetGradient(); });
  while (Gradient->GetProgress() <= 0.0f) std::this_thread::yield();
  // This is read before SetDetails; if progress had already reached 1, the change came too late to
  // test.
  const bool StillRunning = Gradient->GetProgress() < 1.0f;
  Gradient->SetDetails(2.0f);
  Worker.join();
  // The outcome depends on timing, so this case is skipped rather than failed.
  if (!StillRunning) GTEST_SKIP() << "the computation ended before the settings changed";
  EXPECT_EQ(Gradient->CalculationCount(), 1);
  // The interrupted result was discarded, so this request computes again.
  G->GetGradient();
  EXPECT_EQ(Gradient->CalculationCount(), 2);
}

}  // namespace
}  // namespace varnix
