/*
 * Exercises TLogFile against a file in a temporary folder. Lines are appended with CR LF, Start
 * adds a blank separator line only once the file exists, and Clear deletes the file. Further tests
 * check the thread and time-stamp prefix layout and the cases where nothing is written. They also
 * check that Log and Start wait for the object's lock, that Start throws EWriteError while Log
 * drops failures, and that lines from concurrent threads stay whole.
 */
#include "common/LogFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/StreamErrors.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  testing::TTempDir Dir;
  // The fixture is built anew for each test, so each test gets its own TTempDir and path.
  const std::string Path = Dir / "test.log";
};

TEST_F(LogFileTest, LinesEndWithCrLfAndStartSeparatesRuns) {
  TLogFile Log(Path);
  Log.Start();
  // With no file yet, Start writes nothing; the later Start, after "abc", appends a bare CR LF.
  EXPECT_NE(access(Path.c_str(), F_OK), 0) << "Start creates nothing";
  Log.Log("abc");
  EXPECT_EQ(testing::ReadFile(Path), "abc\r\n");
  Log.Start();
  Log.LogFmt("%d-%s", 7, "x");
  EXPECT_EQ(testing::ReadFile(Path), "abc\r\n\r\n7-x\r\n");
  Log.Clear();
  EXPECT_NE(access(Path.c_str(), F_OK), 0);
  Log.Clear();  // a failed deletion is ignored
}

TEST_F(LogFileTest, ThreadPrefixInsideTimeStamp) {
  TLogFile Log(Path);
  Log.ShowThreadID = true;
  Log.TimeStamp = lfTimePrecise;
  Log.Log("hello");
  const std::string Text = testing::ReadFile(Path);
  // h:nn:ss.zzz: Thread N: hello CR LF
  int H, M, S, Ms, Tid, Used = 0;
  // %n stores the count of characters read so far without adding to the return value, so 5 means
  // every field matched and Used points at the message.
  ASSERT_EQ(std::sscanf(Text.c_str(), "%d:%2d:%2d.%3d: Thread %d: %n", &H, &M, &S, &Ms, &Tid, &Used), 5) << Text;
  EXPECT_EQ(Text.substr(static_cast<size_t>(Used)), "hello\r\n");
  // An hour below 10 puts the first colon at index 1, as in "9:05:07.123".
  EXPECT_EQ(Text.find(':'), H < 10 ? 1u : 2u) << "hours without a leading zero";
  EXPECT_EQ(Text[Text.find('.') + 4], ':') << "three millisecond digits";
}

TEST_F(LogFileTest, InactiveEmptyNameAndMissingFolderDoNothing) {
  TLogFile Empty("");
  Empty.Log("x");
  Empty.Start();
  TLogFile Missing(Dir / "no/such/folder/log.txt");
  EXPECT_NO_THROW(Missing.Log("x"));
  TLogFile Inactive(Path);
  Inactive.Active = false;
  Inactive.Log("x");
  EXPECT_NE(access(Path.c_str(), F_OK), 0);
}

// Log and Start write only while they hold the object's lock.
TEST_F(LogFileTest, WritesWaitForTheLock) {
  TLogFile Log(Path);
  Log.Log("a");
  const struct {
    void (*Write)(TLogFile&);
    const char* After;
  } Steps[] = {{[](TLogFile& L) { L.Log("b"); }, "a\r\nb\r\n"}, {[](TLogFile& L) { L.Start(); }, "a\r\nb\r\n\r\n"}};
  std::string Before = "a\r\n";
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.After);
    Log.Lock();
    std::thread Writer([&Log, &Step] { Step.Write(Log); });
    // Gives the writer time to reach its write; a Log or Start that ignored the lock would already
    // have changed the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(testing::ReadFile(Path), Before) << "written while another thread held the lock";
    Log.Unlock();
    Writer.join();
    EXPECT_EQ(testing::ReadFile(Path), Step.After);
    Before = Step.After;
  }
}

// A path that exists but cannot be appended to (a folder): Start reports it, Log loses the line.
TEST_F(LogFileTest, StartRaisesFileErrorsAndLogSwallowsThem) {
  TLogFile Log(Dir.Path());
  try {
    Log.Start();
    ADD_FAILURE() << "no exception";
  } catch (const EWriteError& E) {
    // rfind with position 0 can only match at the start, so this checks that the message starts
    // with the prefix.
    EXPECT_EQ(E.Message().rfind("Cannot write log file \"" + Dir.Path() + "\". ", 0), 0u) << E.Message();
  }
  EXPECT_NO_THROW(Log.Log("x"));
  // The failed Start released the lock: another thread can still log.
  std::thread([&Log] { Log.Log("y"); }).join();
}

TEST_F(LogFileTest, LinesFromThreadsNeverInterleave) {
  TLogFile Log(Path);
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t)
    Threads.emplace_back([&Log, t] {
      for (int i = 0; i < 200; ++i) Log.Log(std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& T : Threads) T.join();
  std::istringstream Lines(testing::ReadFile(Path));
  std::string Line;
  int Count = 0;
  while (std::getline(Lines, Line)) {
    // getline strips only the LF, so each line is 50 letters plus its CR.
    ASSERT_EQ(Line.size(), 51u);
    // The first character unlike the first letter must be that CR at index 50, so no line mixes
    // two threads' letters.
    EXPECT_EQ(Line.find_first_not_of(Line[0]), 50u);
    ++Count;
  }
  EXPECT_EQ(Count, 800);
}

TEST(LogFile, FormatsDebugMessageWithAddress) {
  EXPECT_EQ(Format("[%p] %s", reinterpret_cast<void*>(0x10), "m"), "[0x10] m");
  // Only called here; nothing about its output is checked.
  LogDebugMessage(reinterpret_cast<void*>(0x10), "discarded");
}

}  // namespace
}  // namespace varnix
