// End to end: the real varnix-host loads a plug-in bundle and runs it on image files. The test
// bundle has the real entry points and host bridge with a main form that reads the document,
// computes the selection with the engine from a markers file and closes as the environment asks
// (FixtureMainForm.cpp). The written masks and layers are read back and checked.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/PluginBundle.h"
#include "imageio/ImageConversion.h"
#include "imageio/ImageFiles.h"
#include "platform/os/BundleInfo.h"
#include "support/TestFiles.h"
#include "ui/Markers.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The host program, the shipped bundle, the test bundle and a library serving one entry point come
// from the macros VARNIX_HOST and the rest. OneEntryLibrary is only put into hand-made bundles in
// the broken-bundle test, where the filter entry point is then reported missing.
const std::string Host = VARNIX_HOST;
const std::string FixtureBundle = VARNIX_FIXTURE_BUNDLE;
const std::string ShippedBundle = VARNIX_SHIPPED_BUNDLE;
const std::string OneEntryLibrary = VARNIX_ONE_ENTRY_LIBRARY;

using TRun = testing::TProgramRun;

// The whole file is returned as one string. ExportedSymbols parses that string as raw ELF bytes,
// so it has to hold the file's full content.
std::string ReadText(const std::string& FileName) { return testing::ReadFile(FileName); }

// Runs varnix-host with Args (headless) and the extra environment Env, capturing both streams.
TRun RunHost(const std::vector<std::string>& Args, const std::vector<std::pair<std::string, std::string>>& Env = {}) {
  // VARNIX_UI=headless comes first so that no run opens a window, and the caller's pairs are
  // appended after it.
  std::vector<std::pair<std::string, std::string>> All = {{"VARNIX_UI", "headless"}};
  All.insert(All.end(), Env.begin(), Env.end());
  return testing::RunProgram(Host, Args, "", All);
}

// ---- The scene: a bright disk on a dark ground ------------------------------------------------

constexpr int32_t W = 48, H = 40, CX = 24, CY = 20;

// Distance is the Euclidean distance from the disk centre (24, 20). InDisk takes radius 11, so
// (35, 20) is inside and (36, 20) is not.
double Distance(int32_t X, int32_t Y) { return std::hypot(X - CX, Y - CY); }
bool InDisk(int32_t X, int32_t Y) { return Distance(X, Y) <= 11.0; }
// The layer's opacity: a band on the left is partly transparent.
uint8_t SceneAlpha(int32_t X, int32_t) { return X < 6 ? 200 : 255; }

// Unit must have no more entries than the image has channels per pixel, because value C goes to
// index X * Channels() + C of the row. Float images take the values unscaled.
void Put(TImage& I, int32_t X, int32_t Y, const std::vector<double>& Unit) {
  // Unit: the channels in 0..1 (Lab: L* 0..100, a*, b*), alpha last.
  for (size_t C = 0; C < Unit.size(); ++C) {
    double V = Unit[C];
    const bool Lab = I.ColorSpace() == icLab && C < 3;
    if (I.Depth() == id8Bits) {
      // For 8-bit Lab, L* 80 becomes 80 * 255 / 100 = 204, a* 5 becomes 133 and b* -5 becomes 123.
      // The a* and b* axes are shifted by 128 so that negative values fit in a byte.
      if (Lab) V = C == 0 ? V * 255.0 / 100.0 : V + 128.0;
      else V *= 255.0;
      I.Row(Y)[X * I.Channels() + C] = static_cast<uint8_t>(std::lround(V));
    } else if (I.Depth() == id16Bits) {
      // For 16-bit Lab, L* 80 becomes 52428, and a* 5 becomes 5 * 256 + 32768 = 34048.
      if (Lab) V = C == 0 ? V * 65535.0 / 100.0 : V * 256.0 + 32768.0;
      else V *= 65535.0;
      I.Row16(Y)[X * I.Channels() + C] = static_cast<uint16_t>(std::lround(V));
    } else {
      I.RowFloat(Y)[X * I.Channels() + C] = static_cast<float>(V);
    }
  }
}

// The scene is W x H with unassociated alpha. Pixels inside the disk get the bright colour and all
// others the dark ground. Columns 0 to 5 have opacity 200 and the rest 255. In this file it is
// only called with 8-bit or 16-bit depth.
TImage MakeScene(TImageColorSpace Space, TImageDepth Depth) {
  TImage I;
  I.Allocate(W, H, Space, Depth, iaUnassociated);
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const bool D = InDisk(X, Y);
      const double A = SceneAlpha(X, Y) / 255.0;
      switch (Space) {
        case icRGB:
          Put(I, X, Y, D ? std::vector<double>{220 / 255.0, 200 / 255.0, 60 / 255.0, A}
                         : std::vector<double>{30 / 255.0, 40 / 255.0, 50 / 255.0, A});
          break;
        case icGray:
          Put(I, X, Y, {D ? 210 / 255.0 : 40 / 255.0, A});
          break;
        // K is 1 - max / 255 and each ink is (max - channel) / max. For the disk (220, 200, 60)
        // that gives C 0, M 20/220, Y 160/220 and K 35/255. For the ground (30, 40, 50) it gives C
        // 20/50, M 10/50, Y 0 and K 205/255.
        case icCMYK:  // the naive inverses of the RGB colours above
          Put(I, X, Y, D ? std::vector<double>{0.0, 20 / 220.0, 160 / 220.0, 35 / 255.0, A}
                         : std::vector<double>{20 / 50.0, 10 / 50.0, 0.0, 205 / 255.0, A});
          break;
        case icLab:
          Put(I, X, Y, D ? std::vector<double>{80, 5, 60, A} : std::vector<double>{15, 0, -5, A});
          break;
      }
    }
  return I;
}

// The three object markers lie within 5 pixels of the centre, well inside the radius-8 zone that
// must be fully selected. The eight background markers lie at least 16 pixels away, beyond the
// radius-14 zone that must be unselected. Two of them, (3, 3) and (3, 36), fall in the partly
// transparent band.
void WriteMarkers(const std::string& FileName) {
  TSelectionMarkerList L;
  for (TPoint P : {Point(24, 20), Point(20, 18), Point(28, 23)}) L.Add(P, mtObject);
  for (TPoint P : {Point(3, 3), Point(44, 3), Point(3, 36), Point(44, 36), Point(24, 2), Point(24, 37), Point(8, 20),
                   Point(40, 20)})
    L.Add(P, mtBackground);
  L.SaveToFile(FileName);
}

// The mask is the disk: certainly selected well inside it, certainly not well outside.
void ExpectDiskMask(const std::function<uint8_t(int32_t, int32_t)>& Mask) {
  // Pixels between distance 8 and 14 are not checked, since the edge may fall anywhere in that
  // ring. Only the exact values 255 and 0 pass, so a partial mask value inside either zone counts
  // as wrong.
  int32_t Wrong = 0;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const double D = Distance(X, Y);
      if (D <= 8.0 && Mask(X, Y) != 255) ++Wrong;
      if (D >= 14.0 && Mask(X, Y) != 0) ++Wrong;
    }
  EXPECT_EQ(Wrong, 0);
}

// Reads channel C normalised to 0..1 for 8 and 16 bits, and unscaled for float. The filter test
// compares these values exactly.
double Sample(const TImage& I, int32_t X, int32_t Y, int32_t C) {
  switch (I.Depth()) {
    case id8Bits:
      return I.Row(Y)[X * I.Channels() + C] / 255.0;
    case id16Bits:
      return I.Row16(Y)[X * I.Channels() + C] / 65535.0;
    default:
      return I.RowFloat(Y)[X * I.Channels() + C];
  }
}

class HostEndToEndTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder, and the markers file is written there before the test
  // body runs.
  void SetUp() override { WriteMarkers(Markers); }

  // The default action ok makes the fixture form save the selection and close with OK.
  std::vector<std::pair<std::string, std::string>> FixtureEnv(const std::string& Action = "ok") const {
    return {{"VARNIX_FIXTURE_MARKERS", Markers}, {"VARNIX_FIXTURE_ACTION", Action}};
  }

  // Member order matters here: Dir is initialised from Scratch and Markers from Dir, so Scratch
  // must stay declared first.
  testing::TTempDir Scratch;
  const std::string Dir = Scratch.Path();
  const std::string Markers = Dir + "/scene.vnx";
};

struct TKind {
  const char* Name;
  TImageColorSpace Space;
  TImageDepth Depth;
  const char* Extension;
};

// Six file kinds are covered here. Float depths are reached only through the --depth 32 variants
// further down.
const TKind Kinds[] = {
    {"RGB PNG", icRGB, id8Bits, "png"},     {"16-bit RGB PNG", icRGB, id16Bits, "png"},
    {"gray PNG", icGray, id8Bits, "png"},   {"CMYK TIFF", icCMYK, id8Bits, "tif"},
    {"Lab TIFF", icLab, id8Bits, "tif"},    {"16-bit Lab TIFF", icLab, id16Bits, "tif"},
};

// Every kind runs twice, once with channel ports and once with --no-channel-ports, where the
// Selection entry is expected to fail.
TEST_F(HostEndToEndTest, SelectionEntryWritesTheMaskOfEveryKindOfFile) {
  for (const TKind& K : Kinds)
    for (bool Ports : {true, false}) {
      SCOPED_TRACE(std::string(K.Name) + (Ports ? "" : ", no channel ports"));
      const std::string Input = Dir + "/scene." + K.Extension;
      const std::string MaskFile = Dir + "/mask.png";
      const std::string DumpFile = Dir + "/dump.png";
      const TImage Scene = MakeScene(K.Space, K.Depth);
      WriteImageFile(Input, Scene);
      // Removing the mask from the previous iteration means an old file cannot pass the exists
      // check or the mask check of this run.
      fs::remove(MaskFile);
      auto Env = FixtureEnv();
      Env.emplace_back("VARNIX_FIXTURE_DUMP", DumpFile);
      std::vector<std::string> Args{"select", Input, "--plugin", FixtureBundle, "--out-mask", MaskFile};
      if (!Ports) Args.push_back("--no-channel-ports");
      const TRun R = RunHost(Args, Env);
      if (!Ports) {
        // The Selection entry needs the channel ports.
        EXPECT_EQ(R.Exit, 1);
        // The (0) and result -30904 are the exact text the host prints when the Selection entry
        // cannot read from channels.
        EXPECT_THAT(R.Err, HasSubstr("an error occurred while reading from channels (0) (result -30904)"));
        EXPECT_FALSE(fs::exists(MaskFile));
        continue;
      }
      // The mask must come back as one-channel 8-bit gray of the document's width.
      ASSERT_EQ(R.Exit, 0) << R.Err;
      const TImage Mask = ReadImageFile(MaskFile);
      ASSERT_EQ(Mask.ColorSpace(), icGray);
      ASSERT_EQ(Mask.Depth(), id8Bits);
      ASSERT_EQ(Mask.Width(), W);
      ExpectDiskMask([&](int32_t X, int32_t Y) { return Mask.Row(Y)[X]; });

      // The document as the plug-in read it: monitor RGB, premultiplied by the layer's alpha.
      const TImage Dump = ReadImageFile(DumpFile);
      // The dump holds the plug-in's premultiplied RGBA bytes, so each reference colour is
      // multiplied by its own alpha first.
      const TImage Reference = ConvertToRGBA8(Scene);
      int32_t Off = 0;
      for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
          const uint8_t* P = Dump.Row(Y) + 4 * X;
          const uint8_t* Q = Reference.Row(Y) + 4 * X;
          // Alpha may differ by 1 and colour by 3. In the left band the ground red 30 with alpha
          // 200 is expected as 30 * 200 / 255 = 23 in integer arithmetic.
          if (std::abs(P[3] - Q[3]) > 1) ++Off;
          for (int C = 0; C < 3; ++C)
            if (std::abs(P[C] - Q[C] * Q[3] / 255) > 3) ++Off;
        }
      EXPECT_EQ(Off, 0);
    }
}

// The filter entry runs through both read paths: channel ports, and without them the advance-state
// path named in the trace.
TEST_F(HostEndToEndTest, FilterEntryMultipliesTheMaskIntoTheLayerThroughBothReadPaths) {
  for (const TKind& K : Kinds)
    for (bool Ports : {true, false}) {
      SCOPED_TRACE(std::string(K.Name) + (Ports ? ", channel ports" : ", advance state"));
      const std::string Input = Dir + "/scene." + K.Extension;
      const std::string Output = Dir + "/layer." + K.Extension;
      const TImage Scene = MakeScene(K.Space, K.Depth);
      WriteImageFile(Input, Scene);
      // As above, a leftover layer from the previous kind must not be read back.
      fs::remove(Output);
      std::vector<std::string> Args{"filter", Input, "--plugin", FixtureBundle, "--out", Output};
      if (!Ports) Args.push_back("--no-channel-ports");
      const TRun R = RunHost(Args, FixtureEnv());
      ASSERT_EQ(R.Exit, 0) << R.Err;
      const TImage Layer = ReadImageFile(Output);
      ASSERT_EQ(Layer.ColorSpace(), Scene.ColorSpace());
      ASSERT_EQ(Layer.Depth(), Scene.Depth());
      // The written layer keeps the input's mode and depth and has unassociated alpha.
      ASSERT_EQ(Layer.Alpha(), iaUnassociated);
      // The colour is untouched; the new opacity is the old one where selected, 0 where not.
      int32_t ColorChanged = 0;
      for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X)
          for (int32_t C = 0; C < Scene.ColorChannels(); ++C)
            if (Sample(Layer, X, Y, C) != Sample(Scene, X, Y, C)) ++ColorChanged;
      // Colour channels must be bit-identical to the scene. Only the alpha channel may change.
      EXPECT_EQ(ColorChanged, 0);
      // Alpha is stored after the colour channels, so its index equals the colour channel count: 3
      // for RGB and Lab, 1 for gray, 4 for CMYK.
      const int32_t A = Scene.ColorChannels();
      // The new alpha is mapped to 0 when cleared and to 255 when it equals the old alpha within
      // one 8-bit step. Any other value maps to 128, which counts as wrong in both checked zones.
      ExpectDiskMask([&](int32_t X, int32_t Y) -> uint8_t {
        const double New = Sample(Layer, X, Y, A), Old = Sample(Scene, X, Y, A);
        if (New == 0.0) return 0;
        return std::abs(New - Old) <= 1.0 / 255.0 ? 255 : 128;
      });
    }
}

TEST_F(HostEndToEndTest, ConvertedDocumentsAndFloatDepths) {
  // An RGB file opened as documents of other modes and depths still gives the disk.
  const std::string Input = Dir + "/scene.png";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  // Each variant makes the host open the RGB file as a document of another mode and/or depth,
  // including 32-bit float.
  const std::vector<std::vector<std::string>> Variants = {
      {"--mode", "gray"}, {"--mode", "cmyk", "--depth", "16"}, {"--mode", "lab"}, {"--depth", "32"},
      {"--mode", "gray", "--depth", "32"}};
  for (const auto& V : Variants)
    for (const char* Entry : {"select", "filter"}) {
      SCOPED_TRACE(::testing::PrintToString(V) + " " + Entry);
      const std::string Output = Dir + (std::string(Entry) == "select" ? "/mask.png" : "/layer.png");
      std::vector<std::string> Args{Entry, Input, "--plugin", FixtureBundle,
                                    std::string(Entry) == "select" ? "--out-mask" : "--out", Output};
      Args.insert(Args.end(), V.begin(), V.end());
      // Filter runs here always use the advance-state path.
      if (std::string(Entry) == "filter") Args.push_back("--no-channel-ports");
      const TRun R = RunHost(Args, FixtureEnv());
      ASSERT_EQ(R.Exit, 0) << R.Err;
      const TImage Out = ReadImageFile(Output);
      if (std::string(Entry) == "select")
        ExpectDiskMask([&](int32_t X, int32_t Y) { return Out.Row(Y)[X]; });
      else
        ExpectDiskMask([&](int32_t X, int32_t Y) -> uint8_t { return Out.Row(Y)[4 * X + 3] == 0 ? 0 : 255; });
    }
}

TEST_F(HostEndToEndTest, CutOutAndMergedComposite) {
  const std::string Bottom = Dir + "/scene.png";
  const std::string Top = Dir + "/veil.png";
  WriteImageFile(Bottom, MakeScene(icRGB, id8Bits));
  TImage Veil;
  // The veil is a uniform blue at alpha 128, stacked above the scene as the target layer.
  Veil.Allocate(W, H, icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      uint8_t* P = Veil.Row(Y) + 4 * X;
      P[0] = 0, P[1] = 0, P[2] = 255, P[3] = 128;
    }
  WriteImageFile(Top, Veil);

  // The target layer alone: the veil, premultiplied.
  const std::string Dump = Dir + "/dump.png";
  auto Env = FixtureEnv();
  Env.emplace_back("VARNIX_FIXTURE_DUMP", Dump);
  TRun R = RunHost({"select", Bottom, "--layer", Top, "--plugin", FixtureBundle}, Env);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const TImage Target = ReadImageFile(Dump);
  // Pixel (10, 5) of the veil is premultiplied: blue 255 * 128 / 255 = 128, giving (0, 0, 128,
  // 128).
  EXPECT_THAT(std::vector<uint8_t>(Target.Row(5) + 40, Target.Row(5) + 44), ::testing::ElementsAre(0, 0, 128, 128));

  // All layers: the veil over the scene, opaque.
  Env.emplace_back("VARNIX_FIXTURE_SAMPLE_ALL", "1");
  const std::string CutOut = Dir + "/cutout.png";
  R = RunHost({"select", Bottom, "--layer", Top, "--plugin", FixtureBundle, "--out-cutout", CutOut}, Env);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const TImage Merged = ReadImageFile(Dump);
  // At the centre the scene is opaque (X is 24, outside the band), so the composite is opaque.
  const uint8_t* P = Merged.Row(CY) + 4 * CX;  // disk (220, 200, 60) under half-opaque blue
  // Half-opaque blue over the disk leaves red at 220 * 127 / 255 = 109 and blue at 60 * 127 / 255
  // + 128 = 157. A tolerance of 2 covers rounding.
  EXPECT_NEAR(P[0], 220 * 127 / 255, 2);
  EXPECT_NEAR(P[2], 60 * 127 / 255 + 128, 2);
  EXPECT_EQ(P[3], 255);
  // The cut-out is the target layer (the veil) with its opacity times the selection.
  const TImage Cut = ReadImageFile(CutOut);
  ASSERT_EQ(Cut.Channels(), 4);
  ExpectDiskMask([&](int32_t X, int32_t Y) -> uint8_t {
    const uint8_t* Q = Cut.Row(Y) + 4 * X;
    // A fully transparent pixel maps to 0 and an untouched veil pixel to 255. Anything else maps
    // to 1, which fails in both checked zones.
    return Q[3] == 0 ? 0 : (Q[3] == 128 && Q[2] == 255) ? 255 : 1;
  });
}

TEST_F(HostEndToEndTest, CancelAndFailuresWriteNothing) {
  const std::string Input = Dir + "/scene.png";
  const std::string MaskFile = Dir + "/mask.png";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  struct TCase {
    const char* Action;
    int Exit;
    const char* Err;
    const char* Out;
  };
  // cancel and refuse print only the host's message. raise also writes the exception text to
  // standard output after "with message:".
  const TCase Cases[] = {
      {"cancel", 1, "varnix-host: cancelled", ""},
      {"raise", 1, "fixture failure", "with message:\nfixture failure\n"},
      {"refuse", 1, "varnix-host: the fixture refused the document (result -30904)", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Action);
    const TRun R = RunHost({"select", Input, "--plugin", FixtureBundle, "--out-mask", MaskFile}, FixtureEnv(C.Action));
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr(C.Err));
    EXPECT_THAT(R.Out, HasSubstr(C.Out));
    // None of these actions may leave a mask behind. The folder is fresh per test, so no earlier
    // run could have made one.
    EXPECT_FALSE(fs::exists(MaskFile));
  }
  // No partial files are left in the folder either.
  for (const auto& E : fs::directory_iterator(Dir)) EXPECT_THAT(E.path().filename().string(), Not(HasSubstr(".tmp-")));
}

TEST_F(HostEndToEndTest, IndexedDocumentIsRefusedByBothEntries) {
  const std::string Input = Dir + "/scene.png";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  // The Selection entry reports the unsupported mode in words. The filter check below matches only
  // its result code -30101.
  TRun R = RunHost({"select", Input, "--mode", "indexed", "--plugin", FixtureBundle}, FixtureEnv());
  EXPECT_EQ(R.Exit, 1);
  EXPECT_THAT(R.Err, HasSubstr("Image mode not supported (result -30701)"));
  R = RunHost({"filter", Input, "--mode", "indexed", "--plugin", FixtureBundle}, FixtureEnv());
  EXPECT_EQ(R.Exit, 1);
  EXPECT_THAT(R.Err, HasSubstr("(result -30101)"));
}

TEST_F(HostEndToEndTest, WithoutTheColourSuiteOnlyRgbDocumentsOpen) {
  const std::string Rgb = Dir + "/scene.png";
  const std::string Cmyk = Dir + "/scene.tif";
  const std::string MaskFile = Dir + "/mask.png";
  // Both files hold the same scene. Without the colour suite only the RGB one may be processed.
  WriteImageFile(Rgb, MakeScene(icRGB, id8Bits));
  WriteImageFile(Cmyk, MakeScene(icCMYK, id8Bits));
  TRun R = RunHost({"select", Rgb, "--no-colour-suite", "--plugin", FixtureBundle, "--out-mask", MaskFile},
                   FixtureEnv());
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const TImage Mask = ReadImageFile(MaskFile);
  ExpectDiskMask([&](int32_t X, int32_t Y) { return Mask.Row(Y)[X]; });
  for (const char* Entry : {"select", "filter"}) {
    SCOPED_TRACE(Entry);
    R = RunHost({Entry, Cmyk, "--no-colour-suite", "--plugin", FixtureBundle}, FixtureEnv());
    EXPECT_EQ(R.Exit, 1);
    EXPECT_THAT(R.Err, HasSubstr("Image mode not supported (result -30701)"));
  }
}

TEST_F(HostEndToEndTest, FilterOnABackgroundLayerShowsTheMessage) {
  const std::string Input = Dir + "/scene.png";
  const std::string Output = Dir + "/layer.png";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  // --no-transparency turns the layer into a background layer, which the filter entry refuses with
  // the full message checked below, writing no output.
  const TRun R = RunHost({"filter", Input, "--no-transparency", "--plugin", FixtureBundle, "--out", Output},
                         FixtureEnv());
  EXPECT_EQ(R.Exit, 1);
  EXPECT_THAT(R.Err, HasSubstr("Varnix cannot work on the selected layer because it is a\n"
                               "background layer without transparency information.\n\n"
                               "Please duplicate the selected layer and try again."));
  EXPECT_FALSE(fs::exists(Output));
}

TEST_F(HostEndToEndTest, BrokenBundlesAndFilesGiveClearErrors) {
  const std::string Input = Dir + "/scene.png";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  // The bundle gets the test bundle's Info.plist, the given property text, and the library only
  // when one is named. The lambda runs while Cases is built, so every bundle exists before the
  // first run.
  auto MakeBundle = [&](const std::string& Name, const std::string& Library, const std::string& Properties) {
    const std::string B = Dir + "/" + Name;
    fs::create_directories(B + "/Contents/Linux");
    fs::copy_file(FixtureBundle + "/Contents/Info.plist", B + "/Contents/Info.plist");
    std::ofstream(B + "/Contents/Linux/plugin.json") << Properties;
    if (!Library.empty()) fs::copy_file(Library, B + "/Contents/Linux/libvarnix.so");
    return B;
  };
  const std::string Properties = ReadText(FixtureBundle + "/Contents/Linux/plugin.json");
  const std::string Garbage = Dir + "/garbage.so";
  std::ofstream(Garbage) << "this is not a shared object";

  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
    // Exit status 2 is used for command-line errors, which need no --plugin at all.
    int Exit = 1;  // a failed run; 2 for a wrong command line
  };
  const TCase Cases[] = {
      {"missing bundle", {"select", Input, "--plugin", Dir + "/nowhere.plugin"}, "no plug-in bundle there"},
      {"not a bundle", {"select", Input, "--plugin", Dir}, "not a plug-in bundle (Contents/Info.plist is missing)"},
      {"missing library",
       {"select", Input, "--plugin", MakeBundle("nolib.plugin", "", Properties)},
       "the plug-in library is missing"},
      {"broken library",
       {"select", Input, "--plugin", MakeBundle("garbage.plugin", Garbage, Properties)},
       "cannot load the plug-in library"},
      {"broken property file",
       {"select", Input, "--plugin", MakeBundle("badjson.plugin", OneEntryLibrary, "{ not json")},
       "not a valid plug-in property file"},
      {"missing entry point",
       {"filter", Input, "--plugin", MakeBundle("oneentry.plugin", OneEntryLibrary, Properties)},
       "the plug-in has no entry point PluginMain_Filter"},
      {"missing image", {"select", Dir + "/none.png", "--plugin", FixtureBundle}, Dir + "/none.png: cannot open"},
      {"unreadable image", {"select", Garbage, "--plugin", FixtureBundle}, Garbage + ":"},
      {"layer size", {"select", Input, "--layer", Dir + "/small.png", "--plugin", FixtureBundle},
       "is 2 x 2, but the document is 48 x 40"},
      {"unknown option", {"select", Input, "--frobnicate"}, "unknown option --frobnicate", 2},
      {"outputs in one file", {"select", Input, "--out-mask", Dir + "/m.png", "--out-cutout", Dir + "/./m.png"},
       "--out-mask and --out-cutout name the same file", 2},
      {"output folder missing",
       {"select", Input, "--plugin", Dir + "/nowhere.plugin", "--out-mask", Dir + "/nodir/m.png"},
       Dir + "/nodir/m.png: cannot create file (No such file or directory)"},
  };
  // The 2 x 2 layer has no alpha. It is written after Cases is built, since Cases only holds its
  // path.
  TImage Small;
  Small.Allocate(2, 2, icRGB, id8Bits, iaNone);
  WriteImageFile(Dir + "/small.png", Small);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TRun R = RunHost(C.Args, FixtureEnv());
    EXPECT_EQ(R.Exit, C.Exit);
    EXPECT_THAT(R.Err, HasSubstr(C.Err));
  }
  // The bundle with one entry still serves that one.
  const TRun R = RunHost({"about", "--plugin", Dir + "/oneentry.plugin"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
}

TEST_F(HostEndToEndTest, BundleStartUpSetsItsLocationForGood) {
  // The start-up's settings survive the library's own static initialisation: the bundle folder
  // it set wins over the environment's.
  const std::string Input = Dir + "/scene.png";
  const std::string Paths = Dir + "/paths.txt";
  WriteImageFile(Input, MakeScene(icRGB, id8Bits));
  auto Env = FixtureEnv();
  Env.emplace_back("VARNIX_FIXTURE_PATHS", Paths);
  // VARNIX_BUNDLE points elsewhere, yet the fixture must report the test bundle and its
  // Contents/Resources folder.
  Env.emplace_back("VARNIX_BUNDLE", Dir + "/elsewhere.plugin");
  const TRun R = RunHost({"select", Input, "--plugin", FixtureBundle}, Env);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(ReadText(Paths), FixtureBundle + "\n" + FixtureBundle + "/Contents/Resources\n");
}

// The defined global symbols of a shared object's dynamic symbol table (what nm -D
// --defined-only lists), read from its ELF sections.
std::set<std::string> ExportedSymbols(const std::string& FileName) {
  // An input shorter than an ELF header, without the ELF magic, or not 64-bit yields an empty set.
  const std::string Data = ReadText(FileName);
  std::set<std::string> Names;
  if (Data.size() < sizeof(Elf64_Ehdr) || Data.compare(0, 4, ELFMAG) != 0 || Data[EI_CLASS] != ELFCLASS64)
    return Names;
  Elf64_Ehdr Header;
  std::memcpy(&Header, Data.data(), sizeof(Header));
  // Copies section header Index from e_shoff, stepping by e_shentsize.
  auto Section = [&](size_t Index) {
    Elf64_Shdr S;
    std::memcpy(&S, Data.data() + Header.e_shoff + Index * Header.e_shentsize, sizeof(S));
    return S;
  };
  for (size_t i = 0; i < Header.e_shnum; ++i) {
    const Elf64_Shdr Symbols = Section(i);
    if (Symbols.sh_type != SHT_DYNSYM) continue;
    // sh_link of the dynamic symbol table gives the index of its string table section.
    const Elf64_Shdr Strings = Section(Symbols.sh_link);
    for (size_t k = 0; k < Symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym Sym;
      std::memcpy(&Sym, Data.data() + Symbols.sh_offset + k * sizeof(Elf64_Sym), sizeof(Sym));
      const int Binding = ELF64_ST_BIND(Sym.st_info);
      // Undefined symbols are skipped, and so are any whose binding is not global or weak.
      if (Sym.st_shndx == SHN_UNDEF || (Binding != STB_GLOBAL && Binding != STB_WEAK)) continue;
      // st_name is an offset into the string table section, and each name ends at its terminating
      // zero.
      Names.insert(Data.c_str() + Strings.sh_offset + Sym.st_name);
    }
  }
  return Names;
}

TEST_F(HostEndToEndTest, BundleLayoutInformationAndExports) {
  for (const std::string& Bundle : {ShippedBundle, FixtureBundle}) {
    SCOPED_TRACE(Bundle);
    EXPECT_TRUE(fs::is_directory(Bundle + "/Contents/Resources"));
    const std::string Library = Bundle + "/Contents/Linux/libvarnix.so";
    ASSERT_TRUE(fs::is_regular_file(Library));
    // std::set keeps names sorted, so ElementsAre sees Filter before Select, and any further
    // export fails the check.
    EXPECT_THAT(ExportedSymbols(Library), ::testing::ElementsAre("PluginMain_Filter", "PluginMain_Select"));

    const std::map<std::string, std::string> Info = ReadInfoDictionary(Bundle + "/Contents/Info.plist");
    // Absent keys read as "(missing)", which fails each equality check and the help-book check.
    auto Value = [&](const char* Key) { return Info.count(Key) ? Info.at(Key) : std::string("(missing)"); };
    EXPECT_EQ(Value("CFBundleName"), "Varnix");
    // A version such as 1.00 matches: digits, a dot, then exactly two digits.
    EXPECT_TRUE(std::regex_match(Value("CFBundleShortVersionString"), std::regex("[0-9]+\\.[0-9]{2}")))
        << Value("CFBundleShortVersionString");
    EXPECT_THAT(Value("NSHumanReadableCopyright"), HasSubstr("Copyright"));
    EXPECT_THAT(Value("CFBundleHelpBookName"), Not(::testing::AnyOf("", "(missing)")));
    // rfind from position 0 returns 0 only when the identifier starts with "com.".
    EXPECT_EQ(Value("CFBundleIdentifier").rfind("com.", 0), 0u) << Value("CFBundleIdentifier");
    EXPECT_EQ(Value("CFBundleExecutable"), "libvarnix.so");

    // The property file beside the library names both entry points with their menus.
    const TPluginProperties P = ReadPluginProperties(Bundle + "/Contents/Linux/plugin.json");
    EXPECT_EQ(P.Library, "libvarnix.so");
    ASSERT_EQ(P.Entries.size(), 2u);
    EXPECT_EQ(P.Entries[0].Kind, ekSelection);
    EXPECT_EQ(P.Entries[0].Symbol, "PluginMain_Select");
    EXPECT_EQ(P.Entries[1].Kind, ekFilter);
    EXPECT_EQ(P.Entries[1].Symbol, "PluginMain_Filter");
    for (const TPluginEntryInfo& E : P.Entries) EXPECT_FALSE(E.Menu.empty());
    // The modes may be listed in any order, but exactly these ten are expected.
    EXPECT_THAT(P.Modes, ::testing::UnorderedElementsAre("grayscale", "RGB", "CMYK", "Lab", "gray16", "RGB48",
                                                         "Lab48", "CMYK64", "RGB96", "gray32"));
  }
}

TEST_F(HostEndToEndTest, AboutBoxShowsHeadlessAndClosesWithAScriptedOk) {
  const std::string Script = Dir + "/ok.script";
  const std::string Shot = Dir + "/about.png";
  // The script waits for both label texts, then presses return to close the box with OK.
  std::ofstream(Script) << "wait-text TitleLabel \"About Varnix\"\n"
                           "wait-text VersionLabel \"Version 1.00\"\n"
                           "key return\n";
  const TRun R = RunHost({"about", "--plugin", ShippedBundle, "--ui", "headless", "--ui-script", Script,
                          "--screenshot", Shot});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  // This message would mean the box was closed with Cancel instead of by the scripted key.
  EXPECT_THAT(R.Err, Not(HasSubstr("closing it with Cancel")));
  EXPECT_THAT(R.Err, Not(HasSubstr("script failed")));
  const TImage Picture = ReadImageFile(Shot);
  // The screenshot of the headless about box is expected to be 300 x 152 pixels.
  EXPECT_EQ(Picture.Width(), 300);
  EXPECT_EQ(Picture.Height(), 152);
}

TEST_F(HostEndToEndTest, AboutBoxOfABundleWithoutVersionShowsZero) {
  // A copy of the shipped bundle whose information dictionary has no version entry.
  const std::string Bundle = Dir + "/Unversioned.plugin";
  fs::create_directories(Bundle + "/Contents/Linux");
  fs::copy(ShippedBundle + "/Contents/Linux", Bundle + "/Contents/Linux", fs::copy_options::recursive);
  fs::copy(ShippedBundle + "/Contents/Resources", Bundle + "/Contents/Resources", fs::copy_options::recursive);
  std::string Plist = ReadText(ShippedBundle + "/Contents/Info.plist");
  const size_t Key = Plist.find("<key>CFBundleShortVersionString</key>");
  ASSERT_NE(Key, std::string::npos);
  // The range runs from the key through the end of its </string>, which is 9 characters long, so
  // the key and its value string are removed together.
  Plist.erase(Key, Plist.find("</string>", Key) + 9 - Key);
  std::ofstream(Bundle + "/Contents/Info.plist") << Plist;
  const std::string Script = Dir + "/ok.script";
  // With no version entry the label must read Version 0.00, and the OK button is then clicked.
  std::ofstream(Script) << "wait-text VersionLabel \"Version 0.00\"\nclick OkButton\n";
  const TRun R = RunHost({"about", "--plugin", Bundle, "--ui-script", Script});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(R.Err, Not(HasSubstr("script failed")));
  EXPECT_THAT(R.Err, Not(HasSubstr("closing it with Cancel")));
}

}  // namespace
}  // namespace varnix
