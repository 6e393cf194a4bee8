// Fixtures shared by the tests of the OS services and of the settings: a stand-in for the
// desktop's URL opener and the capture of an output stream. Scratch folders, environment
// overrides and file helpers come from the test-support library.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace varnix::testing {

// A stand-in for the desktop's opener (xdg-open, or open on macOS), put first on PATH. Each run
// prints noise on its standard output and error output, waits until the test creates the
// file Release() names (when Gated), then appends its URL as one line to the log and creates
// the file Done() names.
class TFakeOpener {
 public:
  explicit TFakeOpener(bool Gated = false)
      : FPath("PATH", FDir.Path() + (std::getenv("PATH") ? std::string(":") + std::getenv("PATH") : std::string())) {
#ifdef __APPLE__
    const std::string Name = "open";
#else
    const std::string Name = "xdg-open";
#endif
    std::string Script = "#!/bin/sh\necho opener-stdout-noise\necho opener-stderr-noise >&2\n";
    if (Gated)
      Script += "n=0\nwhile [ ! -e '" + Release() + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n";
    Script += "printf '%s\\n' \"$1\" >> '" + Log() + "'\n: > '" + Done() + "'\n";
    WriteFile(FDir / Name, Script);
    std::filesystem::permissions(FDir / Name, std::filesystem::perms::owner_all);
  }

  std::string Log() const { return FDir / "opened.log"; }
  std::string Done() const { return FDir / "done"; }
  std::string Release() const { return FDir / "release"; }
  void Open() const { WriteFile(Release(), ""); }
  // The URLs opened so far, one per run.
  std::vector<std::string> Opened() const {
    std::vector<std::string> Lines;
    std::istringstream In(ReadFile(Log()));
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
  }

 private:
  TTempDir FDir;
  TEnvOverride FPath;
};

// Redirects a file descriptor (1 or 2) into a file while the object lives.
class TCaptureFd {
 public:
  TCaptureFd(int Fd, const std::string& File) : FFd(Fd) {
    ::fflush(nullptr);
    FSaved = ::dup(Fd);
    const int Target = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(Target, Fd);
    ::close(Target);
  }
  ~TCaptureFd() { Restore(); }
  void Restore() {
    if (FSaved < 0) return;
    ::fflush(nullptr);
    ::dup2(FSaved, FFd);
    ::close(FSaved);
    FSaved = -1;
  }
  TCaptureFd(const TCaptureFd&) = delete;
  TCaptureFd& operator=(const TCaptureFd&) = delete;

 private:
  int FFd;
  int FSaved = -1;
};

}  // namespace varnix::testing
