// varnix-gimp: the Varnix plug-in bundle inside GIMP 2.10. GIMP starts this program as one of its
// plug-ins; it registers two procedures and, when one runs, plays the host's part for the bundle
// on GIMP's image: the document read from the image, the editor window of the bundle, and its
// result written back as the image's selection or the layer's transparency.
//
//   plug-in-varnix-select  Select > Varnix...                    the selection
//   plug-in-varnix-cutout  Layer > Transparency > Varnix Cut-out  the layer's alpha times the selection
//
// Both take (run-mode, image, drawable, markers). Interactive runs open the editor; runs
// without interaction compute the selection from the markers file with the command-line tool's
// engine path and the editor's stored anti-aliasing strength; runs with the last values use the
// markers file of the last such run (or open the editor when there was none).
//
// The bundle is Varnix.plugin beside this program. Run from a shell, the program answers --help
// and --version; exit status 0 then, 2 for any other command line.

#include <libgimp/gimp.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/FileUtils.h"
#include "gimp/GimpCommands.h"
#include "gimp/GimpDocument.h"
#include "host/HostDocument.h"
#include "host/PluginBundle.h"
#include "platform/os/BundleInfo.h"
#include "settings/VerInfo.h"

using namespace varnix;

namespace {

const char* const SelectProcedure = "plug-in-varnix-select";
const char* const CutOutProcedure = "plug-in-varnix-cutout";

const char* const Usage =
    "usage: varnix-gimp --help | --version\n"
    "\n"
    "varnix-gimp is the Varnix plug-in for GIMP 2.10; GIMP starts it. Installed with\n"
    "\"make gimp-install\" (into $GIMP2_DIRECTORY/plug-ins/varnix/, or\n"
    "~/.config/GIMP/2.10/plug-ins/varnix/), it adds Select > Varnix... and\n"
    "Layer > Transparency > Varnix Cut-out... to GIMP's menus, and the procedures\n"
    "plug-in-varnix-select and plug-in-varnix-cutout (run-mode, image, drawable, markers file)\n"
    "for scripts.\n"
    "\n"
    "Exit status: 0 for --help and --version, 2 for any other command line.\n";

std::string BundleFolder() { return ProgramFolder() + "/Varnix.plugin"; }

void WarnOnStderr(const std::string& Message) { std::fprintf(stderr, "varnix-gimp: warning: %s\n", Message.c_str()); }

void Query() {
  static const GimpParamDef Arguments[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
      {GIMP_PDB_STRING, const_cast<gchar*>("markers"),
       const_cast<gchar*>("A Varnix markers file (.vnx) for runs without the editor; empty for none")},
  };
  const char* const RunModes =
      "Interactive runs open the Varnix editor on the drawable: click object markers on the thing to keep "
      "and background markers around it; OK hands the result to the image, Cancel leaves the image as it "
      "was. Non-interactive runs compute the same result without a window from the markers file (saved "
      "from the editor with Ctrl+S), with the anti-aliasing the editor used last (Soft when it has not run "
      "yet). Runs with the last values use the markers file of the last non-interactive run, or open the "
      "editor when there was none. Indexed images are not supported.";
  const std::string SelectHelp =
      std::string("Replaces the image's selection with a soft-edged selection of an object, computed from a few "
                  "clicked points (markers). The result is one undo step. ") + RunModes;
  const std::string CutOutHelp =
      std::string("Makes everything but an object transparent: the layer's alpha is multiplied by a soft-edged "
                  "selection of the object, computed from a few clicked points (markers). A layer without an "
                  "alpha channel gets one. The result is one undo step. ") + RunModes;
  gimp_install_procedure(SelectProcedure, "Select an object by clicking markers on it and around it",
                         SelectHelp.c_str(), "Varnix", "Varnix", "2025", "_Varnix...", "RGB*, GRAY*, INDEXED*",
                         GIMP_PLUGIN, G_N_ELEMENTS(Arguments), 0, Arguments, nullptr);
  gimp_plugin_menu_register(SelectProcedure, "<Image>/Select");
  gimp_install_procedure(CutOutProcedure, "Cut out an object by clicking markers on it and around it",
                         CutOutHelp.c_str(), "Varnix", "Varnix", "2025", "Varnix _Cut-out...",
                         "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(Arguments), 0, Arguments, nullptr);
  gimp_plugin_menu_register(CutOutProcedure, "<Image>/Layer/Transparency");
}

// The markers file of the last non-interactive run of Procedure in this GIMP session.
std::string LastMarkersFile(const char* Procedure) {
  const gint Size = gimp_get_data_size(Procedure);
  if (Size <= 0) return std::string();
  std::string Data(static_cast<size_t>(Size), '\0');
  if (!gimp_get_data(Procedure, Data.data())) return std::string();
  return Data;
}

struct TRunResult {
  GimpPDBStatusType Status = GIMP_PDB_SUCCESS;
  std::string Message;
};

TRunResult Execute(const char* Procedure, GimpRunMode Mode, int32_t Image, int32_t Drawable, std::string Markers) {
  const TGimpCommand Command = std::strcmp(Procedure, CutOutProcedure) == 0 ? gcCutOut : gcSelect;
  if (Command == gcCutOut) {
    const std::string Refusal = CutOutRefusal(Drawable);
    if (!Refusal.empty()) return {GIMP_PDB_EXECUTION_ERROR, Refusal};
  }
  if (Mode == GIMP_RUN_NONINTERACTIVE && Markers.empty())
    return {GIMP_PDB_CALLING_ERROR, std::string(Procedure) + " needs a markers file when it runs non-interactively"};
  if (Mode == GIMP_RUN_WITH_LAST_VALS) Markers = LastMarkersFile(Procedure);
  const bool Editor = Mode == GIMP_RUN_INTERACTIVE || Markers.empty();

  std::unique_ptr<THostDocument> Document = ReadGimpDocument(Image, Drawable, Editor);
  const TGimpOutcome Outcome =
      Editor ? RunEditor(BundleFolder(), *Document, Command)
             : RunWithMarkers(*Document, Command, Markers, StoredAntiAliasing(BundleIdentifier(BundleFolder())),
                              WarnOnStderr);
  if (Outcome.Kind == okCancelled) return {GIMP_PDB_CANCEL, std::string()};
  if (Outcome.Kind == okFailed) return {GIMP_PDB_EXECUTION_ERROR, Outcome.Message};

  if (Command == gcSelect)
    WriteGimpSelection(Image, Outcome.Mask);
  else
    WriteGimpTransparency(Image, Drawable, Outcome.Mask);
  if (!Editor) gimp_set_data(Procedure, Markers.data(), static_cast<guint32>(Markers.size()));
  if (Mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  return {};
}

void Run(const gchar* Name, gint ArgumentCount, const GimpParam* Arguments, gint* ResultCount, GimpParam** Results) {
  static GimpParam Values[2];
  static std::string Message;
  TRunResult R;
  try {
    gegl_init(nullptr, nullptr);
    // GIMP's menus pass the image arguments only; scripts pass all four.
    const GimpRunMode Mode = ArgumentCount > 0 ? static_cast<GimpRunMode>(Arguments[0].data.d_int32)
                                                : GIMP_RUN_NONINTERACTIVE;
    if (ArgumentCount < 3 || (Mode == GIMP_RUN_NONINTERACTIVE && ArgumentCount != 4)) {
      R = {GIMP_PDB_CALLING_ERROR, std::string(Name) + " takes 4 arguments: run-mode, image, drawable, markers"};
    } else {
      const char* Markers = ArgumentCount > 3 ? Arguments[3].data.d_string : nullptr;
      R = Execute(Name, Mode, Arguments[1].data.d_image, Arguments[2].data.d_drawable, Markers ? Markers : "");
    }
  } catch (const Exception& E) {
    R = {GIMP_PDB_EXECUTION_ERROR, E.Message()};
  } catch (const std::exception& E) {
    R = {GIMP_PDB_EXECUTION_ERROR, E.what()};
  }
  Message = R.Message;
  Values[0].type = GIMP_PDB_STATUS;
  Values[0].data.d_status = R.Status;
  *ResultCount = 1;
  if (!Message.empty()) {
    Values[1].type = GIMP_PDB_STRING;
    Values[1].data.d_string = Message.data();
    *ResultCount = 2;
  }
  *Results = Values;
}

const GimpPlugInInfo PlugInInfo = {nullptr, nullptr, Query, Run};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << Usage;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    SetBundlePath(BundleFolder());
    std::cout << VersionLine("varnix-gimp") << "\n";
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "-gimp") != 0) {
    std::cerr << Usage;
    return 2;
  }
  return gimp_main(&PlugInInfo, argc, argv);
}
