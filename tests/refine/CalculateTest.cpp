/*
 * Tests TCalculateThread, which runs a selection manager's preprocessing or a selector and then an
 * anti-aliasing method, moving through csPreprocessing or csSelecting, then csAntiAliasing and
 * csReady. Fake managers and selectors park at a TGate, which lets a test read the status and
 * progress in the middle of a stage, cancel it, or make it throw. The outline tests feed a known
 * mask and boundary list through a sharp run and compare the published edge list entry by entry.
 * The last test drives the real engine and samples status and progress while it runs.
 */
#include "refine/Calculate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RefineTestUtils.h"
#include "engine/Algorithms.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using test::MakeMask;
using test::TFixedGradient;

// Waits (at most ten seconds) until Condition holds.
bool WaitUntil(const std::function<bool()>& Condition) {
  const auto End = std::chrono::steady_clock::now() + 10s;
  while (!Condition()) {
    // Returning false instead of looping on lets the caller's ASSERT_TRUE fail the test rather
    // than hang it.
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a fake stage waits at until the test opens it (or the stage is cancelled).
struct TGate {
  // Set only by the test; a stage at the gate polls it every millisecond.
  std::atomic<bool> Open{false};
  // Set by the stage on arrival, so the test knows the stage is parked and its status and progress
  // are stable.
  std::atomic<bool> Waiting{false};
  // Returns as soon as either flag is set, so a cancel releases a stage whose gate is never
  // opened.
  void Wait(const std::atomic<bool>& Cancelled) {
    Waiting = true;
    while (!Open && !Cancelled) std::this_thread::sleep_for(1ms);
  }
};

// Preprocess reports half its progress and then parks at Gate until it is opened or cancelled.
// CreateSelector gives no selector, and Gradient is public so a test can swap in a failing one.
class TFakeManager : public TInterfacedObject, public ISelectionManager, public IProgressReporter {
 public:
  TFakeManager(int32_t W, int32_t H) : Gradient(NewObject<TFixedGradient>(W, H)) {}
  InterfacePtr<ICalculateSelection> CreateSelector() override { return nullptr; }
  void Initialize(TColorBitmap*) override {}
  InterfacePtr<ISelectionGradient> GetGradient() override { return Gradient; }
  // Progress is set before the wait so a thread parked here already reports 0.5.
  void Preprocess() override {
    Progress = 0.5f;
    Gate.Wait(CancelRequested);
  }
  // Only raises the flag; the parked Gate.Wait sees it and returns.
  void Cancel() override { CancelRequested = true; }
  float GetProgress() override { return Progress; }

  InterfacePtr<ISelectionGradient> Gradient;
  TGate Gate;
  std::atomic<float> Progress{0};
  std::atomic<bool> CancelRequested{false};

 protected:
  // Answers queries for both implemented interfaces before falling back to the base, so the object
  // can be reached as either.
  bool GetInterface(const TGUID& IID, void** Obj) override {
    return FindInterface<ISelectionManager, IProgressReporter>(this, IID, Obj) || TInterfacedObject::GetInterface(IID, Obj);
  }
};

// Writes a given mask and boundary list; may wait at its gate, or throw.
class TFakeSelector : public TInterfacedObject, public ICalculateSelection, public IProgressReporter {
 public:
  // Keeps its own bitmap, assigned from AMask, which CalculateSelection later writes into the
  // output.
  explicit TFakeSelector(const TGrayscaleBitmap& AMask) : Mask(NewObject<TGrayscaleBitmap>()) { Mask->Assign(&AMask); }
  // The throw comes before anything is written, so a failing selector leaves Out and the edge list
  // untouched. Only a full run reaches Progress 1 and Finished.
  void CalculateSelection(TGrayscaleBitmap* Out) override {
    Progress = 0.5f;
    if (UseGate) Gate.Wait(CancelRequested);
    if (CancelRequested) std::this_thread::sleep_for(50ms);  // a stage that takes a while to stop
    if (Throw) Throw();
    Out->Assign(Mask.get());
    // Appends to the list given through SetEdgePointList, which has to come first when Boundary is
    // not empty.
    for (const TPoint& P : Boundary) Edges->Add(P);
    Progress = 1.0f;
    // Tests read this to tell whether the selector ran to its end.
    Finished = true;
  }
  void DefineMarker(TPoint, uint8_t) override {}
  void SetEdgePointList(TPointList* List) override { Edges = List; }
  void Cancel() override { CancelRequested = true; }
  float GetProgress() override { return Progress; }

  TOwned<TGrayscaleBitmap> Mask;
  std::vector<TPoint> Boundary;
  TPointList* Edges = nullptr;
  bool UseGate = false;
  std::function<void()> Throw;
  TGate Gate;
  std::atomic<float> Progress{0};
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> Finished{false};

 protected:
  bool GetInterface(const TGUID& IID, void** Obj) override {
    return FindInterface<ICalculateSelection, IProgressReporter>(this, IID, Obj) || TInterfacedObject::GetInterface(IID, Obj);
  }
};

// Pairs a point with its sides so whole outlines can be compared with ==.
struct TEdgeEntry {
  TPoint P;
  TPointSides Sides;
  friend bool operator==(const TEdgeEntry&, const TEdgeEntry&) = default;
};

// Copies the list in index order, so a comparison checks the order of the entries too.
std::vector<TEdgeEntry> EdgeEntries(const TPointList& L) {
  std::vector<TEdgeEntry> R;
  for (int32_t I = 0; I < L.Count(); ++I) R.push_back({L.GetPoint(I), L.GetSides(I)});
  return R;
}

// Callers read the status right after this returns and expect csPreprocessing with a null
// Selector, csSelecting otherwise.
TOwned<TCalculateThread> Start(InterfacePtr<ISelectionManager> Manager, InterfacePtr<ICalculateSelection> Selector,
                               TGaussianAntiAliasingMethod Method) {
  return TOwned<TCalculateThread>(NewObject<TCalculateThread>(std::move(Manager), std::move(Selector), Method));
}

// The status stays csPreprocessing while the manager is parked, and the thread's progress mirrors
// the manager's 0.5 until the gate opens.
TEST(CalculateThreadTest, PreprocessingReportsItsStatusUntilTheManagerIsDone) {
  TFakeManager* Manager = NewObject<TFakeManager>(4, 4);
  InterfacePtr<ISelectionManager> M(Manager);
  TOwned<TCalculateThread> T = Start(M, nullptr, gaNone);
  EXPECT_EQ(T->GetStatus(), csPreprocessing);
  ASSERT_TRUE(WaitUntil([&] { return Manager->Gate.Waiting.load(); }));
  EXPECT_EQ(T->GetStatus(), csPreprocessing);
  EXPECT_FLOAT_EQ(T->GetProgress(), 0.5f);
  Manager->Gate.Open = true;
  ASSERT_TRUE(WaitUntil([&] { return T->GetStatus() == csReady; }));
  EXPECT_FLOAT_EQ(T->GetProgress(), 1.0f);
  EXPECT_FALSE(T->Failed());
}

// With the selector parked at 0.5 of its own work, the totals show its share: 0.5 × 1.0 = 0.5 for
// gaNone and gaSharp, 0.5 × 0.7 = 0.35 for the softer methods.
TEST(CalculateThreadTest, SelectorShareOfTheProgressDependsOnTheMethod) {
  struct {
    TGaussianAntiAliasingMethod Method;
    float WhileSelecting;
  } const Cases[] = {{gaNone, 0.5f}, {gaSharp, 0.5f}, {gaMedium, 0.35f}, {gaSoft, 0.35f}, {gaVerySoft, 0.35f}};
  // Boundary stays empty, so the edges counted at the end come from the thread's own outline of
  // this mask.
  auto Mask = MakeMask(30, 30, [](int32_t X, int32_t Y) { return X > 10 && Y > 10; });
  for (const auto& C : Cases) {
    SCOPED_TRACE(int(C.Method));
    InterfacePtr<ISelectionManager> M(NewObject<TFakeManager>(30, 30));
    TFakeSelector* Selector = NewObject<TFakeSelector>(*Mask);
    InterfacePtr<ICalculateSelection> S(Selector);
    Selector->UseGate = true;
    TOwned<TCalculateThread> T = Start(M, S, C.Method);
    EXPECT_EQ(T->GetStatus(), csSelecting);
    // The manager's gate is never opened in this test, so reaching the selector's gate shows that
    // no preprocessing runs when a selector is given.
    ASSERT_TRUE(WaitUntil([&] { return Selector->Gate.Waiting.load(); }));
    EXPECT_EQ(T->GetStatus(), csSelecting);
    EXPECT_FLOAT_EQ(T->GetProgress(), C.WhileSelecting);
    Selector->Gate.Open = true;
    ASSERT_TRUE(WaitUntil([&] { return T->GetStatus() == csReady; }));
    EXPECT_FLOAT_EQ(T->GetProgress(), 1.0f);
    EXPECT_EQ(T->Selection()->Width(), 30);
    EXPECT_GT(T->Edges()->Count(), 0);
  }
}

// The cancel reaches the selector, which still writes its mask after a 50 ms delay. The thread
// must skip csAntiAliasing and publish an empty selection and edge list all the same.
TEST(CalculateThreadTest, CancelDuringTheSelectionEndsReadyWithoutResults) {
  auto Mask = MakeMask(30, 30, [](int32_t X, int32_t) { return X > 10; });
  InterfacePtr<ISelectionManager> M(NewObject<TFakeManager>(30, 30));
  TFakeSelector* Selector = NewObject<TFakeSelector>(*Mask);
  InterfacePtr<ICalculateSelection> S(Selector);
  Selector->UseGate = true;
  TOwned<TCalculateThread> T = Start(M, S, gaSoft);
  ASSERT_TRUE(WaitUntil([&] { return Selector->Gate.Waiting.load(); }));
  T->Cancel();
  EXPECT_TRUE(Selector->CancelRequested);
  std::vector<TCalculateStatus> Seen;
  // Samples on every poll, so every status the thread passes through on its way to csReady is
  // recorded.
  ASSERT_TRUE(WaitUntil([&] {
    Seen.push_back(T->GetStatus());
    return Seen.back() == csReady;
  }));
  for (TCalculateStatus St : Seen) EXPECT_NE(St, csAntiAliasing);
  EXPECT_EQ(T->Edges()->Count(), 0);
  EXPECT_EQ(T->Selection()->Width(), 0);
  EXPECT_EQ(T->Selection()->Height(), 0);
}

// The selector needs at least 50 ms to stop after the cancel, so Finished being true right after
// reset shows that the destructor waited for the worker.
TEST(CalculateThreadTest, FreeingAfterCancelWaitsForTheRunToEnd) {
  auto Mask = MakeMask(10, 10, [](int32_t X, int32_t) { return X > 4; });
  InterfacePtr<ISelectionManager> M(NewObject<TFakeManager>(10, 10));
  TFakeSelector* Selector = NewObject<TFakeSelector>(*Mask);
  InterfacePtr<ICalculateSelection> S(Selector);
  Selector->UseGate = true;
  TOwned<TCalculateThread> T = Start(M, S, gaSharp);
  ASSERT_TRUE(WaitUntil([&] { return Selector->Gate.Waiting.load(); }));
  T->Cancel();
  T.reset();
  EXPECT_TRUE(Selector->Finished);
}

// Runs a selection whose hard mask is Mask and whose boundary list is Boundary, with a gradient
// of zeros (so the edge correction leaves every boundary pixel outside), and returns the outline.
std::vector<TEdgeEntry> OutlineOf(const TGrayscaleBitmap& Mask, std::vector<TPoint> Boundary) {
  InterfacePtr<ISelectionManager> M(NewObject<TFakeManager>(Mask.Width(), Mask.Height()));
  TFakeSelector* Selector = NewObject<TFakeSelector>(Mask);
  InterfacePtr<ICalculateSelection> S(Selector);
  Selector->Boundary = std::move(Boundary);
  TOwned<TCalculateThread> T = Start(M, S, gaSharp);
  EXPECT_TRUE(WaitUntil([&] { return T->GetStatus() == csReady; }));
  // With the zero gradient the published selection must equal the hard mask byte for byte.
  EXPECT_EQ(test::Bytes(*T->Selection()), test::Bytes(Mask));
  return EdgeEntries(*T->Edges());
}

// A 3 × 2 full mask with no boundary points: first the top and bottom pixel of each column in X
// order, then the left and right pixel of each row, 2 × 3 + 2 × 2 = 10 entries.
TEST(CalculateThreadTest, OutlineOfAWholeDocumentSelectionRunsAlongTheBorder) {
  auto All = MakeMask(3, 2, [](int32_t, int32_t) { return true; });
  const std::vector<TEdgeEntry> Expected = {
      {{0, 0}, {psTop}}, {{0, 1}, {psBottom}}, {{1, 0}, {psTop}},  {{1, 1}, {psBottom}},
      {{2, 0}, {psTop}}, {{2, 1}, {psBottom}}, {{0, 0}, {psLeft}}, {{2, 0}, {psRight}},
      {{0, 1}, {psLeft}}, {{2, 1}, {psRight}}};
  EXPECT_EQ(OutlineOf(*All, {}), Expected);
}

// Each of the four outside points gives its own entry for the one selected pixel, with all four
// sides, not a single merged entry. No border pixel is selected, so no border entries follow.
TEST(CalculateThreadTest, OutlineListsAPixelOncePerBoundaryPoint) {
  auto Single = MakeMask(5, 5, [](int32_t X, int32_t Y) { return X == 2 && Y == 2; });
  const TEdgeEntry Entry{{2, 2}, {psLeft, psRight, psTop, psBottom}};
  EXPECT_EQ(OutlineOf(*Single, {{2, 1}, {1, 2}, {3, 2}, {2, 3}}), std::vector<TEdgeEntry>(4, Entry));
}

// Only (0, 0) is outside. Its right and lower neighbours get the side that faces it, and the
// diagonal (1, 1) is listed with an empty side set.
TEST(CalculateThreadTest, OutlineEntryWithOnlyADiagonalOutsideNeighbourHasNoSides) {
  auto Corner = MakeMask(4, 4, [](int32_t X, int32_t Y) { return X + Y > 0; });
  const std::vector<TEdgeEntry> Outline = OutlineOf(*Corner, {{0, 0}});
  ASSERT_GE(Outline.size(), 3u);
  EXPECT_EQ(Outline[0], (TEdgeEntry{{1, 0}, {psLeft}}));
  EXPECT_EQ(Outline[1], (TEdgeEntry{{0, 1}, {psTop}}));
  EXPECT_EQ(Outline[2], (TEdgeEntry{{1, 1}, {}}));
  // Then the border entries: three top, four bottom, three left, four right.
  EXPECT_EQ(Outline.size(), 3u + 3 + 4 + 3 + 4);
}

// RecordingHook counts its calls and keeps the last message, so a test can check that a failed run
// is reported exactly once and with which text.
std::atomic<int> GHookCalls{0};
std::string GHookMessage;
void RecordingHook(Exception& E) {
  GHookMessage = E.Message();
  ++GHookCalls;
}

// Installs the hook for one case with a zeroed count, and removes it when the scope ends.
struct THookScope {
  THookScope() {
    GHookCalls = 0;
    SetCalculateExceptionHook(&RecordingHook);
  }
  ~THookScope() { SetCalculateExceptionHook(nullptr); }
};

// A gradient whose X and Y components cannot be had: the anti-aliasing fails at its start.
class TFailingGradient : public TInterfacedObject, public ISelectionGradient {
 public:
  explicit TFailingGradient(std::function<void()> AThrow) : Throw(std::move(AThrow)) {}
  TWordGrayscaleBitmap* GetGradient() override { return Fail(); }
  // The range is answered without failing; only the gradient bitmaps throw.
  int32_t GetRange() override { return 65536; }
  TWordGrayscaleBitmap* GetXGradient() override { return Fail(); }
  TWordGrayscaleBitmap* GetYGradient() override { return Fail(); }

 protected:
  bool GetInterface(const TGUID& IID, void** Obj) override {
    return FindInterface<ISelectionGradient>(this, IID, Obj) || TInterfacedObject::GetInterface(IID, Obj);
  }

 private:
  // The nullptr is reached only if Throw returns without throwing.
  TWordGrayscaleBitmap* Fail() {
    Throw();
    return nullptr;
  }
  std::function<void()> Throw;
};

// The first three cases throw in the selector, where gaSoft's progress stays at 0.5 × 0.7 = 0.35.
// The last two fail at the start of anti-aliasing, where it stays at 0.7. std::bad_alloc is
// reported as "Out of memory", other exceptions by their own message.
TEST(CalculateThreadTest, AFailedRunIsFlaggedAndReportedOnce) {
  struct {
    const char* Name;
    std::function<void()> Throw;
    const char* Message;
    bool InAntiAliasing;  // else in the selector
    float Progress;       // where the failed run stays: never 1
  } const Cases[] = {
      {"engine exception", [] { throw Exception("region graph broken"); }, "region graph broken", false, 0.35f},
      {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory", false, 0.35f},
      {"standard exception", [] { throw std::runtime_error("bad input"); }, "bad input", false, 0.35f},
      {"anti-aliasing", [] { throw Exception("no gradient"); }, "no gradient", true, 0.7f},
      {"anti-aliasing out of memory", [] { throw std::bad_alloc(); }, "Out of memory", true, 0.7f},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    THookScope Hook;
    auto Mask = MakeMask(8, 8, [](int32_t X, int32_t) { return X > 3; });
    TFakeManager* Manager = NewObject<TFakeManager>(8, 8);
    InterfacePtr<ISelectionManager> M(Manager);
    TFakeSelector* Selector = NewObject<TFakeSelector>(*Mask);
    InterfacePtr<ICalculateSelection> S(Selector);
    // A non-empty boundary makes the empty edge list checked below show that nothing was
    // published.
    Selector->Boundary = {{3, 2}, {3, 5}};
    if (C.InAntiAliasing)
      Manager->Gradient = InterfacePtr<ISelectionGradient>(NewObject<TFailingGradient>(C.Throw));
    else
      Selector->Throw = C.Throw;
    TOwned<TCalculateThread> T = Start(M, S, gaSoft);
    // A failed run never reaches csReady, so the wait is on Failed instead.
    ASSERT_TRUE(WaitUntil([&] { return T->Failed(); }));
    EXPECT_EQ(GHookCalls, 1);
    EXPECT_EQ(GHookMessage, C.Message);
    EXPECT_EQ(T->ErrorMessage(), C.Message);
    // The status is not advanced, nothing is published, and the progress stays where the run
    // was (the anti-aliasing no longer feeds it).
    EXPECT_EQ(T->GetStatus(), csSelecting);
    // The selector runs to its end only when the failure comes later, in the anti-aliasing.
    EXPECT_EQ(Selector->Finished, C.InAntiAliasing);
    EXPECT_EQ(T->Edges()->Count(), 0);
    EXPECT_EQ(T->Selection()->Width(), 0);
    EXPECT_FLOAT_EQ(T->GetProgress(), C.Progress);
    // A failed run ends its worker: freeing the thread does not block.
    T.reset();
  }
}

TEST(CalculateThreadTest, MaskWithoutPixelsHasNoOutline) {
  // A side of 0 leaves nothing to read along the other side's border.
  for (const auto& [W, H] : {std::pair{7, 0}, std::pair{0, 7}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << W << " x " << H);
    // All three sizes give a mask with no pixels, so there are not even border entries.
    EXPECT_TRUE(OutlineOf(*MakeMask(W, H, [](int32_t, int32_t) { return true; }), {}).empty());
  }
}

TEST(CalculateThreadTest, DefaultTraceWritesTwoLines) {
  testing::internal::CaptureStdout();
  Exception E("something failed");
  DefaultExceptionTrace(E);
  const std::string Out = testing::internal::GetCapturedStdout();
  // A header line with the address as 8 to 16 uppercase hex digits, then the message on its own
  // line.
  EXPECT_THAT(Out, testing::MatchesRegex("EXCEPTION at address [0-9A-F]{8,16} with message:\nsomething failed\n"));
}

TEST(CalculateThreadTest, RealRunProgressStaysWithinEachPhase) {
  // A document with a disc, preprocessed and selected through the real engine; the status and
  // progress are sampled while the run goes on.
  TOwned<TColorBitmap> Doc(NewObject<TColorBitmap>());
  Doc->Resize(400, 300);
  for (int32_t Y = 0; Y < 300; ++Y)
    for (int32_t X = 0; X < 400; ++X) {
      // A disc of radius 90 centred at (200, 150), in a colour well apart from the background.
      const bool In = (X - 200) * (X - 200) + (Y - 150) * (Y - 150) < 90 * 90;
      Doc->SetPixel(X, Y, In ? TColorPixel{220, 180, 40, 255} : TColorPixel{30, 60, 120, 255});
    }
  InterfacePtr<ISelectionManager> M(NewObject<TSoilleRegionManager>());
  M->Initialize(Doc.get());
  {
    // Preprocessing runs on its own thread object with no selector and is freed before the
    // selector is made from the same manager.
    TOwned<TCalculateThread> Pre = Start(M, nullptr, gaNone);
    ASSERT_TRUE(WaitUntil([&] { return Pre->GetStatus() == csReady; }));
  }
  InterfacePtr<ICalculateSelection> S = M->CreateSelector();
  // One inside marker of 255 at the disc centre and two outside markers of 0 near opposite
  // corners.
  S->DefineMarker(TPoint{200, 150}, 255);
  S->DefineMarker(TPoint{10, 10}, 0);
  S->DefineMarker(TPoint{390, 290}, 0);
  // gaVerySoft gives an anti-aliasing phase that softens, so csAntiAliasing can be sampled.
  TOwned<TCalculateThread> T = Start(M, S, gaVerySoft);
  float Last = 0;
  TCalculateStatus LastStatus = csSelecting;
  std::vector<TEdgeEntry> EdgesWhileSoftening;
  const auto End = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const TCalculateStatus St = T->GetStatus();
    const float P = T->GetProgress();
    // The phases follow each other, each announced only once its data is complete.
    ASSERT_GE(St, LastStatus);
    // Preprocessing is already done, so this run never reports it.
    ASSERT_NE(St, csPreprocessing);
    if (St == csSelecting) {
      EXPECT_LE(P, 0.7f);
    }
    if (St == csAntiAliasing) {
      // The 1e-6 tolerance allows for float rounding at the 0.7 boundary between the phases.
      EXPECT_GE(P, 0.7f - 1e-6f);
      // Takes one snapshot, at the first sample in csAntiAliasing.
      if (EdgesWhileSoftening.empty()) EdgesWhileSoftening = EdgeEntries(*T->Edges());
    }
    // Progress never goes back, apart from the same float tolerance.
    EXPECT_GE(P, Last - 1e-6f);
    Last = P;
    LastStatus = St;
    if (St == csReady) break;
    ASSERT_LT(std::chrono::steady_clock::now(), End);
    std::this_thread::yield();
  }
  EXPECT_FLOAT_EQ(T->GetProgress(), 1.0f);
  // Edges read while the edge was being softened are already the final outline.
  if (!EdgesWhileSoftening.empty()) {
    EXPECT_EQ(EdgesWhileSoftening, EdgeEntries(*T->Edges()));
  }
  const TGrayscaleBitmap* Sel = T->Selection();
  ASSERT_EQ(Sel->Width(), 400);
  // The centre marker's pixel is fully selected and the corner marker's is not.
  EXPECT_EQ(Sel->GetPixel(200, 150), 255);
  EXPECT_EQ(Sel->GetPixel(10, 10), 0);
  // The edge is soft: some pixels lie strictly between.
  int32_t Partial = 0;
  // Counts the pixels of the row through the centre whose values lie strictly between 0 and 255.
  for (int32_t X = 0; X < 400; ++X) Partial += Sel->GetPixel(X, 150) > 0 && Sel->GetPixel(X, 150) < 255;
  EXPECT_GT(Partial, 0);
}

}  // namespace
}  // namespace varnix
