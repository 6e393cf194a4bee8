// The product's main job end to end: the real varnix-host opens the sample photo in the shipped
// bundle, an event script works in the editor as a user would (markers clicked onto the display,
// modes, views, zoom, a markers file saved, OK), and the written mask is compared byte for byte
// with what varnix-cli computes from the markers file the session saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/ImageFiles.h"
#include "platform/vcl/RealWindowSupport.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using TRun = testing::TProgramRun;

std::string ReadText(const std::string& FileName) { return testing::ReadFile(FileName); }

const std::string Host = VARNIX_HOST;
const std::string Cli = VARNIX_CLI;
const std::string ShippedBundle = VARNIX_SHIPPED_BUNDLE;
const std::string Samples = VARNIX_SAMPLES;

class EditorEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = ::testing::TempDir() + "/varnix-editor-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // The host with the shipped bundle, its settings kept in this test's folder.
  TRun RunEditor(std::vector<std::string> Args, const std::string& Script) {
    const std::string ScriptFile = Dir + "/session.script";
    std::ofstream(ScriptFile) << Script;
    Args.insert(Args.end(), {"--plugin", ShippedBundle, "--ui", "headless", "--ui-script", ScriptFile});
    return testing::RunProgram(Host, Args, "", {{"VARNIX_UI", "headless"}, {"VARNIX_PREFS_DIR", Dir + "/prefs"}});
  }

  std::string Dir;
};

// A session on the sample photo: markers on the cup and saucer and around them, clicked relative to
// the display's centre (the document's centre at 100 %), with mode keys, the three views, zoom and
// the markers file saved; then OK.
std::string SampleSession(const std::string& MarkersFile) {
  return "wait-text StatusBar.2 \" Ready\"\n"
         "click Display c c\n"  // the coffee: an object marker
         "wait-text StatusBar.2 \" Ready\"\n"
         "click Display c-120 c+80\n"  // the saucer
         "wait-text StatusBar.2 \" Ready\"\n"
         "key b\n"
         "click Display c-280 c-180\n"  // the table, top left
         "click Display c+260 c+170\n"  // bottom right
         "key o\n"
         "click Display c+200 c-150 ctrl\n"  // Ctrl: a background marker in object mode
         "wait-text StatusBar.2 \" Ready\"\n"
         "key f5\nkey f7\nkey f6\n"
         "key minus ctrl\nkey plus ctrl\nkey plus ctrl\nkey 0 ctrl alt\n"
         "menu SaveItem\n"
         "dialog-file " + MarkersFile + "\n"
         "wait-text StatusBar.2 \" Ready\"\n"
         "screenshot " + fs::path(MarkersFile).parent_path().string() + "/editor.png\n"
         "click OkButton\n";
}

TEST_F(EditorEndToEndTest, ASessionWritesWhatTheCommandLineToolComputesForItsMarkers) {
  const std::string Mask = Dir + "/mask.png", Markers = Dir + "/session.vnx";
  const TRun R = RunEditor({"select", Samples + "/coffee.png", "--out-mask", Mask}, SampleSession(Markers));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  ASSERT_TRUE(fs::exists(Markers)) << R.Err;
  EXPECT_EQ(fs::file_size(Markers), 16u + 5u * 9u) << "five markers";
  EXPECT_TRUE(fs::exists(Dir + "/editor.png"));

  const std::string Expected = Dir + "/cli.png";
  const TRun C = testing::RunProgram(Cli, {"segment", Samples + "/coffee.png", "--markers", Markers, "--aa", "soft",
                                        "--out", Expected});
  ASSERT_EQ(C.Exit, 0) << C.Err;
  const TImage A = ReadImageFile(Mask), B = ReadImageFile(Expected);
  ASSERT_EQ(A.Width(), B.Width());
  ASSERT_EQ(A.Height(), B.Height());
  int32_t Selected = 0;
  for (int32_t Y = 0; Y < A.Height(); ++Y)
    for (int32_t X = 0; X < A.Width(); ++X) {
      ASSERT_EQ(A.Row(Y)[X], B.Row(Y)[X]) << "at (" << X << ", " << Y << ")";
      Selected += A.Row(Y)[X] == 255;
    }
  EXPECT_GT(Selected, 20000) << "the cup and saucer are selected";
  EXPECT_LT(Selected, 600 * 400 - 40000) << "the table is not";

}

TEST_F(EditorEndToEndTest, TheViewASessionLeavesIsThereAtTheNextStart) {
  const std::string Prefs = Dir + "/prefs/com.varnix.selection.json";
  // The first session chooses the masked view and closes.
  TRun R = RunEditor({"select", Samples + "/coffee.png"}, "wait-text StatusBar.2 \" Ready\"\nkey f7\nclick OkButton\n");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(ReadText(Prefs), HasSubstr("\"ShowMaskedDocument\": 1"));
  // The second session touches nothing: what it stores is what it started with.
  R = RunEditor({"select", Samples + "/coffee.png"}, "wait-text StatusBar.2 \" Ready\"\nclick OkButton\n");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(ReadText(Prefs), HasSubstr("\"ShowMaskedDocument\": 1"));
  // A third session goes back to the edges.
  R = RunEditor({"select", Samples + "/coffee.png"}, "wait-text StatusBar.2 \" Ready\"\nkey f6\nclick OkButton\n");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(ReadText(Prefs), HasSubstr("\"ShowMaskedDocument\": 0"));
}

TEST_F(EditorEndToEndTest, FilterEntryMultipliesTheSessionsMaskIntoTheLayer) {
  // The sample with a transparency band on the left.
  TImage Photo = ReadImageFile(Samples + "/coffee.png");
  TImage Layer;
  Layer.Allocate(Photo.Width(), Photo.Height(), icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < Photo.Height(); ++Y)
    for (int32_t X = 0; X < Photo.Width(); ++X) {
      for (int32_t C = 0; C < 3; ++C) Layer.Row(Y)[X * 4 + C] = Photo.Row(Y)[X * Photo.Channels() + C];
      Layer.Row(Y)[X * 4 + 3] = X < 100 ? 128 : 255;
    }
  const std::string Input = Dir + "/layer.png", Out = Dir + "/out.png", Markers = Dir + "/session.vnx";
  WriteImageFile(Input, Layer);
  const TRun R = RunEditor({"filter", Input, "--out", Out}, SampleSession(Markers));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const std::string Expected = Dir + "/cli.png";
  ASSERT_EQ(testing::RunProgram(Cli, {"segment", Input, "--markers", Markers, "--aa", "soft", "--out", Expected}).Exit, 0);
  const TImage Result = ReadImageFile(Out), M = ReadImageFile(Expected);
  for (int32_t Y = 0; Y < Result.Height(); ++Y)
    for (int32_t X = 0; X < Result.Width(); ++X) {
      const int32_t Alpha = X < 100 ? 128 : 255;
      ASSERT_EQ(Result.Row(Y)[X * 4 + 3], Alpha * M.Row(Y)[X] / 255) << "at (" << X << ", " << Y << ")";
    }
}

TEST_F(EditorEndToEndTest, UndoAndRedoInASessionLeaveTheMarkersTheMaskIsComputedFrom) {
  // Three markers, two undone, one done again: two remain.
  const std::string Mask = Dir + "/mask.png", Markers = Dir + "/left.vnx";
  const TRun R = RunEditor({"select", Samples + "/coffee.png", "--out-mask", Mask},
                           "wait-text StatusBar.2 \" Ready\"\n"
                           "click Display c c\nclick Display c-280 c-180 ctrl\nclick Display c+260 c+170 ctrl\n"
                           "key z ctrl\nkey z ctrl\nkey z ctrl shift\n"
                           "wheel Display c c 120 ctrl\nwheel Display c c -120 ctrl\npress Display c c middle\n"
                           "move Display c+20 c+20 middle\nrelease Display c+20 c+20 middle\n"
                           "menu SaveItem\ndialog-file " + Markers + "\n"
                           "wait-text StatusBar.2 \" Ready\"\nclick OkButton\n");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  ASSERT_EQ(fs::file_size(Markers), 16u + 2u * 9u) << "two markers remain";
  const std::string Expected = Dir + "/cli.png";
  ASSERT_EQ(testing::RunProgram(Cli, {"segment", Samples + "/coffee.png", "--markers", Markers, "--aa", "soft", "--out",
                                      Expected}).Exit,
            0);
  const TImage A = ReadImageFile(Mask), B = ReadImageFile(Expected);
  for (int32_t Y = 0; Y < A.Height(); ++Y)
    for (int32_t X = 0; X < A.Width(); ++X) ASSERT_EQ(A.Row(Y)[X], B.Row(Y)[X]) << "at (" << X << ", " << Y << ")";
}

TEST_F(EditorEndToEndTest, ACancelledSessionWritesNothing) {
  const std::string Mask = Dir + "/mask.png";
  const TRun R = RunEditor({"select", Samples + "/coffee.png", "--out-mask", Mask},
                           "wait-text StatusBar.2 \" Ready\"\nclick Display c c\nkey escape\n");
  EXPECT_EQ(R.Exit, 1) << R.Err;
  EXPECT_THAT(R.Err, HasSubstr("cancelled"));
  EXPECT_FALSE(fs::exists(Mask));
}

TEST_F(EditorEndToEndTest, RealWindowUnderXvfbTakesRealClicksAndReturn) {
  ASSERT_EQ(test::Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null"), 0)
      << "Xvfb and xdotool are needed (scripts/bootstrap installs them)";
  test::TXvfb X(Dir);
  ASSERT_FALSE(X.Name.empty()) << ReadText(Dir + "/xvfb.txt");
  const std::string Mask = Dir + "/mask.png", Out = Dir + "/host.txt";
  test::TChild Editor({Host, "select", Samples + "/coffee.png", "--out-mask", Mask, "--plugin", ShippedBundle, "--ui",
                       "window"},
                      {"DISPLAY=" + X.Name, "VARNIX_UI=", "VARNIX_PREFS_DIR=" + Dir + "/prefs"}, Out);
  const std::string Xdo = "DISPLAY=" + X.Name + " xdotool ";
  ASSERT_EQ(test::Shell(Xdo + "search --sync --name '^Varnix$' > " + Dir + "/window.txt"), 0) << ReadText(Out);
  // The window's place on the screen (no window manager: no frame around it).
  ASSERT_EQ(test::Shell(Xdo + "getwindowgeometry --shell $(head -1 " + Dir + "/window.txt) > " + Dir + "/geometry.txt"), 0);
  std::map<std::string, int> G;
  std::istringstream Lines(ReadText(Dir + "/geometry.txt"));
  for (std::string L; std::getline(Lines, L);)
    if (const size_t Eq = L.find('='); Eq != std::string::npos) G[L.substr(0, Eq)] = std::atoi(L.c_str() + Eq + 1);
  ASSERT_GT(G["WIDTH"], 600) << ReadText(Dir + "/geometry.txt");
  // The display fills the window between the tool bar (32 pixels) and the status bar (20): its
  // centre is the photo's centre at 100 %.
  const int CX = G["X"] + G["WIDTH"] / 2, CY = G["Y"] + 32 + (G["HEIGHT"] - 52) / 2;
  auto ClickAt = [&](int DX, int DY, const std::string& Keys = "") {
    const std::string Move = Xdo + "mousemove " + std::to_string(CX + DX) + " " + std::to_string(CY + DY);
    return test::Shell(Keys.empty() ? Move + " click 1" : Move + " keydown " + Keys + " click 1 keyup " + Keys);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(ClickAt(0, 0), 0);                   // the coffee: an object marker
  ASSERT_EQ(ClickAt(-270, -170, "ctrl"), 0);     // the table: Ctrl adds a background marker
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(test::Shell(Xdo + "key Return"), 0);
  ASSERT_EQ(Editor.Wait(std::chrono::seconds(30)), 0) << ReadText(Out);
  const TImage M = ReadImageFile(Mask);
  ASSERT_EQ(M.Width(), 600);
  EXPECT_EQ(M.Row(200)[300], 255) << "the coffee is selected";
  EXPECT_EQ(M.Row(5)[5], 0) << "the table is not";
}

}  // namespace
}  // namespace varnix
