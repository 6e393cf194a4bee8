// What varnix-host writes after a run, and the program's own answers that need no plug-in:
// outputs checked before anything runs, written through links and into FIFOs, completed together;
// --version, --help and the exit status.
#include "host/HostOutputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TestFiles.h"

namespace varnix {
namespace {

using ::testing::HasSubstr;
using testing::ListFolder;
using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// Every byte is Value, so reading any one sample of a written file shows which call's image
// reached it.
TImage Gray(uint8_t Value) {
  TImage I;
  I.Allocate(3, 2, icGray, id8Bits, iaNone);
  for (size_t i = 0; i < I.ByteSize(); ++i) I.Bits()[i] = Value;
  return I;
}

TEST(HostOutputsTest, OutputsAreCheckedBeforeTheRun) {
  TTempDir Dir;
  WriteFile(Dir / "file", "");
  // Problem is the exact message CheckHostOutputs must return, empty when every output can be
  // created; Clash tells whether that problem is two outputs naming one file.
  struct TCase {
    std::vector<THostOutput> Outputs;
    std::string Problem;
    bool Clash;
  };
  // The second case reaches m.png through "/./", so names are compared after normalising and not
  // as strings; the last two fail on a missing folder and on a regular file used as a folder.
  const TCase Cases[] = {
      {{{"--out-mask", Dir / "m.png"}, {"--out-cutout", Dir / "c.png"}}, "", false},
      {{{"--out-mask", Dir / "m.png"}, {"--screenshot", Dir.Path() + "/./m.png"}},
       "--out-mask and --screenshot name the same file \"" + (Dir / "m.png") + "\"", true},
      {{{"--out-mask", Dir / "m.png"}, {"--out-cutout", Dir / "nodir/c.png"}},
       Dir / "nodir/c.png" + ": cannot create file (No such file or directory)", false},
      {{{"--out", Dir / "file/x.tif"}}, Dir / "file/x.tif" + ": cannot create file (Not a directory)", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Problem);
    // Clash starts at the opposite of the expected value, so the check passes only if
    // CheckHostOutputs sets it in every case.
    bool Clash = !C.Clash;
    EXPECT_EQ(CheckHostOutputs(C.Outputs, &Clash), C.Problem);
    EXPECT_EQ(Clash, C.Clash);
  }
  // Even the cases that fail to create a file must leave no probe behind; only the fixture written
  // at the start remains.
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"file"}) << "checking writes nothing";
}

TEST(HostOutputsTest, FilesAppearTogetherAndFollowLinksAndFifos) {
  TTempDir Dir;
  // The link points into a subfolder that holds old content, so the test can tell a write through
  // the link from one that replaces the link itself.
  WriteFile(Dir / "real/mask.png", "old");
  ASSERT_EQ(symlink("real/mask.png", (Dir / "mask.png").c_str()), 0);
  ASSERT_EQ(mkfifo((Dir / "pipe.png").c_str(), 0600), 0);
  {
    // The reader exists before the commit opens the FIFO, because opening a FIFO for writing waits
    // for a reader.
    testing::TFifoReader Reader(Dir / "pipe.png", 8);
    THostOutputs Outputs;
    Outputs.Write(Dir / "mask.png", Gray(7));
    Outputs.Write(Dir / "pipe.png", Gray(9));
    EXPECT_EQ(ReadFile(Dir / "real/mask.png"), "old") << "nothing visible before the commit";
    Outputs.Commit();
    // A PNG signature is one byte followed by the letters PNG, so bytes 1 to 3 identify a PNG
    // stream.
    EXPECT_EQ(Reader.Take().substr(1, 3), "PNG") << "the FIFO got the picture";
  }
  EXPECT_EQ(ReadImageFile(Dir / "mask.png").Row(1)[2], 7) << "written through the link";
  struct stat St;
  // lstat does not follow links, so these checks show that the link and the FIFO are still in
  // place and were not replaced by regular files.
  ASSERT_EQ(lstat((Dir / "mask.png").c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  ASSERT_EQ(lstat((Dir / "pipe.png").c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode));

  // A run that ends before the commit leaves no file and no temporary file behind.
  {
    // Both outputs are written but destroyed without Commit.
    THostOutputs Outputs;
    Outputs.Write(Dir / "a.png", Gray(1));
    Outputs.Write(Dir / "b.tif", Gray(2));
  }
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"mask.png", "pipe.png", "real"}));
  EXPECT_EQ(ListFolder(Dir / "real"), std::vector<std::string>{"mask.png"});

  // An image the format cannot hold fails before anything is visible.
  TImage Cmyk;
  Cmyk.Allocate(1, 1, icCMYK, id8Bits, iaNone);
  THostOutputs Refused;
  // Write itself throws for a CMYK PNG, before any Commit.
  EXPECT_THROW(Refused.Write(Dir / "c.png", Cmyk), EImageFileError);
  EXPECT_FALSE(testing::FileExists(Dir / "c.png"));
}

// ---- the program -------------------------------------------------------------------------------

const std::string Host = VARNIX_HOST;

TEST(HostProgramTest, VersionAndHelpAnswerWithoutAPlugInRun) {
  TTempDir Bundle;
  // The bundle holds only this property list; version 1.2 must come out as 1.20.
  WriteFile(Bundle / "Contents/Info.plist",
            "<plist><dict><key>CFBundleName</key><string>Varnix</string>"
            "<key>CFBundleShortVersionString</key><string>1.2</string></dict></plist>");
  const testing::TProgramRun Version = testing::RunProgram(Host, {"--version", "--plugin", Bundle.Path()});
  EXPECT_EQ(Version.Exit, 0);
  EXPECT_THAT(Version.Out, ::testing::StartsWith("varnix-host (Varnix 1.20), built "));
  EXPECT_EQ(Version.Err, "");

  const testing::TProgramRun Help = testing::RunProgram(Host, {"--help"});
  EXPECT_EQ(Help.Exit, 0);
  // The help text states the exit codes that the next test checks.
  EXPECT_THAT(Help.Out, HasSubstr("Exit status: 0 success, 1 the run failed or was cancelled, 2 the command line is wrong."));
  EXPECT_THAT(Help.Out, HasSubstr("--version"));
}

TEST(HostProgramTest, WrongCommandLinesExitWithTwoFailedRunsWithOne) {
  TTempDir Dir;
  WriteFile(Dir / "input.png", "not even a picture");
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    std::string Err;
  };
  // Each case lists the arguments, the expected exit status and a substring of standard error.
  const TCase Cases[] = {
      {{}, 2, "no command given"},
      {{"select", Dir / "input.png", "--bogus"}, 2, "unknown option --bogus"},
      {{"select", Dir / "input.png", "--out-mask", Dir / "m.jpg"}, 2, "this output is written as .png"},
      {{"select", Dir / "input.png", "--out-mask", Dir / "m.png", "--out-cutout", Dir / "m.png"}, 2,
       "name the same file"},
      // Outputs are checked before the input is read or the plug-in is loaded.
      {{"select", Dir / "input.png", "--plugin", Dir / "none", "--out-cutout", Dir / "no/c.png"}, 1,
       "no/c.png: cannot create file (No such file or directory)"},
      {{"select", Dir / "input.png", "--plugin", Dir / "none"}, 1, "input.png"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Err);
    const testing::TProgramRun R = testing::RunProgram(Host, C.Args);
    EXPECT_EQ(R.Exit, C.Exit);
    EXPECT_THAT(R.Err, HasSubstr(C.Err));
  }
  // No case, not even the ones stopped after their outputs were checked, creates a file.
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"input.png"});
}

}  // namespace
}  // namespace varnix
