// One call of the plug-in as an image editor makes it: the entry point and the selectors of a
// command, and the words the editor shows for the plug-in's answer. Shared by the programs that
// play the host's part (varnix-host, varnix-gimp).
#pragma once

#include <cstdint>
#include <string>

#include "host/HostSession.h"
#include "host/PluginBundle.h"

namespace varnix {

enum THostCommand { hcAbout, hcSelect, hcFilter };

// Calls the bundle's entry point for Command with the session's records: the Selection entry's
// about or execute selector, or for the Filter entry the sequence prepare, start, finish (each
// only after the one before it succeeded; the session's pending advance-state output is stored
// after start). Answers the plug-in's result. Raises EPluginBundleError when the bundle lacks the
// entry point.
int16_t CallPlugin(const TPluginBundle& Bundle, THostSession& Session, THostCommand Command);

// The message an editor shows for a result other than noErr and userCanceledErr: the plug-in's
// own text for errReportString (ErrorString, 8-bit as the record holds it), the host's words for
// the codes it knows, else the number.
std::string PluginResultMessage(int16_t Result, const std::string& ErrorString);

}  // namespace varnix
