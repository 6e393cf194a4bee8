#include "engine/ParallelLoops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestUtils.h"

namespace varnix {
namespace {

using test::TThreadCountScope;

TEST(ParallelLoopsTest, ThreadCountIsLimitedAndRestorable) {
  SetEngineThreadCount(100);
  EXPECT_EQ(EngineThreadCount(), MaxEngineThreads);
  SetEngineThreadCount(3);
  EXPECT_EQ(EngineThreadCount(), 3);
  SetEngineThreadCount(0);
  EXPECT_GE(EngineThreadCount(), 1);
  EXPECT_LE(EngineThreadCount(), MaxEngineThreads);
}

TEST(ParallelLoopsTest, SlicesAreConsecutiveInWorkerOrder) {
  // Worker k's slice comes right before worker k + 1's: the order in which the output pass
  // joins its edge lists.
  struct {
    int32_t Threads, Count, MinSlice, Workers;
  } const Cases[] = {{1, 100, 1, 1}, {2, 100, 1, 2}, {3, 100, 1, 3}, {2, 100, 64, 1}, {2, 128, 64, 2},
                     {3, 5, 1, 3},   {4, 3, 1, 3},   {2, 1, 1, 1},   {2, 0, 1, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Threads << " threads, " << C.Count << " items, slices of " << C.MinSlice);
    TThreadCountScope Scope(C.Threads);
    std::mutex Lock;
    std::vector<std::pair<int32_t, int32_t>> Slices(MaxEngineThreads, {-1, -1});
    int32_t Calls = 0;
    ParallelSlices(C.Count, C.MinSlice, [&](int32_t Worker, int32_t Begin, int32_t End) {
      std::lock_guard<std::mutex> Guard(Lock);
      ++Calls;
      Slices[static_cast<size_t>(Worker)] = {Begin, End};
    });
    EXPECT_EQ(Calls, C.Workers);
    int32_t Next = 0;
    for (int32_t W = 0; W < C.Workers; ++W) {
      EXPECT_EQ(Slices[static_cast<size_t>(W)].first, Next) << "worker " << W;
      EXPECT_LT(Slices[static_cast<size_t>(W)].first, Slices[static_cast<size_t>(W)].second) << "worker " << W;
      Next = Slices[static_cast<size_t>(W)].second;
    }
    EXPECT_EQ(Next, C.Count);
  }
}

TEST(ParallelLoopsTest, ExceptionOfAWorkerReachesTheCallerAfterAllStopped) {
  TThreadCountScope Scope(2);
  std::atomic<int32_t> Finished{0};
  try {
    ParallelSlices(100, 1, [&](int32_t Worker, int32_t, int32_t) {
      if (Worker == 1) throw std::runtime_error("worker 1 failed");
      ++Finished;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& E) {
    EXPECT_EQ(std::string(E.what()), "worker 1 failed");
  }
  EXPECT_EQ(Finished.load(), 1);
  // When both fail, the lower-numbered worker's exception wins.
  try {
    ParallelSlices(100, 1, [&](int32_t Worker, int32_t, int32_t) {
      throw std::runtime_error("worker " + std::to_string(Worker));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& E) {
    EXPECT_EQ(std::string(E.what()), "worker 0");
  }
}

TEST(ParallelLoopsTest, IndicesRunOnceEachAndStopWhenABodyAnswersFalse) {
  for (int32_t Threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << Threads << " thread(s)");
    TThreadCountScope Scope(Threads);
    std::vector<std::atomic<int32_t>> Runs(1000);
    ParallelIndices(1000, [&](int32_t Worker, int32_t Index) {
      EXPECT_LT(Worker, Threads);
      ++Runs[static_cast<size_t>(Index)];
      return true;
    });
    for (size_t I = 0; I < Runs.size(); ++I) ASSERT_EQ(Runs[I].load(), 1) << "index " << I;

    // After index 10 answers false no worker takes a further index; a worker that had already
    // taken one finishes it.
    std::atomic<int32_t> Taken{0};
    ParallelIndices(1000000, [&](int32_t, int32_t Index) {
      ++Taken;
      return Index != 10;
    });
    if (Threads == 1)
      EXPECT_EQ(Taken.load(), 11);
    else
      EXPECT_LT(Taken.load(), 1000000);
  }
}

}  // namespace
}  // namespace varnix
