// The product's modules up to its editor window, in start-up order: the shipped bundle appends
// the editor, a test bundle appends its own main form in the editor's place, so both start the
// same product around it.
#pragma once

#include <array>
#include <cstddef>

#include "platform/os/Preferences.h"
#include "platform/vcl/Forms.h"
#include "plugin/Manager.h"
#include "plugin/PluginMain.h"
#include "refine/Calculate.h"
#include "settings/VerInfo.h"
#include "ui/AdvButtons.h"
#include "ui/Display.h"
#include "ui/FormAbout.h"
#include "ui/MarkerGlyphs.h"

namespace varnix {

// The calculation thread reports the exceptions that escape a run through the host bridge.
inline void InstallCalculationTrace() { SetCalculateExceptionHook(ShowExceptionTrace); }
inline void RemoveCalculationTrace() { SetCalculateExceptionHook(nullptr); }

inline constexpr std::array ProductModules{
    // First in, last out: the settings cache goes last, after every form that may store settings.
    TPluginModule{"preference store", nullptr, PreferencesReleaseCache},
    // Every form and the application object go when everything else has.
    TPluginModule{"UI library", nullptr, FinalizeForms},
    TPluginModule{"bundle location", InitializeBundleLocation, nullptr},
    TPluginModule{"version information", InitializeVerInfo, FinalizeVerInfo},
    TPluginModule{"host bridge", InitializeManager, FinalizeManager},
    TPluginModule{"calculation thread", InstallCalculationTrace, RemoveCalculationTrace},
    TPluginModule{"editor controls", InitializeAdvButtons, FinalizeAdvButtons},
    TPluginModule{"selection display", InitializeDisplay, FinalizeDisplay},
    TPluginModule{"markers", InitializeMarkerGlyphs, FinalizeMarkerGlyphs},
    TPluginModule{"about box", InitializeFormAbout, FinalizeFormAbout},
};

// ProductModules followed by the bundle's main form module.
constexpr std::array<TPluginModule, ProductModules.size() + 1> WithMainForm(TPluginModule MainForm) {
  std::array<TPluginModule, ProductModules.size() + 1> Table{};
  for (size_t I = 0; I < ProductModules.size(); ++I) Table[I] = ProductModules[I];
  Table[ProductModules.size()] = MainForm;
  return Table;
}

}  // namespace varnix
