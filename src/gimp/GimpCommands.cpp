/*
 * Runs the two commands on a host document and reduces either result to one byte per canvas pixel.
 * RunEditor drives the plug-in bundle through a host session, then reads the selection or the
 * target layer's transparency back from the document. RunWithMarkers skips the plug-in: it runs
 * the segmenter on the premultiplied cut-out and builds the same mask itself. StoredAntiAliasing
 * and BundleIdentifier supply the anti-aliasing strength that the markers path needs.
 */
#include "gimp/GimpCommands.h"

#include <cstdlib>

#include "cli/CliDocument.h"
#include "cli/CliSegmenter.h"
#include "host/HostCall.h"
#include "host/HostSession.h"
#include "host/PluginBundle.h"
#include "platform/os/BundleInfo.h"
#include "settings/RegistrySerializers.h"

namespace varnix {

namespace {

TGimpOutcome Failed(const std::string& Message) { return TGimpOutcome{okFailed, Message, {}}; }

// The target layer's transparency as 8-bit samples, as the plug-in reads it (255 without a
// transparency plane).
std::vector<uint8_t> TargetAlpha(const THostDocument& Document) {
  const THostLayer& Target = Document.Target();
  // Every byte starts at 255, so a layer without a transparency plane comes back fully opaque;
  // rows are packed Width apart, as TGimpOutcome's Mask requires.
  std::vector<uint8_t> Alpha(static_cast<size_t>(Document.Width()) * Document.Height(), 255);
  if (!Target.HasTransparency()) return Alpha;
  uint8_t* A = Alpha.data();
  for (int32_t Y = 0; Y < Document.Height(); ++Y)
    for (int32_t X = 0; X < Document.Width(); ++X) *A++ = Target.Transparency.Get8(X, Y);
  return Alpha;
}

}  // namespace

TGimpOutcome RunEditor(const std::string& BundleFolder, THostDocument& Document, TGimpCommand Command) {
  const TPluginBundle Bundle(BundleFolder);
  // The plug-in's UI library reports a failed event script here.
  setenv("VARNIX_UI_SCRIPT_ERROR", "", 1);
  THostSession Session(Document, THostOptions());
  const int16_t Result = CallPlugin(Bundle, Session, Command == gcSelect ? hcSelect : hcFilter);
  if (const char* ScriptError = std::getenv("VARNIX_UI_SCRIPT_ERROR"); ScriptError && *ScriptError)
    return Failed(std::string("the event script failed: ") + ScriptError);
  // Cancellation is tested before the other non-zero results, so it becomes okCancelled rather
  // than a failure message.
  if (Result == userCanceledErr) return TGimpOutcome{okCancelled, {}, {}};
  if (Result != noErr) return Failed(PluginResultMessage(Result, Session.ErrorString()));
  if (Command == gcSelect) {
    if (!Session.SelectionWritten()) return Failed("the plug-in succeeded without writing a selection");
    return TGimpOutcome{okDone, {}, Document.Selection};
  }
  // The Filter entry has already written the new transparency into the target layer, so the mask
  // is read back from the document.
  return TGimpOutcome{okDone, {}, TargetAlpha(Document)};
}

TGimpOutcome RunWithMarkers(const THostDocument& Document, TGimpCommand Command, const std::string& MarkersFile,
                            TGaussianAntiAliasingMethod Method, void (*Warn)(const std::string&)) {
  // The plug-in refuses palette documents before it reads anything.
  if (Document.Mode() == hmIndexed)
    return Failed(PluginResultMessage(Command == gcSelect ? selectionBadMode : filterBadMode, std::string()));
  const std::vector<TCliMarker> Markers = LoadMarkers(MarkersFile);
  WarnAboutMarkers(Markers, Document.Width(), Document.Height(), [Warn](const std::string& M) { Warn(M); });

  // The document bitmap the plug-in reads through the channel ports: the target layer's 8-bit
  // samples in monitor RGB, premultiplied by its 8-bit transparency (an all-selected cut-out has
  // exactly that transparency).
  const std::vector<uint8_t> All(static_cast<size_t>(Document.Width()) * Document.Height(), 255);
  const TImage Rgba = Document.CutOut(All);
  TColorBitmap Bitmap;
  PremultiplyInto(Rgba, Bitmap);

  TCliSegmenter Segmenter(&Bitmap);
  Segmenter.Preprocess();
  TGrayscaleBitmap Selection;
  TPointList Edges;
  Segmenter.Select(Markers, Method, Selection, Edges);

  TGimpOutcome Outcome{okDone, {}, {}};
  Outcome.Mask.resize(All.size());
  uint8_t* Out = Outcome.Mask.data();
  for (int32_t Y = 0; Y < Document.Height(); ++Y) {
    const uint8_t* S = Selection.Address(0, Y);
    // A points at byte 3 of each 4-byte RGBA pixel, the alpha sample, and steps by 4. For example,
    // alpha 200 and selection 128 give 200 × 128 / 255 = 100 (100.39 truncated).
    const uint8_t* A = Rgba.Row(Y) + 3;
    for (int32_t X = 0; X < Document.Width(); ++X, ++Out, A += 4)
      // The Filter entry's new transparency: layer alpha × selection div 255.
      *Out = Command == gcSelect ? S[X] : static_cast<uint8_t>(uint32_t(*A) * S[X] / 255);
  }
  return Outcome;
}

TGaussianAntiAliasingMethod StoredAntiAliasing(const std::string& ApplicationId) {
  constexpr int32_t Soft = gaSoft;
  InterfacePtr<IStructuredSerializer> Reader = AutoRegistryReader(ApplicationId, HKEY_CURRENT_USER);
  const int32_t Index = Reader->Serializer()->SerializeInteger("AntiAliasingEx", Soft, Soft);
  // A stored index outside gaNone..gaVerySoft, such as 7, falls back to gaSoft instead of becoming
  // an invalid enum value.
  return Index >= gaNone && Index <= gaVerySoft ? static_cast<TGaussianAntiAliasingMethod>(Index) : gaSoft;
}

std::string BundleIdentifier(const std::string& BundleFolder) {
  const std::string Plist = BundleFolder + "/Contents/Info.plist";
  const auto Info = ReadInfoDictionary(Plist);
  const auto It = Info.find("CFBundleIdentifier");
  // An empty identifier is treated the same as a missing one.
  if (It == Info.end() || It->second.empty()) throw Exception(Plist + ": the bundle has no identifier");
  return It->second;
}

}  // namespace varnix
