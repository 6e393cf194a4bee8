/*
 * Exercises the file-output helpers in a fresh temporary folder per test: atomic replacement of
 * regular files, following symbolic links to their targets, writing through FIFOs, pipes and
 * sockets instead of replacing them, the two-step TAtomicFile, folder creation, and path checks
 * that touch nothing on disk. Results are errno values with 0 for success, and ListFolder after
 * each scenario shows no temporary files were left behind. Paths are built with TTempDir's
 * operator/ and the support helpers read, write and list files.
 */
#include "common/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/TestFiles.h"

namespace varnix {
namespace {

using testing::ListFolder;
using testing::TFifoReader;
using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

bool IsSymlink(const std::string& Path) {
  struct stat St;
  // lstat rather than stat, so the link itself is inspected and not its target.
  return lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

TEST(FileUtils, AtomicWriteReplacesTheFileOrLeavesItAlone) {
  TTempDir Dir;
  const std::string Path = Dir / "data.bin";
  bool Created = false;
  // The embedded NUL and explicit length 7 check that binary data is written in full; Created is
  // set because no file existed.
  EXPECT_EQ(WriteFileAtomically(Path, std::string("first\0x", 7), &Created), 0);
  EXPECT_TRUE(Created);
  EXPECT_EQ(WriteFileAtomically(Path, "second"), 0);
  EXPECT_EQ(ReadFile(Path), "second");
  struct stat St;
  ASSERT_EQ(stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, NewFileMode()) << "not the 0600 of a temporary file";

  TFileWriteOptions Private;
  Private.Mode = 0600;
  Private.SyncFolder = true;
  EXPECT_EQ(WriteFileAtomically(Path, "third", nullptr, Private), 0);
  ASSERT_EQ(stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);

  // A missing parent folder fails with ENOENT and leaves Created false.
  EXPECT_EQ(WriteFileAtomically(Dir / "missing/data.bin", "x", &Created), ENOENT);
  EXPECT_FALSE(Created);
  EXPECT_EQ(WriteFileAtomically(Dir.Path(), "x", &Created), EISDIR) << "a folder is never replaced";
  EXPECT_EQ(WriteFileAtomically("", "x"), ENOENT);
  // Nothing but the one file is left behind.
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"data.bin"});
}

TEST(FileUtils, SymbolicLinksAreFollowedAndTheirTargetsReplaced) {
  TTempDir Dir;
  WriteFile(Dir / "real/mask.png", "old");
  // The link text is relative, so it must be resolved from the link's folder, not the working
  // folder.
  ASSERT_EQ(symlink("real/mask.png", (Dir / "link.png").c_str()), 0);     // relative to its folder
  ASSERT_EQ(symlink((Dir / "link.png").c_str(), (Dir / "chain.png").c_str()), 0);  // a link to a link
  ASSERT_EQ(symlink("real/new.png", (Dir / "dangling.png").c_str()), 0);

  // Writing through two links replaces the final target's contents while both links remain links.
  EXPECT_EQ(WriteFileAtomically(Dir / "chain.png", "through two links"), 0);
  EXPECT_EQ(ReadFile(Dir / "real/mask.png"), "through two links");
  EXPECT_TRUE(IsSymlink(Dir / "link.png"));
  EXPECT_TRUE(IsSymlink(Dir / "chain.png"));

  // A dangling link's target is created where the link points.
  EXPECT_EQ(WriteFileAtomically(Dir / "dangling.png", "created at the target"), 0);
  EXPECT_TRUE(IsSymlink(Dir / "dangling.png"));
  EXPECT_EQ(ReadFile(Dir / "real/new.png"), "created at the target");
  EXPECT_EQ(ListFolder(Dir / "real"), (std::vector<std::string>{"mask.png", "new.png"}))
      << "the temporary file was made in the target's folder and is gone";

  ASSERT_EQ(symlink("loop-b", (Dir / "loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (Dir / "loop-b").c_str()), 0);
  // The two links point at each other, so resolution stops with ELOOP instead of looping.
  EXPECT_EQ(WriteFileAtomically(Dir / "loop-a", "x"), ELOOP);
}

TEST(FileUtils, FifosAndSocketsAreWrittenThroughNotReplaced) {
  TTempDir Dir;
  const std::string Fifo = Dir / "pipe";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Data(300000, 'v');  // more than a pipe holds at once
  {
    // The reader must be open before the write, since a FIFO cannot be opened for writing without
    // one.
    TFifoReader Reader(Fifo, Data.size());
    EXPECT_EQ(WriteFileAtomically(Fifo, Data), 0);
    EXPECT_TRUE(Reader.Take() == Data);
  }
  struct stat St;
  ASSERT_EQ(lstat(Fifo.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "still a FIFO";

  // A reader that goes away early: the failure is reported (and the process survives it).
  {
    TFifoReader Reader(Fifo, 10);
    // The reader stops after 10 bytes, so the rest of the write fails and EPIPE is returned.
    EXPECT_EQ(WriteFileAtomically(Fifo, Data), EPIPE);
    EXPECT_EQ(Reader.Take(), std::string(10, 'v'));
  }

  // A link whose text is no path, like /dev/stdout on a pipe, still opens what it stands for.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  EXPECT_EQ(WriteFileAtomically("/proc/self/fd/" + std::to_string(Pipe[1]), "into the pipe"), 0);
  close(Pipe[1]);
  char Buffer[64] = {};
  // All 13 bytes reached the read end, so the helper opened the fd entry itself rather than its
  // link text.
  EXPECT_EQ(read(Pipe[0], Buffer, sizeof Buffer), 13);
  EXPECT_STREQ(Buffer, "into the pipe");
  close(Pipe[0]);

  // A socket: connected to and written to.
  const std::string SocketPath = Dir / "sock";
  const int Listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strcpy(Address.sun_path, SocketPath.c_str());
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(listen(Listener, 1), 0);
  std::string Received;
  // The server reads until end of file, so join returns only once the helper has closed its
  // connection.
  std::thread Server([&] {
    const int Peer = accept(Listener, nullptr, nullptr);
    char Buffer[4096];
    for (ssize_t N; (N = read(Peer, Buffer, sizeof Buffer)) > 0;) Received.append(Buffer, static_cast<size_t>(N));
    close(Peer);
  });
  EXPECT_EQ(WriteFileAtomically(SocketPath, "over the socket"), 0);
  Server.join();
  close(Listener);
  EXPECT_EQ(Received, "over the socket");
  // Only the FIFO and socket nodes remain; neither was renamed over.
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"pipe", "sock"}));
}

TEST(FileUtils, AnOpenFileCanBeGivenUpOrCompletedLater) {
  TTempDir Dir;
  WriteFile(Dir / "kept.txt", "previous");
  {
    TAtomicFile Out;
    ASSERT_EQ(Out.Open(Dir / "kept.txt"), 0);
    std::fputs("never completed", Out.Stream());
  }  // discarded by the destructor
  EXPECT_EQ(ReadFile(Dir / "kept.txt"), "previous");
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"kept.txt"});

  TAtomicFile Out;
  ASSERT_EQ(Out.Open(Dir / "kept.txt"), 0);
  std::fputs("completed", Out.Stream());
  // Output written to Stream stays invisible until Commit.
  EXPECT_EQ(ReadFile(Dir / "kept.txt"), "previous") << "nothing visible before the commit";
  EXPECT_EQ(Out.Commit(), 0);
  EXPECT_EQ(ReadFile(Dir / "kept.txt"), "completed");
  EXPECT_EQ(Out.Stream(), nullptr);
  EXPECT_EQ(Out.Commit(), EBADF) << "nothing left to commit";
}

TEST(FileUtils, MakeFoldersCreatesEveryMissingParent) {
  TTempDir Dir;
  // Doubled and trailing slashes are tolerated.
  EXPECT_EQ(MakeFolders(Dir / "a/b//c/"), 0);
  struct stat St;
  ASSERT_EQ(stat((Dir / "a/b/c").c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  EXPECT_EQ(MakeFolders(Dir / "a/b/c"), 0) << "an existing folder is fine";

  WriteFile(Dir / "file", "");
  std::string Failed;
  // Failed receives the path that blocked creation, here the plain file itself.
  EXPECT_EQ(MakeFolders(Dir / "file", 0777, &Failed), ENOTDIR);
  EXPECT_EQ(Failed, Dir / "file");
  EXPECT_EQ(MakeFolders(Dir / "file/sub", 0777, &Failed), ENOTDIR);
  EXPECT_EQ(MakeFolders(Dir / "private", 0700), 0);
  ASSERT_EQ(stat((Dir / "private").c_str(), &St), 0);
  // A 0700 mode leaves no group or other permission bits.
  EXPECT_EQ(St.st_mode & 0077, 0u);
}

TEST(FileUtils, OutputPathsAreCheckedWithoutWriting) {
  TTempDir Dir;
  WriteFile(Dir / "file.txt", "x");
  ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("nowhere/m.png", (Dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("file.txt", (Dir / "link").c_str()), 0);
  struct TCase {
    const char* Name;
    int Error;
  };
  // Regular files, FIFOs and links to files are valid outputs; a missing parent gives ENOENT, a
  // file used as a folder ENOTDIR, a folder EISDIR, and a dangling link whose target folder is
  // missing ENOENT.
  const TCase Cases[] = {
      {"new.png", 0},           {"file.txt", 0},        {"pipe", 0},
      {"link", 0},              {"nodir/c.png", ENOENT}, {"file.txt/c.png", ENOTDIR},
      {".", EISDIR},            {"dangling", ENOENT},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The second call only supplies strerror text for a readable failure message.
    EXPECT_EQ(CheckOutputPath(Dir / C.Name), C.Error) << std::strerror(CheckOutputPath(Dir / C.Name));
  }
  EXPECT_EQ(CheckOutputPath(""), ENOENT);

  // Folders for many files: there, or makeable from the nearest existing parent.
  const std::pair<const char*, int> Folders[] = {
      {"", 0}, {"new/deeper/", 0}, {"file.txt", ENOTDIR}, {"file.txt/sub", ENOTDIR}, {"link", ENOTDIR}};
  for (const auto& [Name, Error] : Folders) EXPECT_EQ(CheckOutputFolder(Dir / Name), Error) << Name;
  EXPECT_EQ(CheckOutputFolder(""), ENOENT);
  EXPECT_EQ(CheckOutputFolder("relative-folder-that-is-not-there"), 0) << "made in the working folder";
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"dangling", "file.txt", "link", "pipe"}))
      << "nothing was created";

  // SameOutputFile compares where a write would land, so links, dot segments and not-yet-existing
  // targets can match; SameExistingFile needs both files to exist.
  EXPECT_TRUE(SameOutputFile(Dir / "file.txt", Dir / "link"));
  EXPECT_TRUE(SameOutputFile(Dir / "new.png", Dir.Path() + "/./new.png")) << "not there yet, spelled differently";
  EXPECT_TRUE(SameOutputFile(Dir / "dangling", Dir / "nowhere/m.png"));
  EXPECT_FALSE(SameOutputFile(Dir / "new.png", Dir / "other.png"));
  EXPECT_TRUE(SameExistingFile(Dir / "link", Dir / "file.txt"));
  EXPECT_FALSE(SameExistingFile(Dir / "new.png", Dir / "new.png")) << "only existing files";
}

TEST(FileUtils, ProgramFolderIsTheFolderOfTheRunningExecutable) {
  const std::string Folder = ProgramFolder();
  // The test binary is expected to be named common_tests; /proc/self/exe names the running
  // executable.
  EXPECT_TRUE(SameExistingFile(Folder + "/common_tests", "/proc/self/exe")) << Folder;
}

}  // namespace
}  // namespace varnix
