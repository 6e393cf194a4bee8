// The file-system helpers every module that writes files goes through: the one writer of the
// product's output files, folder creation, and the checks made on output paths before a run.
//
// The writer's rule, whatever the file (a mask, a dump, a markers file, the settings file):
//   * a missing path or a regular file is replaced atomically: the data goes to a temporary file
//     in the same folder, is flushed to the disk and renamed over the target, so that readers see
//     either the old file or the complete new one;
//   * a symbolic link is followed (also through several links) and its final target is written
//     that way, in the target's own folder; the link stays a link;
//   * a device, FIFO or socket is written through: the data is collected first and then written
//     to it, never replacing the node with an ordinary file;
//   * a folder is refused (EISDIR);
//   * every failure is reported, never swallowed (a full disk, a device that refuses the data).
//
// Errors are answered as errno values, so that each caller words them the way its users expect.
// Paths are file-system paths (UTF-8 on this platform), passed through unchanged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace varnix {

// The permission bits a newly created file gets (0666 less the process's umask), read without
// changing the umask, so that other threads are not disturbed.
mode_t NewFileMode();

// What an output path names once symbolic links are followed.
enum TOutputKind : uint8_t {
  okMissing,    // nothing yet: a file is created
  okRegular,    // a regular file: replaced atomically
  okDirectory,  // refused
  okSpecial     // a device, FIFO or socket: written through
};

// Tells what Path names in the end. For a regular file or a missing path, Resolved is the final
// name once the symbolic links of the last component are followed (links among its folders are
// followed by the system anyway; a relative link target counts from the link's own folder); a
// folder, device, FIFO or socket keeps the name given, which opens it. Answers 0, or the errno
// that stopped it (ELOOP for a loop or more than 40 links).
int ResolveOutputPath(const std::string& Path, std::string& Resolved, TOutputKind& Kind);

// How the writer treats its target.
struct TFileWriteOptions {
  // The permission bits of a created or replaced file; NewFileMode() when empty.
  std::optional<mode_t> Mode;
  // Also flush the folder after the rename, so that the new name itself survives a crash.
  bool SyncFolder = false;
};

// One output file being written, by the rule at the top of this file. Empty state: nothing open
// (before Open, after Commit or Discard). The destructor discards unfinished work and never
// throws. Not copyable.
class TAtomicFile {
 public:
  TAtomicFile() noexcept = default;
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Prepares writing Target: creates the temporary file beside the (resolved) target, or opens
  // the device, FIFO or socket and a scratch file that collects the data. Answers 0, or the
  // errno of what failed (the object stays empty then).
  // REQUIRES: the object is empty.
  int Open(const std::string& Target, const TFileWriteOptions& Options = TFileWriteOptions());

  // Where the data goes until Commit (owned by this object); nullptr when empty.
  FILE* Stream() const noexcept { return FStream; }
  int Descriptor() const noexcept { return FStream ? fileno(FStream) : -1; }
  // The target once symbolic links are followed.
  const std::string& Target() const noexcept { return FTarget; }
  // The target is a device, FIFO or socket.
  bool WritesThrough() const noexcept { return FThrough >= 0; }

  // Completes the file: flushes and syncs the temporary file, gives it its permissions and renames
  // it over the target; or copies the collected data to the device, FIFO or socket. Answers 0,
  // or the errno of the step that failed; a failed commit leaves a replaced target as it was and
  // no temporary file behind. The object is empty afterwards either way.
  // REQUIRES: Open succeeded.
  int Commit();

  // Gives up: removes the temporary file, closes everything. Safe on an empty object.
  void Discard() noexcept;

 private:
  std::string FTarget;
  std::string FTempName;  // empty while writing through
  FILE* FStream = nullptr;
  int FThrough = -1;  // the device, FIFO or socket
  TFileWriteOptions FOptions;
};

// Writes Data to Target by the rule at the top of this file. Answers 0, or the errno of the step
// that failed; on a failure a replaced target is left as it was. *Created (when given) tells
// whether the writing could begin at all (false: the target could not be created or opened).
int WriteFileAtomically(const std::string& Target, const std::string& Data, bool* Created = nullptr,
                        const TFileWriteOptions& Options = TFileWriteOptions());

// Creates the folder Dir and any of its missing parents, each with Mode (less the umask). An
// existing folder is fine. Answers 0, or the errno of the step that failed (ENOTDIR when Dir or
// a parent exists but is no folder); *Failed (when given) receives the path that could not be
// made.
int MakeFolders(const std::string& Dir, mode_t Mode = 0777, std::string* Failed = nullptr);

// Finds out, without writing anything, whether the writer could write Target: its folder must
// exist and be writable (for a missing path or a regular file), a device, FIFO or socket must be
// writable, a folder is refused. Answers 0 or the errno the writer would meet (ENOENT, ENOTDIR,
// EACCES, EROFS, EISDIR, ELOOP, ...).
int CheckOutputPath(const std::string& Target);

// Finds out, without creating anything, whether files could be written into the folder Dir: an
// existing Dir must be a writable folder; a missing one must be creatable (by MakeFolders), that
// is its nearest existing parent must be a writable folder. Answers 0 or the errno.
int CheckOutputFolder(const std::string& Dir);

// Whether two output paths end in the same file: the same path once links are followed and the
// folders are spelled alike ("./m.png" and "m.png", a link and its target), or the same existing
// file.
bool SameOutputFile(const std::string& A, const std::string& B);

// Whether two existing paths are the same file (also through links or other spellings).
bool SameExistingFile(const std::string& A, const std::string& B);

// The folder of the running program's executable; "." when it cannot be found.
std::string ProgramFolder();

}  // namespace varnix
