// Child processes and a private X server for the tests that open real windows: a child with its
// own environment and output file, killed when its owner goes; a free display number; an Xvfb
// server on it; and waiting for a condition with a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace varnix::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with this process's environment, where Env's NAME=VALUE entries replace the
// variables of the same name; killed and reaped when the owner goes. Empty state: pid 0.
class TChild {
 public:
  TChild() = default;
  TChild(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const fs::path& Out,
         const fs::path& WorkDir = {}) {
    std::vector<char*> A, E;
    for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
    A.push_back(nullptr);
    std::vector<std::string> All;
    auto Name = [](const std::string& S) { return S.substr(0, S.find('=')); };
    for (char** P = environ; *P; ++P) {
      const std::string S = *P;
      if (std::none_of(Env.begin(), Env.end(), [&](const std::string& E) { return Name(E) == Name(S); }))
        All.push_back(S);
    }
    for (const auto& S : Env) All.push_back(S);
    for (auto& S : All) E.push_back(S.data());
    E.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    if (!WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&Actions, WorkDir.c_str());
    if (posix_spawn(&FPid, A[0], &Actions, nullptr, A.data(), E.data()) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&Actions);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  TChild(TChild&& O) noexcept : FPid(std::exchange(O.FPid, 0)) {}
  TChild& operator=(TChild&& O) noexcept {
    if (this != &O) {
      Stop();
      FPid = std::exchange(O.FPid, 0);
    }
    return *this;
  }
  ~TChild() { Stop(); }
  pid_t Pid() const { return FPid; }
  // Waits for the exit code; -1 on time-out (the process keeps running).
  int Wait(std::chrono::milliseconds Limit) {
    const auto End = Clock::now() + Limit;
    while (FPid) {
      int Status = 0;
      if (waitpid(FPid, &Status, WNOHANG) == FPid) {
        FPid = 0;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
      }
      if (Clock::now() > End) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Stop() noexcept {
    if (!FPid) return;
    kill(FPid, SIGTERM);
    int Status;
    for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(FPid, &Status, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &Status, 0);
    }
    FPid = 0;
  }

 private:
  pid_t FPid = 0;
};

// A display number no X server uses.
inline int FreeDisplayNumber() {
  for (int N = 90 + ::getpid() % 50; N < 400; ++N)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(N)) && !fs::exists("/tmp/.X" + std::to_string(N) + "-lock"))
      return N;
  return -1;
}

// Runs a shell command line and returns its exit code.
inline int Shell(const std::string& Command) { return std::system(Command.c_str()); }

inline bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (!Done()) {
    if (Clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A private Xvfb server on a free display (":N" in Name), for the real-window tests; Name stays
// empty when it did not come up (its output is in Dir/xvfb.txt).
struct TXvfb {
  TChild Server;
  std::string Name;
  explicit TXvfb(const fs::path& Dir) {
    const int Display = FreeDisplayNumber();
    if (Display < 0) return;
    const std::string D = ":" + std::to_string(Display);
    Server = TChild({"/usr/bin/Xvfb", D, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, Dir / "xvfb.txt");
    if (Server.Pid() != 0 &&
        WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(Display)); }, std::chrono::seconds(15)))
      Name = D;
  }
};

}  // namespace varnix::test
