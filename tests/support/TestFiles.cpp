/*
 * Implements the shared test helpers with POSIX calls and std::filesystem. Scratch folders are
 * removed on destruction, and environment changes are undone on destruction. The rest are
 * whole-file reads and writes, polling for a file, running a program with redirected streams, and
 * draining a FIFO on a background thread. RunProgram keeps the child's three streams in a TTempDir
 * of its own and reads them back after the child ends, before that folder is removed.
 */
#include "support/TestFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnix::testing {

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "varnix-test-XXXXXX").string();
  // mkdtemp replaces the Xs in place, so the buffer must be writable, and afterwards it holds the
  // created path.
  if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FPath, Ec);
}

TEnvOverride::TEnvOverride(std::string Name, const std::optional<std::string>& Value) : FName(std::move(Name)) {
  // The old value is copied before setenv or unsetenv can change or free the string that getenv
  // returned.
  if (const char* Old = std::getenv(FName.c_str())) FOld = Old;
  if (Value)
    ::setenv(FName.c_str(), Value->c_str(), 1);
  else
    ::unsetenv(FName.c_str());
}

TEnvOverride::~TEnvOverride() {
  if (FOld)
    ::setenv(FName.c_str(), FOld->c_str(), 1);
  else
    ::unsetenv(FName.c_str());
}

void WriteFile(const std::string& Path, const std::string& Content) {
  const std::filesystem::path Parent = std::filesystem::path(Path).parent_path();
  if (!Parent.empty()) std::filesystem::create_directories(Parent);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  // A file that cannot be opened streams nothing, so the answer is empty rather than an exception.
  S << In.rdbuf();
  return S.str();
}

bool FileExists(const std::string& Path) { return std::filesystem::exists(Path); }

std::vector<std::string> ListFolder(const std::string& Path) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Path)) Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool WaitForFile(const std::string& Path, std::chrono::seconds Limit) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (!FileExists(Path)) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TProgramRun RunProgram(const std::string& Program, const std::vector<std::string>& Args, const std::string& Input,
                       const std::vector<std::pair<std::string, std::string>>& Env, const std::string& WorkDir) {
  const TTempDir Streams;
  const std::string InFile = Streams / "stdin", OutFile = Streams / "stdout", ErrFile = Streams / "stderr";
  WriteFile(InFile, Input);
  // The argument vector is built before fork so the child does not allocate. The const_casts only
  // satisfy execv's signature.
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    // Only async-signal-safe calls from here on, apart from the environment changes.
    const int In = ::open(InFile.c_str(), O_RDONLY);
    const int Out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 marks a failure to set up the child; 127 below marks a failed execv.
    if (In < 0 || Out < 0 || Err < 0) ::_exit(126);
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    for (const auto& [Name, Value] : Env) {
      if (Value.empty())
        ::unsetenv(Name.c_str());
      else
        ::setenv(Name.c_str(), Value.c_str(), 1);
    }
    if (!WorkDir.empty() && ::chdir(WorkDir.c_str()) != 0) ::_exit(126);
    ::execv(Program.c_str(), Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  // Retried when a signal interrupts the wait, so Status is read only after the child has really
  // ended.
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  TProgramRun Run;
  // A child ended by signal 9 reports 128 + 9 = 137, as a shell would.
  Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  Run.Out = ReadFile(OutFile);
  Run.Err = ReadFile(ErrFile);
  return Run;
}

// O_NONBLOCK lets the open succeed before any writer exists; a blocking open would stall the
// constructor until a writer appeared.
TFifoReader::TFifoReader(const std::string& Path, size_t Count) : FFd(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (FFd < 0) throw std::runtime_error("cannot open the FIFO " + Path);
  FThread = std::thread([this, Count] {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char Buffer[4096];
    // The 20-second deadline bounds the wait when no writer ever comes or the writer never
    // finishes.
    while (FData.size() < Count && std::chrono::steady_clock::now() < Deadline) {
      const ssize_t N = ::read(FFd, Buffer, std::min(sizeof Buffer, Count - FData.size()));
      if (N > 0)
        FData.append(Buffer, static_cast<size_t>(N));
      else if (N == 0 && !FData.empty())
        break;  // the writer is done
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no writer yet, or no data yet
    }
    ::close(FFd);
  });
}

TFifoReader::~TFifoReader() {
  if (FThread.joinable()) FThread.join();
}

std::string TFifoReader::Take() {
  // Joining first means the thread has stopped writing FData before it is copied out.
  if (FThread.joinable()) FThread.join();
  return FData;
}

}  // namespace varnix::testing
