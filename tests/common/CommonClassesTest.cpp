/*
 * Exercises the thread, event, change-notification, locking and interval-timer classes through
 * small subclasses whose Execute or Change records what it saw in atomics, strings or counters
 * owned by the test. Objects are made with NewObject and released with Free, and the thread cases
 * check that Free terminates and waits for a started worker before the object goes away. Short
 * sleeps give a worker time to run, or to misbehave, before a check.
 */
#include "common/CommonClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace varnix {
namespace {

// Records whether Execute saw the derived constructor's work.
class TProbeThread : public TCommonThread {
 public:
  TProbeThread(bool Suspended, std::atomic<int>* Runs) : TCommonThread(Suspended), FRuns(Runs) {
    // Give a worker that started too early every chance to run before construction ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FConstructed.store(true);
  }
  // Written only by Execute and read by the test after WaitFor, once the worker is done.
  std::atomic<bool> SawConstructed{false};

 protected:
  void Execute() override {
    // Copies the flag as Execute begins, so true shows the worker started only after the derived
    // constructor had finished.
    SawConstructed.store(FConstructed.load());
    FRuns->fetch_add(1);
  }

 private:
  // Counter owned by the test; it must outlive the thread, which holds only this pointer.
  std::atomic<int>* FRuns;
  std::atomic<bool> FConstructed{false};
};

TEST(CommonThread, StartsOnlyAfterTheMostDerivedConstructor) {
  std::atomic<int> Runs{0};
  TProbeThread* T = NewObject<TProbeThread>(false, &Runs);
  T->WaitFor();
  EXPECT_EQ(Runs.load(), 1);
  EXPECT_TRUE(T->SawConstructed.load());
  EXPECT_TRUE(T->Finished());
  Free(T);
}

TEST(CommonThread, SuspendedThreadWaitsForResume) {
  std::atomic<int> Runs{0};
  TProbeThread* T = NewObject<TProbeThread>(true, &Runs);
  // A worker that ignored the suspension would have run within these 30 ms, so Runs still at 0
  // shows it waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Runs.load(), 0);
  // A thread created suspended starts with a count of 1, which the single Resume below undoes.
  EXPECT_EQ(T->SuspendCount(), 1);
  T->Resume();
  T->WaitFor();
  EXPECT_EQ(Runs.load(), 1);
  Free(T);
}

TEST(CommonThread, FreeingANeverStartedThreadDoesNotRunExecute) {
  std::atomic<int> Runs{0};
  // Runs staying at 0 shows Free released a never-resumed thread without running Execute.
  Free(NewObject<TProbeThread>(true, &Runs));
  EXPECT_EQ(Runs.load(), 0);
}

class TLoopThread : public TCommonThread {
 public:
  TLoopThread() : TCommonThread(false) {}

 protected:
  // Ends only when Terminate is requested, so Free can return only after asking for that.
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(CommonThread, FreeingARunningThreadTerminatesAndWaits) {
  TLoopThread* T = NewObject<TLoopThread>();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // After 5 ms the worker is still looping, so Free meets a running thread.
  EXPECT_FALSE(T->Finished());
  Free(T);  // would hang if Terminate were not called
}

// Waits (at most two seconds) for the stop request, keeps working a little after it, then
// records what it saw and that it left Execute.
class TLingeringThread : public TCommonThread {
 public:
  TLingeringThread(std::atomic<bool>* SawTerminate, std::atomic<bool>* Left)
      : TCommonThread(false), FSawTerminate(SawTerminate), FLeft(Left) {}

 protected:
  void Execute() override {
    // The 2000 polls of 1 ms bound the wait, so a missing Terminate fails the check instead of
    // hanging the test.
    for (int I = 0; I < 2000 && !Terminated(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FSawTerminate->store(Terminated());
    // The 20 ms of work after seeing Terminated would leave Left false if Free returned without
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FLeft->store(true);
  }

 private:
  std::atomic<bool>* FSawTerminate;
  std::atomic<bool>* FLeft;
};

// Suspend cannot stop a POSIX thread, so a started thread must be terminated and waited for even
// when its SuspendCount is back at 1; freeing it without waiting would pull the object from under
// Execute.
TEST(CommonThread, FreeingAStartedThreadWaitsEvenAfterSuspend) {
  std::atomic<bool> SawTerminate{false}, Left{false};
  TLingeringThread* T = NewObject<TLingeringThread>(&SawTerminate, &Left);
  // Suspend on a running thread raises the count from 0 to 1, the same count as a thread created
  // suspended.
  T->Suspend();
  EXPECT_EQ(T->SuspendCount(), 1);
  Free(T);
  EXPECT_TRUE(Left.load()) << "the object was freed while Execute still ran";
  EXPECT_TRUE(SawTerminate.load()) << "Free did not call Terminate";
}

class TRaisingThread : public TCommonThread {
 public:
  explicit TRaisingThread(bool Handle) : TCommonThread(false), FHandle(Handle) {}
  std::string Seen;

 protected:
  // Thrown on the worker; the test expects WaitFor to return and the thread to be finished
  // regardless.
  void Execute() override { throw Exception("failed in Execute"); }
  void HandleException(Exception& E) override {
    // With FHandle false the override does nothing, so Seen stays empty.
    if (FHandle) Seen = E.Message();
  }

 private:
  bool FHandle;
};

TEST(CommonThread, ExceptionInExecuteReachesHandleExceptionAndFinishes) {
  for (bool Handle : {true, false}) {
    SCOPED_TRACE(Handle ? "overridden handler" : "ignoring handler");
    TRaisingThread* T = NewObject<TRaisingThread>(Handle);
    // Execute never sets ReturnValue, so WaitFor returns 0.
    EXPECT_EQ(T->WaitFor(), 0u);
    EXPECT_TRUE(T->Finished());
    EXPECT_EQ(T->Seen, Handle ? "failed in Execute" : "");
    Free(T);
  }
}

// Failures of the standard library inside Execute reach HandleException as the system's own
// exceptions (an escaping std::exception would end the process); ReturnValue is the exit code.
class TForeignRaisingThread : public TCommonThread {
 public:
  enum TKind { rkNone, rkBadAlloc, rkStd };
  explicit TForeignRaisingThread(TKind Kind) : TCommonThread(false), FKind(Kind) {}
  std::string Seen = "nothing";
  std::string SeenClass;

 protected:
  void Execute() override {
    // Set before any throw, so every case, failing or not, expects 7 from WaitFor.
    ReturnValue = 7;
    if (FKind == rkBadAlloc) throw std::bad_alloc();
    if (FKind == rkStd) throw std::length_error("vector too long");
  }
  void HandleException(Exception& E) override {
    Seen = E.Message();
    SeenClass = E.ClassName();
  }

 private:
  TKind FKind;
};

TEST(CommonThread, ForeignExceptionsReachHandleExceptionAndWaitForReturnsTheExitCode) {
  struct Case {
    TForeignRaisingThread::TKind Kind;
    const char* Message;
    const char* ClassName;
  };
  // rkNone throws nothing, so HandleException never runs and Seen keeps "nothing"; std::bad_alloc
  // arrives as EOutOfMemory, other std exceptions as plain Exception carrying their what() text.
  const Case Cases[] = {{TForeignRaisingThread::rkNone, "nothing", ""},
                        {TForeignRaisingThread::rkBadAlloc, "Out of memory", "EOutOfMemory"},
                        {TForeignRaisingThread::rkStd, "vector too long", "Exception"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    TForeignRaisingThread* T = NewObject<TForeignRaisingThread>(C.Kind);
    EXPECT_EQ(T->WaitFor(), 7u);
    EXPECT_EQ(T->WaitFor(), 7u) << "a second wait answers at once";
    EXPECT_TRUE(T->Finished());
    EXPECT_EQ(T->Seen, C.Message);
    EXPECT_EQ(T->SeenClass, C.ClassName);
    Free(T);
  }
}

TEST(CommonThread, FreeOnTerminateFreesItself) {
  // Static because the local class's destructor cannot capture a local variable; reset so a
  // repeated run starts from false.
  static std::atomic<bool> Destroyed;
  Destroyed = false;
  class TSelfFreeing : public TCommonThread {
   public:
    // Created suspended so FreeOnTerminate is set before Execute can run and finish.
    TSelfFreeing() : TCommonThread(true) { FreeOnTerminate = true; }
    ~TSelfFreeing() override { Destroyed = true; }

   protected:
    void Execute() override {}
  };
  // The pointer is dropped at once because the thread frees itself and must not be touched after
  // Resume.
  NewObject<TSelfFreeing>()->Resume();
  for (int i = 0; i < 2000 && !Destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Destroyed);
}

TEST(CommonThread, PriorityMapping) {
  std::atomic<int> Runs{0};
  TProbeThread* T = NewObject<TProbeThread>(false, &Runs);
  T->SetPriority(tpLower);
  EXPECT_EQ(T->GetPriority(), tpNormal) << "POSIX threads report level 0";
  Free(T);
  // -15 maps to tpIdle, -1 to tpLower, 15 to tpTimeCritical, and 7 falls back to tpNormal.
  EXPECT_EQ(PriorityFromLevel(-15), tpIdle);
  EXPECT_EQ(PriorityFromLevel(-1), tpLower);
  EXPECT_EQ(PriorityFromLevel(15), tpTimeCritical);
  EXPECT_EQ(PriorityFromLevel(7), tpNormal);
}

TEST(CommonEvent, ManualStaysOpenAutoResetsOnWait) {
  TCommonEvent Manual(etManualReset), Auto(etAutoReset);
  // WaitFor(0) polls without blocking: a manual event stays signaled until ResetEvent, an auto
  // event is consumed by the first successful wait.
  EXPECT_EQ(Manual.WaitFor(0), wrTimeout);
  Manual.SetEvent();
  EXPECT_EQ(Manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(Manual.WaitFor(0), wrSignaled);
  Manual.ResetEvent();
  EXPECT_EQ(Manual.WaitFor(0), wrTimeout);
  Auto.SetEvent();
  EXPECT_EQ(Auto.WaitFor(0), wrSignaled);
  EXPECT_EQ(Auto.WaitFor(0), wrTimeout);
}

class TCountingUpdated : public TUpdatedObject {
 public:
  int Changes = 0;
  // ProcessChange is protected; Modify exposes it to the tests.
  void Modify() { ProcessChange(); }

 protected:
  void Change() override {
    ++Changes;
    TUpdatedObject::Change();
  }
};

TEST(UpdatedObject, NestedBracketsFoldIntoOneChange) {
  TCountingUpdated U;
  // Three BeginUpdate calls need three EndUpdate calls, and the five modifications inside fold
  // into one Change on the last.
  for (int i = 0; i < 3; ++i) U.BeginUpdate();
  for (int i = 0; i < 5; ++i) U.Modify();
  U.EndUpdate();
  U.EndUpdate();
  EXPECT_EQ(U.Changes, 0);
  U.EndUpdate();
  EXPECT_EQ(U.Changes, 1);
  U.EndUpdate();  // unmatched: ignored
  EXPECT_EQ(U.UpdateCount(), 0);
  EXPECT_EQ(U.Changes, 1);
}

TEST(UpdatedObject, ChangeFromHandlerIsDroppedAndExceptionClearsInChange) {
  TCountingUpdated U;
  int Calls = 0;
  U.OnChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &U);
    ++Calls;
    // Modify from inside the handler while a change is running; Calls staying at 1 shows the
    // nested change is dropped rather than recursing.
    U.Modify();
  };
  U.Modify();
  EXPECT_EQ(Calls, 1);
  // The throw passes out of Modify, and the next Modify still reaches its handler, so the
  // in-change state was cleared on the exception path.
  U.OnChange = [&](TObject*) { throw Exception("handler failed"); };
  EXPECT_THROW(U.Modify(), Exception);
  U.OnChange = [&](TObject*) { ++Calls; };
  U.Modify();
  EXPECT_EQ(Calls, 2) << "InChange was cleared by the exception";
}

TEST(LockedObject, SameThreadLocksTwiceAndOthersWait) {
  TLockedObject L;
  L.Lock();
  // Lock is reentrant for its owner, so two Locks need two Unlocks before Other can enter.
  L.Lock();
  std::atomic<bool> Entered{false};
  std::thread Other([&] {
    L.Lock();
    Entered = true;
    L.Unlock();
  });
  // Gives Other time to block in Lock before the first Unlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  L.Unlock();
  EXPECT_FALSE(Entered.load()) << "one Unlock must not release a twice-locked section";
  L.Unlock();
  Other.join();
  EXPECT_TRUE(Entered.load());
  TOwnedLockedObject O;
  // The owned variant answers -1 from _AddRef and allows the same nested Lock and Unlock.
  EXPECT_EQ(O._AddRef(), -1);
  O.Lock();
  O.Lock();
  O.Unlock();
  O.Unlock();
}

TEST(IntervalTimer, DifferenceSurvivesWrapAround) {
  // Difference counts forward modulo 2^32: from 4294967291 it is 5 steps to wrap to 0, and 5 more
  // reach 5, giving 10.
  EXPECT_EQ(TIntervalTimer::Difference(5, 4294967291u), 10u);
  EXPECT_EQ(TIntervalTimer::Difference(100, 40), 60u);
  TIntervalTimer T;
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  const uint32_t I = T.GetInterval();
  EXPECT_GE(I, 15u);
  // The upper bound catches a reading that wrapped below zero, which would be close to 2^32.
  EXPECT_LT(I, 60000u);
}

}  // namespace
}  // namespace varnix
