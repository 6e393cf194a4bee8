// Runs the real varnix-host (or any program) as a child process, headless, with extra
// environment, and captures its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnix::test {

struct TRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadText(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Runs Program with Args (VARNIX_UI=headless) and the extra environment Env.
inline TRun RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                       const std::vector<std::pair<std::string, std::string>>& Env = {}) {
  const std::string OutFile = ::testing::TempDir() + "/run-out-" + std::to_string(getpid());
  const std::string ErrFile = ::testing::TempDir() + "/run-err-" + std::to_string(getpid());
  const pid_t Child = fork();
  if (Child == 0) {
    const int O = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int E = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(O, 1);
    dup2(E, 2);
    setenv("VARNIX_UI", "headless", 1);
    for (const auto& [K, V] : Env) setenv(K.c_str(), V.c_str(), 1);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  TRun R;
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Out = ReadText(OutFile);
  R.Err = ReadText(ErrFile);
  std::remove(OutFile.c_str());
  std::remove(ErrFile.c_str());
  return R;
}

}  // namespace varnix::test
