#include "engine/ParallelLoops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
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

// Records what it is given; throws at item ThrowAt.
struct TRecordingConsumer {
  std::vector<uint64_t> Applied;
  uint64_t ThrowAt = UINT64_MAX;
  void Prefetch(uint64_t) const {}
  void Apply(uint64_t Item) {
    if (Item == ThrowAt) throw std::runtime_error("item " + std::to_string(Item));
    Applied.push_back(Item);
  }
};

TEST(PipelineTest, AppliesEveryItemInOrderWithOneOrTwoThreads) {
  // Far more items than the ring holds, in bursts with pauses between them (as a walk over the
  // levels pushes them), so that the ring wraps, fills and drains many times.
  std::vector<uint64_t> Items;
  for (uint64_t I = 0; I < 200000; ++I) Items.push_back(I * 0x9E3779B97F4A7C15ull);
  for (int32_t Threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << Threads << " threads");
    TThreadCountScope Scope(Threads);
    TRecordingConsumer Consumer;
    TPipeline<TRecordingConsumer> Pipeline(Consumer);
    for (size_t I = 0; I < Items.size(); ++I) {
      Pipeline.Push(Items[I]);
      if (I % 50000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pipeline.Finish();
    EXPECT_FALSE(Pipeline.Failed());
    EXPECT_EQ(Consumer.Applied, Items);
  }
}

TEST(PipelineTest, ExceptionOfTheConsumerStopsItAndReachesFinish) {
  TThreadCountScope Scope(2);
  TRecordingConsumer Consumer;
  Consumer.ThrowAt = 1000;
  TPipeline<TRecordingConsumer> Pipeline(Consumer);
  // Pushing goes on without blocking once the consumer has stopped, however many items follow.
  for (uint64_t I = 0; I < 100000; ++I) Pipeline.Push(I);
  try {
    Pipeline.Finish();
    FAIL() << "no exception";
  } catch (const std::runtime_error& E) {
    EXPECT_EQ(std::string(E.what()), "item 1000");
  }
  EXPECT_TRUE(Pipeline.Failed());
  ASSERT_EQ(Consumer.Applied.size(), 1000u);
  EXPECT_EQ(Consumer.Applied.back(), 999u);
}

TEST(PipelineTest, DestroyedWithoutFinishJoinsTheConsumer) {
  // A producer that fails itself leaves through the destructor, which must not hang or throw.
  TThreadCountScope Scope(2);
  TRecordingConsumer Consumer;
  {
    TPipeline<TRecordingConsumer> Pipeline(Consumer);
    for (uint64_t I = 0; I < 30000; ++I) Pipeline.Push(I);
  }
  EXPECT_EQ(Consumer.Applied.size(), 30000u);
}

}  // namespace
}  // namespace varnix
