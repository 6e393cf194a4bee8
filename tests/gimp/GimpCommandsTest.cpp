// varnix-gimp's two commands without GIMP: the run from a markers file against varnix-cli, the
// editor run through the shipped bundle (headless, an event script clicking the markers) against
// the markers run, the answers for cancel, a broken script and indexed documents, and the
// editor's stored anti-aliasing strength.
//
// Each test loads the bundle at most once: the bundle's UI library takes its event script from
// the environment when it is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "gimp/GimpCommands.h"
#include "imageio/ImageConversion.h"
#include "imageio/ImageFiles.h"
#include "gimp/PhotoLayers.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

using ::testing::HasSubstr;

const std::string Cli = VARNIX_CLI;
const std::string Bundle = VARNIX_SHIPPED_BUNDLE;
const std::string Samples = VARNIX_SAMPLES;
const std::string MarkersSession = VARNIX_MARKERS_SESSION;

void IgnoreWarning(const std::string&) {}

class GimpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample photo as a layer whose left 100 columns are half transparent, so that the
    // cut-out shows the multiplication.
    Layer = testing::BandedPhoto(ReadImageFile(Samples + "/coffee.png"));
    LayerFile = Dir / "layer.png";
    WriteImageFile(LayerFile, Layer);
  }

  std::unique_ptr<THostDocument> Document(const THostDocumentOptions& Options = THostDocumentOptions()) const {
    return std::make_unique<THostDocument>(std::vector<const TImage*>{&Layer}, std::vector<std::string>{"layer"},
                                           Options);
  }

  // varnix-cli's mask of the layer file for the sample's markers.
  std::vector<uint8_t> CliMask(const std::string& Aa = "soft") const {
    const std::string Out = Dir / "cli.png";
    const testing::TProgramRun R = testing::RunProgram(
        Cli, {"segment", LayerFile, "--markers", Samples + "/coffee.vnx", "--aa", Aa, "--out", Out});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    const TImage M = ReadImageFile(Out);
    return std::vector<uint8_t>(M.Bits(), M.Bits() + M.ByteSize());
  }

  // The editor run with an event script in the headless back end.
  TGimpOutcome Edit(THostDocument& D, TGimpCommand Command, const std::string& Script) const {
    testing::WriteFile(Dir / "session.script", Script);
    testing::TEnvOverride Ui("VARNIX_UI", "headless");
    testing::TEnvOverride Session("VARNIX_UI_SCRIPT", Dir / "session.script");
    testing::TEnvOverride Prefs("VARNIX_PREFS_DIR", Dir / "prefs");
    return RunEditor(Bundle, D, Command);
  }

  // The sample's markers clicked in the editor, then OK.
  std::string MarkersScript() const {
    const testing::TProgramRun R =
        testing::RunProgram(MarkersSession, {LayerFile, Samples + "/coffee.vnx", Dir / "editor.png"});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    return R.Out;
  }

  testing::TTempDir Dir;
  TImage Layer;
  std::string LayerFile;
};

TEST_F(GimpCommandsTest, MarkersRunComputesWhatTheCommandLineToolComputes) {
  const std::vector<uint8_t> Expected = CliMask();
  const auto D = Document();
  const TGimpOutcome Select = RunWithMarkers(*D, gcSelect, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  ASSERT_EQ(Select.Kind, okDone) << Select.Message;
  ASSERT_EQ(Select.Mask, Expected);

  const TGimpOutcome Cut = RunWithMarkers(*D, gcCutOut, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  ASSERT_EQ(Cut.Kind, okDone) << Cut.Message;
  ASSERT_EQ(Cut.Mask.size(), Expected.size());
  for (size_t i = 0; i < Expected.size(); ++i) {
    const uint32_t Alpha = i % Layer.Width() < 100 ? 128 : 255;
    ASSERT_EQ(Cut.Mask[i], Alpha * Expected[i] / 255) << "at pixel " << i;
  }
  // Both the selected and the unselected part are there.
  EXPECT_GT(std::count(Expected.begin(), Expected.end(), 0), 10000);
  EXPECT_GT(std::count(Expected.begin(), Expected.end(), 255), 10000);
}

TEST_F(GimpCommandsTest, MarkersRunReportsAnUnreadableMarkersFile) {
  const auto D = Document();
  testing::WriteFile(Dir / "bad.vnx", "not markers");
  try {
    RunWithMarkers(*D, gcSelect, Dir / "bad.vnx", gaSoft, IgnoreWarning);
    FAIL() << "a broken markers file";
  } catch (const Exception& E) {
    EXPECT_THAT(E.Message(), HasSubstr(Dir / "bad.vnx"));
  }
}

TEST_F(GimpCommandsTest, EditorSelectionIsTheMarkersRunsSelection) {
  const auto D = Document();
  const TGimpOutcome Expected = RunWithMarkers(*D, gcSelect, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  const TGimpOutcome Edited = Edit(*D, gcSelect, MarkersScript());
  ASSERT_EQ(Edited.Kind, okDone) << Edited.Message;
  EXPECT_EQ(Edited.Mask, Expected.Mask);
  EXPECT_TRUE(testing::FileExists(Dir / "editor.png"));
}

TEST_F(GimpCommandsTest, EditorCutOutIsTheMarkersRunsCutOut) {
  const auto D = Document();
  const TGimpOutcome Expected = RunWithMarkers(*D, gcCutOut, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  const TGimpOutcome Edited = Edit(*D, gcCutOut, MarkersScript());
  ASSERT_EQ(Edited.Kind, okDone) << Edited.Message;
  EXPECT_EQ(Edited.Mask, Expected.Mask);
}

TEST_F(GimpCommandsTest, CancelledEditorGivesNothing) {
  const auto D = Document();
  const TGimpOutcome R = Edit(*D, gcCutOut, "wait-text StatusBar.2 \" Ready\" 30000\nclick Display c c\nkey escape\n");
  EXPECT_EQ(R.Kind, okCancelled) << R.Message;
  EXPECT_TRUE(R.Mask.empty());
}

TEST_F(GimpCommandsTest, FailedEventScriptFailsTheRun) {
  const auto D = Document();
  const TGimpOutcome R = Edit(*D, gcSelect, "click NoSuchButton\n");
  EXPECT_EQ(R.Kind, okFailed);
  EXPECT_THAT(R.Message, HasSubstr("the event script failed"));
  EXPECT_TRUE(R.Mask.empty());
}

TEST_F(GimpCommandsTest, IndexedDocumentsGetThePluginsAnswers) {
  THostDocumentOptions O;
  O.HasMode = true;
  O.Mode = hmIndexed;
  const auto D = Document(O);
  const TGimpOutcome Edited = Edit(*D, gcSelect, "");
  EXPECT_EQ(Edited.Kind, okFailed);
  EXPECT_EQ(Edited.Message, "Image mode not supported");
  const TGimpOutcome Select = RunWithMarkers(*D, gcSelect, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  EXPECT_EQ(Select.Kind, okFailed);
  EXPECT_EQ(Select.Message, "Image mode not supported");
  const TGimpOutcome Cut = RunWithMarkers(*D, gcCutOut, Samples + "/coffee.vnx", gaSoft, IgnoreWarning);
  EXPECT_EQ(Cut.Kind, okFailed);
  EXPECT_EQ(Cut.Message, "the plug-in does not support this image mode");
}

TEST(StoredAntiAliasingTest, TheEditorsItemOrSoft) {
  struct TCase {
    const char* Name;
    const char* Stored;  // the preference file's content; nullptr: no file
    TGaussianAntiAliasingMethod Expected;
  };
  const TCase Cases[] = {
      {"nothing stored", nullptr, gaSoft},
      {"None", R"({"AntiAliasingEx": 0})", gaNone},
      {"Sharp", R"({"AntiAliasingEx": 1})", gaSharp},
      {"Very Soft", R"({"AntiAliasingEx": 4})", gaVerySoft},
      {"beyond the list", R"({"AntiAliasingEx": 5})", gaSoft},
      {"negative", R"({"AntiAliasingEx": -1})", gaSoft},
      {"a string", R"({"AntiAliasingEx": "1"})", gaSoft},
      {"a corrupt file", "{", gaSoft},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    testing::TTempDir Prefs;
    if (C.Stored) testing::WriteFile(Prefs / "com.varnix.test.json", C.Stored);
    testing::TEnvOverride Dir("VARNIX_PREFS_DIR", Prefs.Path());
    EXPECT_EQ(StoredAntiAliasing("com.varnix.test"), C.Expected);
  }
}

TEST(BundleIdentifierTest, FromTheBundlesInformation) {
  EXPECT_EQ(BundleIdentifier(Bundle), "com.varnix.selection");
  testing::TTempDir Empty;
  try {
    BundleIdentifier(Empty.Path());
    FAIL() << "a folder without Info.plist";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), Empty / "Contents/Info.plist" + ": the bundle has no identifier");
  }
}

}  // namespace
}  // namespace varnix
