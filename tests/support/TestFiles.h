// Scratch folders, environment overrides and whole-file helpers for the tests of every folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varnix::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Raises std::runtime_error when the folder cannot be made.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // Path() + "/" + Name.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object and
// restores the previous state afterwards.
class TEnvOverride {
 public:
  TEnvOverride(std::string Name, const std::optional<std::string>& Value);
  ~TEnvOverride();
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Writes Content as the whole file, creating missing folders. Raises std::runtime_error.
void WriteFile(const std::string& Path, const std::string& Content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& Path);
bool FileExists(const std::string& Path);
// The names in a folder (also hidden ones), sorted.
std::vector<std::string> ListFolder(const std::string& Path);
// Polls until the file exists; false when it did not appear within the limit. The limit only
// bounds a hang; nothing is measured.
bool WaitForFile(const std::string& Path, std::chrono::seconds Limit = std::chrono::seconds(30));

// What a program run left behind.
struct TProgramRun {
  int Exit = -1;  // the exit status, or 128 + the signal that ended it
  std::string Out, Err;
};

// Runs Program with Args (not through a shell), Input on its standard input, the environment
// changed by Env (an empty value unsets a variable) and, when given, WorkDir as its working
// folder; waits for it and captures both output streams.
TProgramRun RunProgram(const std::string& Program, const std::vector<std::string>& Args, const std::string& Input = "",
                       const std::vector<std::pair<std::string, std::string>>& Env = {},
                       const std::string& WorkDir = "");

// Reads from a FIFO in a thread of its own until Count bytes have arrived or the writer has
// closed it after sending something, then closes it. The FIFO is opened before the writer runs,
// so a writer that replaced the FIFO instead of writing to it leaves the reader waiting only
// until its deadline, and Take then answers what arrived.
class TFifoReader {
 public:
  explicit TFifoReader(const std::string& Path, size_t Count = SIZE_MAX);
  ~TFifoReader();
  TFifoReader(const TFifoReader&) = delete;
  TFifoReader& operator=(const TFifoReader&) = delete;
  // Waits for the reader and answers what it read.
  std::string Take();

 private:
  int FFd;
  std::string FData;
  std::thread FThread;
};

}  // namespace varnix::testing
