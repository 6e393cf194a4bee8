// varnix-gimp inside the real GIMP 2.10, headless: gimp-console-2.10 runs a Script-Fu batch per
// case in a private copy of the profile that make-profile prepared (the plug-in installed there
// as "make gimp-install" installs it), with its own HOME and no display. The batches leave PNG
// files, which are compared pixel for pixel with what varnix-cli computes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "imageio/ImageConversion.h"
#include "imageio/ImageFiles.h"
#include "gimp/PhotoLayers.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixed when the test is built; every case segments the same Photo with the same Markers, so the
// plug-in in GIMP and varnix-cli always get identical markers.
const std::string GimpConsole = VARNIX_GIMP_CONSOLE;
const std::string Profile = VARNIX_GIMP_PROFILE;
const std::string Cli = VARNIX_CLI;
const std::string Samples = VARNIX_SAMPLES;
const std::string MarkersSession = VARNIX_MARKERS_SESSION;
const std::string Photo = Samples + "/coffee.png";
const std::string Markers = Samples + "/coffee.vnx";

// Script-Fu helpers every batch starts with.
const char* const Prelude = R"SCM(
(define (load-image file) (car (gimp-file-load RUN-NONINTERACTIVE file file)))
(define (layer-of image) (car (gimp-image-get-active-layer image)))
(define (save-png image drawable file)
  (file-png-save2 RUN-NONINTERACTIVE image drawable file file 0 9 0 0 0 0 0 0 0))
; The selection as an 8-bit gray PNG: the image goes to 8-bit linear precision first, which
; keeps the mask's values (masks are linear), then the selection is saved as a channel.
(define (save-selection image file)
  (gimp-image-convert-precision image PRECISION-U8-LINEAR)
  (save-png image (car (gimp-selection-save image)) file))
(define (say . words) (gimp-message (apply string-append words)))
)SCM";

// Exit stays -1 unless a run result is filled in.
struct TGimpRun {
  int Exit = -1;
  // Both streams go into one text so the checks can search for a message without knowing which
  // stream GIMP wrote it to.
  std::string Output;  // standard output and error together
};

// Each test gets its own Dir, which holds the profile copy, the preferences folder and every file
// the batches write.
class GimpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before any GIMP run, because RunGimp points HOME and GIMP2_DIRECTORY into a
    // copy of this profile.
    ASSERT_TRUE(fs::exists(Profile + "/gimp/pluginrc"))
        << "the GIMP profile is missing: the test gimp_profile makes it (ctest -L gimp runs it first)";
    // Each test works on its own copy, so whatever GIMP writes into its profile during one test
    // never reaches the prepared profile or another test.
    fs::copy(Profile, Dir.Path() + "/profile", fs::copy_options::recursive);
  }

  // One gimp-console run of Script (after the prelude); the batch ends GIMP itself.
  TGimpRun RunGimp(const std::string& Script, std::vector<std::pair<std::string, std::string>> Env = {}) {
    // These entries are appended after the caller's. VARNIX_PREFS_DIR points at Dir/prefs, where
    // the anti-aliasing test writes its stored setting. The empty DISPLAY and WAYLAND_DISPLAY keep
    // GIMP away from any display.
    Env.insert(Env.end(), {{"HOME", Dir / "profile/home"},
                           {"GIMP2_DIRECTORY", Dir / "profile/gimp"},
                           {"VARNIX_PREFS_DIR", Dir / "prefs"},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""}});
    // The flags are -i (no interface), -n (new instance), -d (no brushes or other data), -f (no
    // fonts) and --no-shm. The first batch is the prelude plus the test's script, and the second
    // ends GIMP. The working directory is Dir, so relative names such as "selection-0.png" land
    // there.
    const testing::TProgramRun R =
        testing::RunProgram(GimpConsole, {"-i", "-n", "-d", "-f", "--no-shm", "-b", std::string(Prelude) + Script,
                                          "-b", "(gimp-quit 0)"},
                            "", Env, Dir.Path());
    // Standard output comes first, then standard error.
    return TGimpRun{R.Exit, R.Out + R.Err};
  }

  // varnix-cli's mask of Image for the sample's markers.
  TImage CliMask(const std::string& Image, const std::string& Aa = "soft") {
    // The counter gives each call its own file (cli-1.png, cli-2.png, …), so a test that asks for
    // several masks, like the sharp and soft pair, never reads back an earlier one.
    const std::string Out = Dir / ("cli-" + std::to_string(++CliRuns) + ".png");
    const testing::TProgramRun R = testing::RunProgram(Cli, {"segment", Image, "--markers", Markers, "--aa", Aa, "--out", Out});
    // EXPECT rather than ASSERT because the function returns a value; a failed run is still
    // reported before the file is read.
    EXPECT_EQ(R.Exit, 0) << R.Err;
    return ReadImageFile(Out);
  }

  // The editor's event script: the sample's markers clicked, then OK.
  std::string MarkersScript() {
    // The session program prints an event script on its standard output and makes the editor save
    // its picture to editor.png. The script is written to a file because the plug-in takes
    // VARNIX_UI_SCRIPT as a path.
    const testing::TProgramRun R = testing::RunProgram(MarkersSession, {Photo, Markers, Dir / "editor.png"});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    testing::WriteFile(Dir / "ok.script", R.Out);
    return Dir / "ok.script";
  }

  testing::TTempDir Dir;
  int CliRuns = 0;
};

// Every sample of an 8-bit gray image, for comparisons.
void ExpectSameMask(const std::string& File, const TImage& Expected) {
  // The file must be 8-bit gray. Indexing by X * Channels() reads the gray sample even if the file
  // also has an alpha channel. Expected is read as one byte per pixel.
  ASSERT_TRUE(testing::FileExists(File)) << File;
  const TImage Mask = ReadImageFile(File);
  ASSERT_EQ(Mask.ColorSpace(), icGray);
  ASSERT_EQ(Mask.Depth(), id8Bits);
  ASSERT_EQ(Mask.Width(), Expected.Width());
  ASSERT_EQ(Mask.Height(), Expected.Height());
  for (int32_t Y = 0; Y < Mask.Height(); ++Y)
    for (int32_t X = 0; X < Mask.Width(); ++X)
      ASSERT_EQ(Mask.Row(Y)[X * Mask.Channels()], Expected.Row(Y)[X]) << "at (" << X << ", " << Y << ")";
}

// All six conversions run in a single GIMP process. Each gets its own let*, and file
// selection-i.png belongs to Cases[i].
TEST_F(GimpTest, SelectionInEveryPrecisionIsTheCommandLineToolsSelection) {
  // The sample converted in GIMP; each conversion keeps its 8-bit values, except the grayscale
  // one, whose image GIMP also saves for varnix-cli.
  struct TCase {
    const char* Name;
    const char* Convert;
  };
  const TCase Cases[] = {
      {"8-bit", ""},
      {"16-bit", "(gimp-image-convert-precision img PRECISION-U16-GAMMA)"},
      {"32-bit integer linear", "(gimp-image-convert-precision img PRECISION-U32-LINEAR)"},
      {"half float", "(gimp-image-convert-precision img PRECISION-HALF-GAMMA)"},
      {"float linear", "(gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)"},
      {"grayscale", "(gimp-image-convert-grayscale img) (save-png img (layer-of img) \"gray.png\")"},
  };
  std::string Script;
  // For i = 1 this builds "(let* ((img (load-image \"…/coffee.png\")))
  // (gimp-image-convert-precision img PRECISION-U16-GAMMA) (plug-in-varnix-select …)
  // (save-selection img \"selection-1.png\"))". The 8-bit case has an empty Convert, so it only
  // selects.
  for (size_t i = 0; i < std::size(Cases); ++i)
    Script += "(let* ((img (load-image \"" + Photo + "\"))) " + Cases[i].Convert +
              " (plug-in-varnix-select RUN-NONINTERACTIVE img (layer-of img) \"" + Markers + "\")" +
              " (save-selection img \"selection-" + std::to_string(i) + ".png\"))\n";
  const TGimpRun R = RunGimp(Script);
  ASSERT_EQ(R.Exit, 0) << R.Output;
  // Exit 0 comes from the closing (gimp-quit 0) batch. This line shows that the test's own batch
  // ran through.
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;

  // Computed once and shared by the five colour cases, since each of those conversions keeps the
  // photo's 8-bit values.
  const TImage Color = CliMask(Photo);
  for (size_t i = 0; i < std::size(Cases); ++i) {
    SCOPED_TRACE(Cases[i].Name);
    const std::string Selection = Dir / ("selection-" + std::to_string(i) + ".png");
    if (std::string(Cases[i].Name) == "grayscale") {
      ASSERT_EQ(ReadImageFile(Dir / "gray.png").ColorSpace(), icGray) << "GIMP saved the grayscale image as it is";
      ExpectSameMask(Selection, CliMask(Dir / "gray.png"));
    } else {
      ExpectSameMask(Selection, Color);
    }
  }
}

// Two images go through one batch: the plain photo, which has no alpha channel, and the banded
// photo, which has one.
TEST_F(GimpTest, CutOutMultipliesTheLayersAlphaAndAddsAnAlphaChannelWhenThereIsNone) {
  // A layer with alpha: the sample with its left 100 columns half transparent.
  const TImage Source = ReadImageFile(Photo);
  const TImage Banded = testing::BandedPhoto(Source);
  const std::string BandedFile = Dir / "banded.png";
  WriteImageFile(BandedFile, Banded);

  const TGimpRun R = RunGimp(
      "(let* ((img (load-image \"" + Photo + "\")) (layer (layer-of img)))"
      "  (say \"alpha before: \" (number->string (car (gimp-drawable-has-alpha layer))))"
      "  (plug-in-varnix-cutout RUN-NONINTERACTIVE img layer \"" + Markers + "\")"
      "  (say \"alpha after: \" (number->string (car (gimp-drawable-has-alpha layer))))"
      "  (say \"selection empty: \" (number->string (car (gimp-selection-is-empty img))))"
      "  (save-png img layer \"plain-cut.png\"))\n"
      "(let* ((img (load-image \"" + BandedFile + "\")) (layer (layer-of img)))"
      "  (plug-in-varnix-cutout RUN-NONINTERACTIVE img layer \"" + Markers + "\")"
      "  (save-png img layer \"banded-cut.png\"))\n");
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;
  // gimp-drawable-has-alpha answers 0 or 1. Going from 0 to 1 shows that the cut-out added an
  // alpha channel to the plain layer.
  EXPECT_THAT(R.Output, HasSubstr("alpha before: 0"));
  EXPECT_THAT(R.Output, HasSubstr("alpha after: 1"));
  EXPECT_THAT(R.Output, HasSubstr("selection empty: 1")) << "the cut-out leaves the selection alone";

  // Input is a reference to Source or Banded, both of which live until the end of the test.
  const struct {
    const char* Name;
    std::string Cut;
    const TImage& Input;
    std::string InputFile;
  } Cases[] = {{"without alpha", Dir / "plain-cut.png", Source, Photo},
               {"with alpha", Dir / "banded-cut.png", Banded, BandedFile}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The mask is taken from the same file GIMP cut, so each case has its own reference.
    const TImage M = CliMask(C.InputFile);
    ASSERT_TRUE(testing::FileExists(C.Cut));
    const TImage Cut = ReadImageFile(C.Cut);
    ASSERT_EQ(Cut.Channels(), 4);
    ASSERT_EQ(Cut.Depth(), id8Bits);
    for (int32_t Y = 0; Y < Cut.Height(); ++Y)
      for (int32_t X = 0; X < Cut.Width(); ++X) {
        const uint8_t* P = Cut.Row(Y) + 4 * X;
        const uint8_t* S = C.Input.Row(Y) + C.Input.Channels() * X;
        // Expected alpha is source alpha × mask / 255, with integer division. In a banded column,
        // alpha 128 and mask 200 give 25600 / 255 = 100. Without an alpha channel the source
        // counts as 255, so the alpha equals the mask.
        const uint32_t Alpha = C.Input.HasAlpha() ? S[3] : 255;
        ASSERT_EQ(P[3], Alpha * M.Row(Y)[X] / 255) << "alpha at (" << X << ", " << Y << ")";
        // A pixel that stays visible keeps its colour.
        if (P[3] != 0) {
          ASSERT_TRUE(P[0] == S[0] && P[1] == S[1] && P[2] == S[2]) << "colour at (" << X << ", " << Y << ")";
        }
      }
  }
}

// RUN-INTERACTIVE with an empty markers argument opens the editor in the headless back end. The
// event script clicks the sample's markers and then OK.
TEST_F(GimpTest, EditorRunsInsideGimpAndItsOkGivesTheSelection) {
  const TGimpRun R = RunGimp("(let* ((img (load-image \"" + Photo +
                                 "\"))) (plug-in-varnix-select RUN-INTERACTIVE img (layer-of img) \"\")"
                                 " (save-selection img \"selection.png\"))",
                             {{"VARNIX_UI", "headless"}, {"VARNIX_UI_SCRIPT", MarkersScript()}});
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;
  // MarkersScript asked the session to save the editor's picture to editor.png.
  EXPECT_TRUE(testing::FileExists(Dir / "editor.png")) << "the session took its picture of the editor";
  ExpectSameMask(Dir / "selection.png", CliMask(Photo));
}

// The new 600x400 layer goes in at the top level (parent 0), above the active layer (position -1),
// and then it is the layer the plug-in is called on. The expected mask is the photo's because the
// empty layer adds nothing to what is shown.
TEST_F(GimpTest, EditorSamplesAllLayersAsGimpShowsThem) {
  // The active layer is an empty layer above the photo: only "Sample all layers" sees the photo.
  std::string Script = testing::ReadFile(MarkersScript());
  // If the script had no newline, npos + 1 wraps to 0 and the lines would go at the very start.
  // Otherwise they follow the session's first line, so the checkbox is clicked, and " Ready"
  // awaited, before any marker.
  const size_t FirstLine = Script.find('\n') + 1;
  Script.insert(FirstLine, "click SampleAllLayersCheck\nwait-text StatusBar.2 \" Ready\" 30000\n");
  testing::WriteFile(Dir / "all-layers.script", Script);
  const TGimpRun R = RunGimp(
      "(let* ((img (load-image \"" + Photo + "\"))"
      "       (empty (car (gimp-layer-new img 600 400 RGBA-IMAGE \"empty\" 100 LAYER-MODE-NORMAL))))"
      "  (gimp-image-insert-layer img empty 0 -1)"
      "  (plug-in-varnix-select RUN-INTERACTIVE img empty \"\")"
      "  (save-selection img \"selection.png\"))",
      {{"VARNIX_UI", "headless"}, {"VARNIX_UI_SCRIPT", Dir / "all-layers.script"}});
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;
  ExpectSameMask(Dir / "selection.png", CliMask(Photo));
}

// DX and DY must match the literal -100 -50 in Move.
TEST_F(GimpTest, LayersOffTheCanvasAreReadAndWrittenWhereTheyLie) {
  // The photo's layer moved 100 pixels left and 50 up: the canvas shows its lower right part
  // and is transparent where the layer does not reach.
  const int32_t DX = 100, DY = 50;
  const TImage Source = ReadImageFile(Photo);
  const TImage Canvas = testing::PhotoLayer(Source, DX, DY, [](int32_t, int32_t) { return 255; });
  WriteImageFile(Dir / "canvas.png", Canvas);

  // Alpha is added first so the layer can take a mask. Both runs move the layer the same way, so
  // the string is built once.
  const std::string Move = "(gimp-layer-add-alpha (layer-of img)) (gimp-layer-set-offsets (layer-of img) -100 -50)";
  const TGimpRun R = RunGimp(
      "(let* ((img (load-image \"" + Photo + "\"))) " + Move +
      "  (plug-in-varnix-select RUN-NONINTERACTIVE img (layer-of img) \"" + Markers + "\")"
      "  (save-selection img \"selection.png\"))\n"
      "(let* ((img (load-image \"" + Photo + "\"))) " + Move +
      "  (plug-in-varnix-cutout RUN-NONINTERACTIVE img (layer-of img) \"" + Markers + "\")"
      "  (save-png img (layer-of img) \"layer.png\"))\n");
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;

  // canvas.png is what GIMP shows: the photo shifted left and up, transparent where the layer does
  // not reach.
  const TImage M = CliMask(Dir / "canvas.png");
  ExpectSameMask(Dir / "selection.png", M);
  const TImage Layer = ReadImageFile(Dir / "layer.png");
  // The saved layer keeps the photo's full width, so pixels off the canvas are still in it.
  ASSERT_EQ(Layer.Width(), Source.Width());
  ASSERT_EQ(Layer.Channels(), 4);
  for (int32_t Y = 0; Y < Layer.Height(); ++Y)
    for (int32_t X = 0; X < Layer.Width(); ++X) {
      // Layer pixels on the canvas take the mask; those off it keep their alpha.
      const bool OnCanvas = X >= DX && Y >= DY;
      // Layer pixel (X, Y) lies at canvas (X − DX, Y − DY). For example, layer (150, 60) takes the
      // mask at (50, 10). The layer is the canvas's size and only moved up and left, so only the
      // lower bounds can be off the canvas.
      ASSERT_EQ(Layer.Row(Y)[X * 4 + 3], OnCanvas ? M.Row(Y - DY)[X - DX] : 255) << "at (" << X << ", " << Y << ")";
    }
}

// Each plug-in call opens its own editor with the same script: wait for " Ready", click the
// display's centre, then press escape.
TEST_F(GimpTest, CancelLeavesTheImageUntouched) {
  testing::WriteFile(Dir / "cancel.script", "wait-text StatusBar.2 \" Ready\" 30000\nclick Display c c\nkey escape\n");
  // gimp-image-clean-all comes first, so "dirty: 0" shows that neither cancelled run changed the
  // image or left an undo step.
  const TGimpRun R = RunGimp(
      "(let* ((img (load-image \"" + Photo + "\")) (layer (layer-of img)))"
      "  (gimp-image-clean-all img)"
      "  (plug-in-varnix-select RUN-INTERACTIVE img layer \"\")"
      "  (plug-in-varnix-cutout RUN-INTERACTIVE img layer \"\")"
      "  (say \"selection empty: \" (number->string (car (gimp-selection-is-empty img))))"
      "  (say \"alpha: \" (number->string (car (gimp-drawable-has-alpha layer))))"
      "  (say \"dirty: \" (number->string (car (gimp-image-is-dirty img)))))",
      {{"VARNIX_UI", "headless"}, {"VARNIX_UI_SCRIPT", Dir / "cancel.script"}});
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("selection empty: 1"));
  EXPECT_THAT(R.Output, HasSubstr("alpha: 0"));
  EXPECT_THAT(R.Output, HasSubstr("dirty: 0")) << "no change and no undo step";
}

TEST_F(GimpTest, NonInteractiveRunsTakeTheEditorsAntiAliasingAndLastValuesTheLastMarkers) {
  // The editor last ran with "Sharp".
  testing::WriteFile(Dir / "prefs/com.varnix.selection.json", R"({"AntiAliasingEx": 1})");
  // gimp-selection-none between the two calls makes sure the saved selection comes from the
  // RUN-WITH-LAST-VALS call. That call gets no markers file of its own, so it has to reuse the
  // previous run's.
  const TGimpRun R = RunGimp(
      "(let* ((img (load-image \"" + Photo + "\")) (layer (layer-of img)))"
      "  (plug-in-varnix-select RUN-NONINTERACTIVE img layer \"" + Markers + "\")"
      "  (gimp-selection-none img)"
      "  (plug-in-varnix-select RUN-WITH-LAST-VALS img layer \"\")"
      "  (save-selection img \"selection.png\"))");
  ASSERT_EQ(R.Exit, 0) << R.Output;
  EXPECT_THAT(R.Output, HasSubstr("batch command executed successfully")) << R.Output;
  const TImage Sharp = CliMask(Photo, "sharp");
  ExpectSameMask(Dir / "selection.png", Sharp);
  // Sharp differs from the default: the setting was used.
  const TImage Soft = CliMask(Photo, "soft");
  // This guards the test itself: if sharp and soft gave the same mask, the match above would not
  // show that the stored setting was used.
  EXPECT_NE(std::vector<uint8_t>(Sharp.Bits(), Sharp.Bits() + Sharp.ByteSize()),
            std::vector<uint8_t>(Soft.Bits(), Soft.Bits() + Soft.ByteSize()));
}

// Each case prints "Name: refused" if its call raised an error and "Name: done" if it returned.
TEST_F(GimpTest, RefusalsReachGimpsMessages) {
  struct TCase {
    const char* Name;
    std::string Call;
    const char* Message;
  };
  const TCase Cases[] = {
      {"indexed image", "(plug-in-varnix-select RUN-NONINTERACTIVE indexed (layer-of indexed) \"" + Markers + "\")",
       "Image mode not supported"},
      {"indexed image in the editor", "(plug-in-varnix-select RUN-INTERACTIVE indexed (layer-of indexed) \"\")",
       "Image mode not supported"},
      {"no markers file", "(plug-in-varnix-select RUN-NONINTERACTIVE img (layer-of img) \"\")",
       "plug-in-varnix-select needs a markers file when it runs non-interactively"},
      {"missing markers file", "(plug-in-varnix-select RUN-NONINTERACTIVE img (layer-of img) \"missing.vnx\")",
       "missing.vnx: cannot open file"},
      {"cut-out of a channel",
       "(plug-in-varnix-cutout RUN-NONINTERACTIVE img (car (gimp-selection-save img)) \"" + Markers + "\")",
       "Varnix Cut-out changes the transparency of a layer"},
  };
  // img and indexed are defined once for every case; indexed becomes an indexed image with a
  // generated palette of up to 255 colours and no dithering.
  std::string Script = "(define img (load-image \"" + Photo + "\"))(define indexed (load-image \"" + Photo +
                       "\"))(gimp-image-convert-indexed indexed CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 255 "
                       "FALSE FALSE \"\")\n";
  for (const TCase& C : Cases)
    Script += std::string("(say \"") + C.Name + ": \" (catch \"refused\" " + C.Call + " \"done\"))\n";
  // The two answers are joined, so "11" means both selections are still empty after every refusal.
  Script += "(say \"selections empty: \" (number->string (car (gimp-selection-is-empty img)))"
            " (number->string (car (gimp-selection-is-empty indexed))))";
  // No event script: the refusals come before any window.
  const TGimpRun R = RunGimp(Script, {{"VARNIX_UI", "headless"}});
  ASSERT_EQ(R.Exit, 0) << R.Output;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_THAT(R.Output, HasSubstr(std::string(C.Name) + ": refused")) << R.Output;
    // The message is searched anywhere in the output, not just on its own case's line.
    EXPECT_THAT(R.Output, HasSubstr(C.Message)) << R.Output;
  }
  EXPECT_THAT(R.Output, HasSubstr("selections empty: 11"));
}

}  // namespace
}  // namespace varnix
