#include "common/FileUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnix {

namespace {

// The system's own limit on links followed in one path.
constexpr int MaxLinks = 40;

// "a/b/c" → "a/b/", "c" → "": what a relative link target or a sibling name is appended to.
std::string FolderPrefix(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

// "a/b/c" → "a/b", "/c" → "/", "c" → ".".
std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

std::string ReadLink(const std::string& Path, int& Error) {
  std::string Buffer(256, '\0');
  for (;;) {
    const ssize_t N = readlink(Path.c_str(), Buffer.data(), Buffer.size());
    if (N < 0) {
      Error = errno;
      return {};
    }
    if (static_cast<size_t>(N) < Buffer.size()) {
      Buffer.resize(static_cast<size_t>(N));
      Error = 0;
      return Buffer;
    }
    Buffer.resize(Buffer.size() * 2);
  }
}

// The temporary name beside Target: "<Target>.tmp-XXXXXX", the name shortened when the suffix
// would make it longer than a file name may be.
std::string TempNameFor(const std::string& Target) {
  const std::string Folder = FolderPrefix(Target);
  std::string Name = Target.substr(Folder.size());
  if (Name.size() > 200) Name.resize(200);
  return Folder + Name + ".tmp-XXXXXX";
}

int WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = write(Fd, Data, Size);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return EIO;
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return 0;
}

// Holds SIGPIPE back on this thread while it lives, so that a reader that went away shows up as
// EPIPE from write instead of ending the process; a SIGPIPE raised meanwhile is taken back.
class TPipeSignalHold {
 public:
  TPipeSignalHold() {
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGPIPE);
    sigset_t Pending;
    sigemptyset(&Pending);
    sigpending(&Pending);
    FWasPending = sigismember(&Pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
  }
  ~TPipeSignalHold() {
    if (!FWasPending) {
      const timespec Zero = {0, 0};
      while (sigtimedwait(&FSet, nullptr, &Zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TPipeSignalHold(const TPipeSignalHold&) = delete;
  TPipeSignalHold& operator=(const TPipeSignalHold&) = delete;

 private:
  sigset_t FSet, FOld;
  bool FWasPending = false;
};

// Copies everything of From (from its start) to To.
int CopyCollected(int From, int To) {
  if (lseek(From, 0, SEEK_SET) != 0) return errno;
  TPipeSignalHold Hold;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = read(From, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return 0;
    if (const int Error = WriteAll(To, Buffer, static_cast<size_t>(N))) return Error;
  }
}

// Opens a device or FIFO for writing, or connects to a socket. Answers the descriptor, or -1 with
// errno set.
int OpenSpecial(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) return -1;
  if (!S_ISSOCK(St.st_mode)) return open(Path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Path.size() >= sizeof Address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  const int Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return -1;
  if (connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
    const int Error = errno;
    close(Socket);
    errno = Error;
    return -1;
  }
  return Socket;
}

void SyncFolderOf(const std::string& Path) {
  const int Fd = open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  fsync(Fd);
  close(Fd);
}

// The path with links followed and its folder spelled canonically; the path as given when the
// folder cannot be found.
std::string CanonicalOutputPath(const std::string& Path) {
  std::string Resolved;
  TOutputKind Kind;
  if (ResolveOutputPath(Path, Resolved, Kind) != 0) Resolved = Path;
  const std::string Folder = FolderOf(Resolved);
  const size_t Slash = Resolved.find_last_of('/');
  const std::string Name = Slash == std::string::npos ? Resolved : Resolved.substr(Slash + 1);
  char* Real = realpath(Folder.c_str(), nullptr);
  if (!Real) return Resolved;
  std::string Canonical = Real;
  std::free(Real);
  if (Canonical != "/") Canonical += '/';
  return Canonical + Name;
}

}  // namespace

mode_t NewFileMode() {
  mode_t Mask = 022;
  if (FILE* Status = std::fopen("/proc/self/status", "r")) {
    char Line[256];
    while (std::fgets(Line, sizeof Line, Status)) {
      unsigned Value;
      if (std::sscanf(Line, "Umask: %o", &Value) == 1) {
        Mask = static_cast<mode_t>(Value);
        break;
      }
    }
    std::fclose(Status);
  }
  return 0666 & ~Mask;
}

int ResolveOutputPath(const std::string& Path, std::string& Resolved, TOutputKind& Kind) {
  if (Path.empty()) return ENOENT;
  // What the path names in the end, the links followed by the system. Folders, devices, FIFOs and
  // sockets keep the name given: it opens them also where a link's text is no path, as with
  // /dev/stdout on a pipe.
  struct stat Final;
  if (stat(Path.c_str(), &Final) == 0) {
    if (!S_ISREG(Final.st_mode)) {
      Resolved = Path;
      Kind = S_ISDIR(Final.st_mode) ? okDirectory : okSpecial;
      return 0;
    }
  } else if (errno != ENOENT) {
    return errno;
  }
  // A regular file or nothing yet: the new file is made in the folder of the final name, so the
  // links are followed here one by one.
  std::string Current = Path;
  for (int Links = 0;; ++Links) {
    struct stat St;
    if (lstat(Current.c_str(), &St) != 0) {
      if (errno != ENOENT) return errno;
      Resolved = Current;
      Kind = okMissing;
      return 0;
    }
    if (S_ISLNK(St.st_mode)) {
      if (Links >= MaxLinks) return ELOOP;
      int Error = 0;
      const std::string Link = ReadLink(Current, Error);
      if (Error != 0) return Error;
      if (Link.empty()) return ENOENT;
      Current = Link[0] == '/' ? Link : FolderPrefix(Current) + Link;
      continue;
    }
    Resolved = Current;
    Kind = S_ISREG(St.st_mode) ? okRegular : S_ISDIR(St.st_mode) ? okDirectory : okSpecial;
    return 0;
  }
}

TAtomicFile::~TAtomicFile() { Discard(); }

int TAtomicFile::Open(const std::string& Target, const TFileWriteOptions& Options) {
  Discard();
  std::string Resolved;
  TOutputKind Kind;
  if (const int Error = ResolveOutputPath(Target, Resolved, Kind)) return Error;
  if (Kind == okDirectory) return EISDIR;
  if (Kind == okSpecial) {
    // The data is collected in a scratch file first: the formats that seek (TIFF) can be written
    // this way too, and a writer that fails half-way sends nothing.
    const int Fd = OpenSpecial(Resolved);
    if (Fd < 0) return errno;
    FILE* Scratch = std::tmpfile();
    if (!Scratch) {
      const int Error = errno;
      close(Fd);
      return Error;
    }
    FThrough = Fd;
    FStream = Scratch;
  } else {
    std::string Temp = TempNameFor(Resolved);
    const int Fd = mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd < 0) return errno;
    FILE* Stream = fdopen(Fd, "w+b");
    if (!Stream) {
      const int Error = errno;
      close(Fd);
      unlink(Temp.c_str());
      return Error;
    }
    FTempName = std::move(Temp);
    FStream = Stream;
  }
  FTarget = std::move(Resolved);
  FOptions = Options;
  return 0;
}

void TAtomicFile::Discard() noexcept {
  if (FStream) std::fclose(FStream);
  FStream = nullptr;
  if (FThrough >= 0) close(FThrough);
  FThrough = -1;
  if (!FTempName.empty()) unlink(FTempName.c_str());
  FTempName.clear();
  FTarget.clear();
}

int TAtomicFile::Commit() {
  if (!FStream) return EBADF;
  int Error = 0;
  errno = 0;
  if (std::fflush(FStream) != 0 || std::ferror(FStream)) Error = errno ? errno : EIO;
  if (FThrough >= 0) {
    if (Error == 0) Error = CopyCollected(fileno(FStream), FThrough);
    if (close(FThrough) != 0 && Error == 0 && errno != EINTR) Error = errno;
    FThrough = -1;
    Discard();
    return Error;
  }
  const int Fd = fileno(FStream);
  if (Error == 0 && fchmod(Fd, FOptions.Mode ? *FOptions.Mode : NewFileMode()) != 0) Error = errno;
  if (Error == 0 && fsync(Fd) != 0) Error = errno;
  const int CloseResult = std::fclose(FStream);
  FStream = nullptr;
  if (Error == 0 && CloseResult != 0) Error = errno;
  if (Error == 0 && std::rename(FTempName.c_str(), FTarget.c_str()) != 0) Error = errno;
  if (Error == 0) {
    FTempName.clear();  // it is the target now
    if (FOptions.SyncFolder) SyncFolderOf(FTarget);
  }
  Discard();
  return Error;
}

int WriteFileAtomically(const std::string& Target, const std::string& Data, bool* Created,
                        const TFileWriteOptions& Options) {
  TAtomicFile File;
  const int OpenError = File.Open(Target, Options);
  if (Created) *Created = OpenError == 0;
  if (OpenError != 0) return OpenError;
  errno = 0;
  if (!Data.empty() && std::fwrite(Data.data(), 1, Data.size(), File.Stream()) != Data.size()) {
    const int Error = errno ? errno : EIO;
    File.Discard();
    return Error;
  }
  return File.Commit();
}

int MakeFolders(const std::string& Dir, mode_t Mode, std::string* Failed) {
  if (Dir.empty()) return ENOENT;
  for (size_t i = 1; i <= Dir.size(); ++i) {
    if (i < Dir.size() && Dir[i] != '/') continue;
    if (Dir[i - 1] == '/') continue;  // "a//b" and a trailing slash
    const std::string Part = Dir.substr(0, i);
    if (mkdir(Part.c_str(), Mode) == 0) continue;
    const int Error = errno;
    // An existing folder is fine, also one this process may not write into (mkdir may then
    // answer EACCES or EROFS rather than EEXIST).
    struct stat St;
    if (stat(Part.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) continue;
    if (Failed) *Failed = Part;
    return Error == EEXIST ? ENOTDIR : Error;
  }
  return 0;
}

int CheckOutputPath(const std::string& Target) {
  std::string Resolved;
  TOutputKind Kind;
  if (const int Error = ResolveOutputPath(Target, Resolved, Kind)) return Error;
  switch (Kind) {
    case okDirectory:
      return EISDIR;
    case okSpecial:
      return access(Resolved.c_str(), W_OK) == 0 ? 0 : errno;
    case okMissing:
    case okRegular:
      break;
  }
  // A new or replaced file is made in the folder: it must be there and writable.
  const std::string Folder = FolderOf(Resolved);
  struct stat St;
  if (stat(Folder.c_str(), &St) != 0) return errno;
  if (!S_ISDIR(St.st_mode)) return ENOTDIR;
  return access(Folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int CheckOutputFolder(const std::string& Dir) {
  if (Dir.empty()) return ENOENT;
  std::string Current = Dir;
  while (Current.size() > 1 && Current.back() == '/') Current.pop_back();
  for (;;) {
    struct stat St;
    if (stat(Current.c_str(), &St) == 0) {
      if (!S_ISDIR(St.st_mode)) return ENOTDIR;
      return access(Current.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    // On to the parent: FolderOf gives "." for a last relative name and "/" at the root.
    Current = FolderOf(Current);
    while (Current.size() > 1 && Current.back() == '/') Current.pop_back();
  }
}

bool SameExistingFile(const std::string& A, const std::string& B) {
  struct stat SA, SB;
  return stat(A.c_str(), &SA) == 0 && stat(B.c_str(), &SB) == 0 && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

bool SameOutputFile(const std::string& A, const std::string& B) {
  return A == B || CanonicalOutputPath(A) == CanonicalOutputPath(B) || SameExistingFile(A, B);
}

std::string ProgramFolder() {
  int Error = 0;
  const std::string Path = ReadLink("/proc/self/exe", Error);
  if (Error != 0 || Path.empty()) return ".";
  return FolderOf(Path);
}

}  // namespace varnix
