// Splitting independent passes of the engine between the machine's cores.
//
// Only passes whose result cannot depend on how they are split use these helpers: every pixel,
// row or column is computed by exactly the same sequence of operations whichever worker runs it,
// and results that are concatenated (edge lists) are joined in index order. A serial run
// (SetEngineThreadCount(1)) and a parallel run therefore give the same bytes.
//
// The workers are plain threads started per call and joined before the call returns; the calling
// thread is worker 0. An exception thrown by the body in any worker is rethrown in the caller
// after every worker has stopped (the lowest-numbered worker's exception wins).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace varnix {

// The most workers a pass ever uses; per-worker arrays of this size are always large enough.
inline constexpr int32_t MaxEngineThreads = 16;

// How many workers a parallel pass may use: the value set with SetEngineThreadCount, or, by
// default, the number of hardware threads; 1 ... MaxEngineThreads.
int32_t EngineThreadCount();
// Count <= 0 restores the default; larger counts than MaxEngineThreads are cut to it. Affects
// passes started afterwards.
void SetEngineThreadCount(int32_t Count);

// Calls Body(Worker, Begin, End) on consecutive slices [Begin, End) of [0, Count), one slice per
// worker (Worker < MaxEngineThreads), slice k before slice k + 1 in index order. Fewer workers are used when a slice would
// hold fewer than MinSlice items; Count <= 0 calls nothing.
void ParallelSlices(int32_t Count, int32_t MinSlice,
                    const std::function<void(int32_t Worker, int32_t Begin, int32_t End)>& Body);

// Calls Body(Worker, Index) once for every Index of [0, Count) (Worker < MaxEngineThreads); the
// workers take the next index
// from a shared counter, so uneven items balance. A body that returns false stops every worker
// from taking further indices (used for cancellation).
void ParallelIndices(int32_t Count, const std::function<bool(int32_t Worker, int32_t Index)>& Body);

// Waits a little in a wait loop (Turn counts the turns so far, from 0): a pause instruction at
// first, then a turn of the scheduler, and after many turns a sleep of 50 microseconds.
void SpinPause(uint32_t& Turn);

// Hands a stream of 64-bit items from the calling thread (the producer) to a consumer that
// applies them in the order they were pushed, on a thread of its own: a serial pass can leave its
// bookkeeping to a second core. With one engine thread, or when no thread can be started, Push
// applies each item at once, so the consumer sees the same items in the same order either way.
//
// TConsumer provides Apply(uint64_t) and Prefetch(uint64_t), a hint for an item a few places
// ahead of the one being applied. An exception thrown by Apply stops the consuming: Failed()
// tells the producer, further items are dropped, and Finish() rethrows it. The destructor lets
// the consumer apply what was pushed and joins it, without rethrowing (the way out of a producer
// that fails itself).
template <class TConsumer>
class TPipeline {
 public:
  explicit TPipeline(TConsumer& Consumer) : FConsumer(Consumer) {
    if (EngineThreadCount() < 2) return;
    FRing.resize(Capacity);
    try {
      FThread = std::thread([this] { Consume(); });
      FThreaded = true;
    } catch (const std::system_error&) {
      // No thread to be had: the items are applied in the producer.
    }
  }
  ~TPipeline() { Stop(); }
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  void Push(uint64_t Item) {
    if (!FThreaded) {
      FConsumer.Apply(Item);
      return;
    }
    if (FTail - FHeadSeen == Capacity && !WaitForRoom()) return;
    FRing[FTail & (Capacity - 1)] = Item;
    // Published in batches: one shared store per batch, not per item.
    if ((++FTail & (Batch - 1)) == 0) FPublished.store(FTail, std::memory_order_release);
  }

  bool Failed() const { return FFailed.load(std::memory_order_relaxed); }

  // Returns once every item pushed has been applied; rethrows the consumer's exception.
  void Finish() {
    Stop();
    if (FError) std::rethrow_exception(FError);
  }

 private:
  static constexpr size_t Capacity = size_t(1) << 14;  // a power of two
  static constexpr size_t Batch = 256;                 // divides Capacity
  static constexpr size_t PrefetchDistance = 16;

  // Publishes every item pushed, tells the consumer that no more follow and waits until it has
  // applied them (or failed).
  void Stop() {
    if (!FThread.joinable()) return;
    FPublished.store(FTail, std::memory_order_release);
    FDone.store(true, std::memory_order_release);
    FThread.join();
  }

  // Waits until the consumer has made room; false when it has failed (the item is dropped).
  bool WaitForRoom() {
    FPublished.store(FTail, std::memory_order_release);
    for (uint32_t Turn = 0;; SpinPause(Turn)) {
      if (FFailed.load(std::memory_order_acquire)) return false;
      FHeadSeen = FHead.load(std::memory_order_acquire);
      if (FTail - FHeadSeen < Capacity) return true;
    }
  }

  void Consume() {
    try {
      size_t Head = 0;
      for (uint32_t Turn = 0;;) {
        const size_t Tail = FPublished.load(std::memory_order_acquire);
        if (Head == Tail) {
          // Done is set after the last publication: seen empty once more, nothing is left.
          if (FDone.load(std::memory_order_acquire) && FPublished.load(std::memory_order_acquire) == Head) return;
          SpinPause(Turn);
          continue;
        }
        Turn = 0;
        for (; Head != Tail; ++Head) {
          if (Tail - Head > PrefetchDistance) FConsumer.Prefetch(FRing[(Head + PrefetchDistance) & (Capacity - 1)]);
          FConsumer.Apply(FRing[Head & (Capacity - 1)]);
          if (((Head + 1) & (Batch - 1)) == 0) FHead.store(Head + 1, std::memory_order_release);
        }
        FHead.store(Head, std::memory_order_release);
      }
    } catch (...) {
      FError = std::current_exception();
      FFailed.store(true, std::memory_order_release);
    }
  }

  TConsumer& FConsumer;
  bool FThreaded = false;
  std::vector<uint64_t> FRing;
  std::thread FThread;
  // The producer's side.
  size_t FTail = 0;      // items pushed
  size_t FHeadSeen = 0;  // the consumer's count as last read
  // Shared.
  alignas(64) std::atomic<size_t> FPublished{0};  // items the consumer may read
  alignas(64) std::atomic<size_t> FHead{0};       // items applied
  std::atomic<bool> FDone{false};
  std::atomic<bool> FFailed{false};
  std::exception_ptr FError;  // written by the consumer before FFailed, read after the join
};

}  // namespace varnix
