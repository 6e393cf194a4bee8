// varnix-host: plays the image editor for the plug-in. It opens image files as a document of one
// or more layers, loads the plug-in bundle, calls one of its entry points with real host records
// and callbacks, and saves what the plug-in wrote back.
//
// Exit status, as for every program of the product: 0 success, 1 the run failed or was
// cancelled by the user (nothing written; a message on standard error), 2 the command line is
// wrong. A cancel shares the code of a failure: in both cases no output was written.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "common/LogFile.h"
#include "host/HostCall.h"
#include "host/HostDocument.h"
#include "host/HostOutputs.h"
#include "host/HostSession.h"
#include "host/PluginBundle.h"
#include "imageio/ImageFiles.h"
#include "platform/os/BundleInfo.h"
#include "settings/VerInfo.h"

using namespace varnix;

namespace {

// Cancel and failure share status 1 because neither writes any output.
constexpr int ExitSuccess = 0;
constexpr int ExitCancelled = 1;
constexpr int ExitError = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "usage: varnix-host select IMAGE [--layer IMAGE ...] [--out-mask MASK.png] [--out-cutout CUT.png] [options]\n"
    "       varnix-host filter IMAGE [--layer IMAGE ...] [--out IMAGE] [options]\n"
    "       varnix-host about [options]\n"
    "       varnix-host --version\n"
    "\n"
    "The document's layers are IMAGE and every --layer in order, bottom to top; the last one is\n"
    "the target layer.\n"
    "\n"
    "options:\n"
    "  --plugin DIR          the plug-in bundle (default: Varnix.plugin beside this program)\n"
    "  --mode MODE           convert the document to rgb, gray, cmyk, lab or indexed\n"
    "  --depth BITS          convert the document to 8, 16 or 32 bits per sample\n"
    "  --no-transparency     the target layer is a background layer without transparency\n"
    "  --no-channel-ports    leave the channel-port callbacks out of the records\n"
    "  --no-colour-suite     offer no colour-space suite\n"
    "  --ui headless|window  the plug-in's user interface back end\n"
    "  --ui-script FILE      the event script of the headless back end\n"
    "  --screenshot FILE     a picture of the plug-in's window\n"
    "  --version             the version and build date\n"
    "  --help                this text\n"
    "\n"
    "Every output is checked before the plug-in runs: its folder must exist and be writable, and\n"
    "no two outputs may name the same file. The outputs are written only when the plug-in\n"
    "succeeded, each replaced only once its new content is complete; a symbolic link is\n"
    "followed, a device or FIFO is written to.\n"
    "\n"
    "Exit status: 0 success, 1 the run failed or was cancelled, 2 the command line is wrong.\n";

// Raised for command lines that cannot be run.
VARNIX_DECLARE_EXCEPTION(EUsageError, Exception);

// Empty strings mean the option was not given; Images lists the document's files bottom to top.
struct TArguments {
  std::string Command;
  std::vector<std::string> Images;
  std::string OutMask;
  std::string OutCutout;
  std::string Out;
  std::string Plugin;
  std::string Ui;
  std::string UiScript;
  std::string Screenshot;
  THostDocumentOptions Document;
  THostOptions Host;
};

// Checks argv[1] as the command before any option, then whether the outputs fit that command;
// every problem raises EUsageError, which main turns into status 2.
TArguments ParseArguments(int argc, char** argv) {
  TArguments A;
  if (argc < 2) throw EUsageError("no command given");
  A.Command = argv[1];
  if (A.Command != "select" && A.Command != "filter" && A.Command != "about")
    throw EUsageError("unknown command \"" + A.Command + "\"");
  for (int i = 2; i < argc; ++i) {
    const std::string Arg = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop skips it; an
    // option at the end without a value is a usage error.
    auto Value = [&]() -> std::string {
      if (i + 1 >= argc) throw EUsageError(Arg + " needs a value");
      return argv[++i];
    };
    if (Arg == "--layer") {
      A.Images.push_back(Value());
    } else if (Arg == "--out-mask") {
      A.OutMask = Value();
    } else if (Arg == "--out-cutout") {
      A.OutCutout = Value();
    } else if (Arg == "--out") {
      A.Out = Value();
    } else if (Arg == "--plugin") {
      A.Plugin = Value();
    } else if (Arg == "--mode") {
      const std::string M = Value();
      // Setting HasMode stops the document from taking the first file's mode.
      A.Document.HasMode = true;
      if (M == "rgb")
        A.Document.Mode = hmRGB;
      else if (M == "gray")
        A.Document.Mode = hmGray;
      else if (M == "cmyk")
        A.Document.Mode = hmCMYK;
      else if (M == "lab")
        A.Document.Mode = hmLab;
      else if (M == "indexed")
        A.Document.Mode = hmIndexed;
      else
        throw EUsageError("unknown mode \"" + M + "\" (rgb, gray, cmyk, lab or indexed)");
    } else if (Arg == "--depth") {
      const std::string D = Value();
      if (D != "8" && D != "16" && D != "32") throw EUsageError("unknown depth \"" + D + "\" (8, 16 or 32)");
      // Reached only with 8, 16 or 32, so atoi cannot fail here.
      A.Document.Depth = std::atoi(D.c_str());
    } else if (Arg == "--no-transparency") {
      A.Document.NoTransparency = true;
    } else if (Arg == "--no-channel-ports") {
      A.Host.ChannelPorts = false;
    } else if (Arg == "--no-colour-suite") {
      A.Host.ColorSuite = false;
    } else if (Arg == "--ui") {
      A.Ui = Value();
      if (A.Ui != "headless" && A.Ui != "window") throw EUsageError("--ui takes headless or window");
    } else if (Arg == "--ui-script") {
      A.UiScript = Value();
    } else if (Arg == "--screenshot") {
      A.Screenshot = Value();
    } else if (!Arg.empty() && Arg[0] == '-') {
      throw EUsageError("unknown option " + Arg);
    } else if (A.Images.empty()) {
      // A bare argument is accepted only while no image has been collected, so IMAGE must come
      // before any --layer, and a second bare argument is an error.
      A.Images.push_back(Arg);
    } else {
      throw EUsageError("unexpected argument \"" + Arg + "\"");
    }
  }
  if (A.Command == "about") {
    if (!A.Images.empty()) throw EUsageError("about takes no image");
  } else if (A.Images.empty()) {
    throw EUsageError(A.Command + " needs an image");
  }
  // Outputs are tied to their command so a path that would be ignored is reported instead.
  if (A.Command != "select" && (!A.OutMask.empty() || !A.OutCutout.empty()))
    throw EUsageError("--out-mask and --out-cutout belong to select");
  if (A.Command != "filter" && !A.Out.empty()) throw EUsageError("--out belongs to filter");
  return A;
}

std::string LowerExtension(const std::string& FileName) {
  const size_t Slash = FileName.find_last_of('/');
  const size_t Dot = FileName.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "a.d/file" has no extension; the result is
  // lower-cased, "X.PNG" giving "png".
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return std::string();
  std::string E = FileName.substr(Dot + 1);
  for (char& C : E) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return E;
}

// Checks before the plug-in runs that the layer can be saved to FileName.
void CheckLayerOutput(const std::string& FileName, const TImage& Original) {
  const std::string E = LowerExtension(FileName);
  // TIFF takes any colour space and depth, so it passes without further checks.
  if (E == "tif" || E == "tiff") return;
  if (E == "png") {
    if (Original.ColorSpace() != icGray && Original.ColorSpace() != icRGB)
      throw EUsageError(FileName + ": PNG cannot hold a " + std::string(ColorSpaceName(Original.ColorSpace())) +
                        " layer; use .tif");
    if (Original.Depth() == id32BitsFloat) throw EUsageError(FileName + ": PNG cannot hold float samples; use .tif");
    return;
  }
  // Other extensions are refused because the export carries the layer's transparency as alpha.
  throw EUsageError(FileName + ": a layer with transparency is saved as .png or .tif");
}

void CheckPngOutput(const std::string& FileName) {
  if (LowerExtension(FileName) != "png") throw EUsageError(FileName + ": this output is written as .png");
}

// Checks before anything runs that no two outputs name the same file (a usage error) and that
// each can be written.
void CheckOutputs(const TArguments& A) {
  // Mask and cutout are PNG only, checked by extension before the file checks.
  if (!A.OutMask.empty()) CheckPngOutput(A.OutMask);
  if (!A.OutCutout.empty()) CheckPngOutput(A.OutCutout);
  std::vector<THostOutput> Outputs;
  for (const auto& [Option, File] : {std::pair<const char*, const std::string*>{"--out-mask", &A.OutMask},
                                     {"--out-cutout", &A.OutCutout},
                                     {"--out", &A.Out},
                                     {"--screenshot", &A.Screenshot}})
    if (!File->empty()) Outputs.emplace_back(Option, *File);
  // Clash marks two options naming the same file, a command-line error (status 2); any other
  // problem, such as an unwritable folder, fails the run with status 1.
  bool Clash = false;
  const std::string Problem = CheckHostOutputs(Outputs, &Clash);
  if (Clash) throw EUsageError(Problem);
  if (!Problem.empty()) throw EImageFileError(Problem);
}

int Run(const TArguments& A) {
  // Checked first so nothing is read, loaded or run when the results could not be saved.
  CheckOutputs(A);
  // The plug-in's UI library reads its settings from the environment when it is loaded.
  if (!A.Ui.empty()) setenv("VARNIX_UI", A.Ui.c_str(), 1);
  if (!A.UiScript.empty()) setenv("VARNIX_UI_SCRIPT", A.UiScript.c_str(), 1);
  if (!A.Screenshot.empty()) setenv("VARNIX_UI_SCREENSHOT", A.Screenshot.c_str(), 1);
  // It reports a failed event script there too.
  setenv("VARNIX_UI_SCRIPT_ERROR", "", 1);

  // Everything that can fail before the call is checked before the plug-in is loaded.
  std::vector<TImage> Images;
  // Pointers are taken only after every image is read, so growth of Images cannot move what they
  // point at.
  std::vector<const TImage*> ImagePointers;
  for (const std::string& Name : A.Images) Images.push_back(ReadImageFile(Name));
  for (const TImage& I : Images) ImagePointers.push_back(&I);
  // The target is the last image, so its colour space and depth decide which output formats fit.
  if (!A.Out.empty()) CheckLayerOutput(A.Out, Images.back());

  std::unique_ptr<THostDocument> Document;
  if (A.Command != "about") {
    Document = std::make_unique<THostDocument>(ImagePointers, A.Images, A.Document);
  } else {
    // The about box needs no document; the session still wants one for its records.
    TImage Blank;
    // A 1 × 1 RGB image without alpha yields a one-layer 8-bit RGB document.
    Blank.Allocate(1, 1, icRGB, id8Bits, iaNone);
    Document = std::make_unique<THostDocument>(std::vector<const TImage*>{&Blank},
                                               std::vector<std::string>{"about"}, THostDocumentOptions());
  }

  // Default bundle: Varnix.plugin in the program's own folder.
  TPluginBundle Bundle(A.Plugin.empty() ? ProgramFolder() + "/Varnix.plugin" : A.Plugin);
  THostSession Session(*Document, A.Host);
  const int16_t Result = CallPlugin(Bundle, Session,
                                    A.Command == "about" ? hcAbout : A.Command == "select" ? hcSelect : hcFilter);
  // Held suites after the call only warn; the exit status is unaffected.
  if (Session.SuitesHeld() != 0)
    std::cerr << "varnix-host: warning: the plug-in did not release the colour-space suite\n";

  // The variable was cleared before the call, so a non-empty value was set during it; a failed
  // event script fails the run even when the plug-in answered noErr.
  if (const char* ScriptError = std::getenv("VARNIX_UI_SCRIPT_ERROR"); ScriptError && *ScriptError) {
    std::cerr << "varnix-host: " << ScriptError << "\n";
    return ExitError;
  }
  if (Result == userCanceledErr) {
    std::cerr << "varnix-host: cancelled\n";
    return ExitCancelled;
  }
  if (Result != noErr) {
    // The session's error string feeds errReportString; the numeric result is always appended.
    std::cerr << "varnix-host: " << PluginResultMessage(Result, Session.ErrorString()) << " (result " << Result << ")\n";
    return ExitError;
  }

  THostOutputs Outputs;
  if (A.Command == "select") {
    // A success without a selection only warns.
    if (!Session.SelectionWritten())
      std::cerr << "varnix-host: warning: the plug-in succeeded without writing a selection\n";
    if (!A.OutMask.empty()) {
      TImage Mask;
      Mask.Allocate(Document->Width(), Document->Height(), icGray, id8Bits, iaNone);
      // Copies the selection row by row into an 8-bit gray image, 0 unselected to 255 selected.
      for (int32_t Y = 0; Y < Document->Height(); ++Y)
        std::memcpy(Mask.Row(Y), Document->Selection.data() + static_cast<size_t>(Y) * Document->Width(),
                    static_cast<size_t>(Document->Width()));
      Outputs.Write(A.OutMask, Mask);
    }
    // The selection serves as the mask applied to the target's transparency.
    if (!A.OutCutout.empty()) Outputs.Write(A.OutCutout, Document->CutOut(Document->Selection));
  } else if (A.Command == "filter" && !A.Out.empty()) {
    // ColorWritten decides whether the file's own colour samples are kept or the document's are
    // converted back.
    Outputs.Write(A.Out, Document->ExportTarget(Images.back(), Session.ColorWritten()));
  }
  // Runs last, after every requested output was produced without an error.
  Outputs.Commit();
  return ExitSuccess;
}

}  // namespace

// The version comes from the bundle the host would load: --plugin, or the one beside the program.
int ShowVersion(int argc, char** argv) {
  // Scans for --plugin without full parsing, so --version works beside any other arguments; the
  // last --plugin followed by a value wins.
  std::string Plugin = ProgramFolder() + "/Varnix.plugin";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--plugin") Plugin = argv[i + 1];
  SetBundlePath(Plugin);
  std::cout << VersionLine("varnix-host") << "\n";
  return ExitSuccess;
}

int main(int argc, char** argv) {
  // --help or -h anywhere wins over every other argument and error, exiting 0.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << Usage;
      return ExitSuccess;
    }
  }
  try {
    // Looked for before parsing, so --version ignores a missing or unknown command.
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == "--version") return ShowVersion(argc, argv);
    return Run(ParseArguments(argc, argv));
  } catch (const EUsageError& E) {
    std::cerr << "varnix-host: " << E.Message() << "\n\n" << Usage;
    return ExitUsage;
  } catch (const Exception& E) {
    // Program errors print their message alone and exit 1; only usage errors also print the usage
    // text.
    std::cerr << "varnix-host: " << E.Message() << "\n";
    return ExitError;
  } catch (const std::exception& E) {
    std::cerr << "varnix-host: " << E.what() << "\n";
    return ExitError;
  }
}
