// The two commands of varnix-gimp between a document and the engine, apart from GIMP itself
// (GimpDocument.h moves pixels between GIMP and the document): the editor run through the
// plug-in bundle, as an image editor calls it, and the run from a markers file without any
// window, with the engine path of the command-line tool.
//
// Both answer the same outcome for the same document, so a script gets what the editor gives:
// the selection for the Select command, and for the Cut-out command the target layer's new
// transparency, its old one times the selection (8-bit, as the plug-in writes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostDocument.h"
#include "refine/CoreAntiAliasing.h"

namespace varnix {

enum TGimpCommand { gcSelect, gcCutOut };

enum TGimpOutcomeKind { okDone, okCancelled, okFailed };

struct TGimpOutcome {
  TGimpOutcomeKind Kind = okFailed;
  // okFailed: what went wrong, for the user.
  std::string Message;
  // okDone: Width × Height bytes of the document, rows without padding: the selection
  // (0 not selected .. 255 selected) or the new transparency of the target layer.
  std::vector<uint8_t> Mask;
};

// Runs the bundle's Selection entry (gcSelect) or Filter entry (gcCutOut) on Document with the
// editor window. The window's back end and event script come from the environment
// (VARNIX_UI, VARNIX_UI_SCRIPT); a failed event script is a failure even when the plug-in
// answered, so that a broken scripted run cannot pass. Raises EPluginBundleError when the
// bundle cannot be loaded and EHostDocumentError when the document does not fit the records.
TGimpOutcome RunEditor(const std::string& BundleFolder, THostDocument& Document, TGimpCommand Command);

// The selection from the markers of MarkersFile on the target layer, computed as
// "varnix-cli segment" computes it, from the document as the plug-in reads it. Indexed documents
// get the answers the plug-in gives them. Warnings about the markers go to Warn. Raises
// Exception naming the file when the markers cannot be read.
TGimpOutcome RunWithMarkers(const THostDocument& Document, TGimpCommand Command, const std::string& MarkersFile,
                            TGaussianAntiAliasingMethod Method, void (*Warn)(const std::string&));

// The editor's anti-aliasing strength as it stored it in the preference domain ApplicationId
// ("AntiAliasingEx", an item index 0 None .. 4 Very Soft); Soft when nothing usable is stored.
TGaussianAntiAliasingMethod StoredAntiAliasing(const std::string& ApplicationId);

// The application identifier of the bundle in BundleFolder (its CFBundleIdentifier). Raises
// Exception naming the file when the bundle has none.
std::string BundleIdentifier(const std::string& BundleFolder);

}  // namespace varnix
