/*
 * Turns host plug-in calls into modal forms of the UI library and moves image data between the
 * host and 8-bit bitmaps. Execute dispatches on plug-in type and selector, keeps the host's
 * parameter block in SelectionParams or FilterParams, and shows a form. HandleException then turns
 * any error raised below it into the host's result code and error string. LoadBitmapFromDocument
 * reads the document either through channel ports or, failing that, row by row through the
 * filter's advanceState, then converts the result to premultiplied monitor RGB. SaveSelection
 * writes the mask back through the matching route. ResultCode, the two parameter pointers and Form
 * are shared state, reset at every Execute.
 */
#include "plugin/Manager.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/LogFile.h"

namespace varnix {

namespace {

// Set by InitializeManager and cleared by FinalizeManager; PluginManager() returns null outside
// that span.
TPluginManager* PluginManagerInstance = nullptr;

// Colour spaces of the host's colour-space suite.
constexpr int16_t ColorSpaceRGB = plugIncolorServicesRGBSpace;
constexpr int16_t ColorSpaceCMYK = plugIncolorServicesCMYKSpace;
constexpr int16_t ColorSpaceLab = plugIncolorServicesLabSpace;
constexpr int16_t ColorSpaceGray = plugIncolorServicesGraySpace;

// Pixels converted per ConvertToMonitorRGB call.
constexpr uint32_t ConversionRun = 16384;

// The lines are separated by "\r". The text is shown when a filter's layer has no transparency
// mask.
const char* const BackgroundLayerMessage =
    "Varnix cannot work on the selected layer because it is a\r"
    "background layer without transparency information.\r\r"
    "Please duplicate the selected layer and try again.";

// Code 0 is used where the host reported success but the data is missing or too short.
[[noreturn]] void RaiseReadError(int32_t Code) {
  throw EPluginException::CreateFmt("an error occurred while reading from channels (%d)", Code);
}

[[noreturn]] void RaiseWriteError(int32_t Code) {
  throw EPluginException::CreateFmt("an error occurred while writing the selection (%d)", Code);
}

// Stores Msg into a host Str255, cut to 255 characters.
void StoreErrorString(Str255* Target, const std::string& Msg) {
  // The first byte holds the length, so a 300-character message is stored as its first 255
  // characters with length byte 255.
  const size_t Length = Msg.size() < 255 ? Msg.size() : 255;
  (*Target)[0] = static_cast<uint8_t>(Length);
  std::memcpy(*Target + 1, Msg.data(), Length);
}

}  // namespace

// ---- EPluginException --------------------------------------------------------------------------

namespace {

// Only these two codes get a text. Any other code gives an empty message, which HandleException
// does not copy into the host's error string.
std::string MessageForCode(int32_t Code) {
  switch (Code) {
    case selectionBadParameters:
      return "Bad parameters";
    case selectionBadMode:
      return "Image mode not supported";
    default:
      return std::string();
  }
}

}  // namespace

EPluginException::EPluginException(int32_t AErrorCode) : Exception(MessageForCode(AErrorCode)), ErrorCode(AErrorCode) {}

// A text-only exception carries errReportString, so the host is told to read the message.
EPluginException::EPluginException(const std::string& Msg) : Exception(Msg), ErrorCode(errReportString) {}

// The message is formatted printf-style from the variable arguments and returned by value, ready
// to be thrown.
EPluginException EPluginException::CreateFmt(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatV(Fmt, Args);
  va_end(Args);
  return EPluginException(TFormatted{}, std::move(Msg));
}

// ---- Singleton and exception trace -------------------------------------------------------------

TPluginManager* PluginManager() { return PluginManagerInstance; }

// Calling it again while an instance exists keeps that instance.
void InitializeManager() {
  if (!PluginManagerInstance) PluginManagerInstance = NewObject<TPluginManager>();
}

void FinalizeManager() { FreeAndNil(PluginManagerInstance); }

// The output is flushed right away, so the trace is written even if the process ends soon after.
void ShowExceptionTrace(Exception& E) {
  // The whole pointer in upper-case hexadecimal, never fewer than 8 digits (a 64-bit address is
  // not cut to its low half).
  std::printf("EXCEPTION at address %08" PRIXPTR " with message:\n%s\n", reinterpret_cast<uintptr_t>(E.ExceptAddr()),
              E.Message().c_str());
  std::fflush(stdout);
  // Only the main thread may show a box; a thread that finds no application object is not it.
  if (Application && Application->IsMainThread()) Application->ShowException(E);
}

// ---- Dispatch ----------------------------------------------------------------------------------

TPluginManager::TPluginManager() {
  // This replaces any earlier OnException handler. The lambda captures this, which is why the
  // destructor clears it again.
  Application->OnException = [this](TObject* Sender, Exception& E) { ApplicationException(Sender, E); };
}

TPluginManager::~TPluginManager() {
  if (Application) Application->OnException = nullptr;
}

// State is reset first, so an error in this call never writes into the error string of a block
// from an earlier call. ResultCode is set to userCanceledErr before a form is shown, so a form
// closed without a successful SaveSelection reports a cancel. Unknown selectors, and filter
// selectors other than start, return 0. A filter layer without a transparency mask only gets the
// message box and returns userCanceledErr.
int32_t TPluginManager::Execute(TPluginType PluginType, int32_t Selector, void* ParamBlock) {
  ResultCode = 0;
  FilterParams = nullptr;
  SelectionParams = nullptr;
  try {
    // A host that hands over no parameter block gets an answer, not a crash; the about box
    // needs nothing from its record.
    if (PluginType == ptSelection) {
      if (Selector == selectionSelectorAbout) {
        const AboutRecord* About = static_cast<const AboutRecord*>(ParamBlock);
        ShowForm(AboutFormClass, About ? About->platformData : nullptr);
      } else if (Selector == selectionSelectorExecute) {
        ResultCode = userCanceledErr;
        if (!ParamBlock) throw EPluginException(int32_t{selectionBadParameters});
        SelectionParams = static_cast<PISelectionParams*>(ParamBlock);
        ShowForm(MainFormClass, SelectionParams->platformData);
      }
    } else if (Selector == filterSelectorStart) {
      ResultCode = userCanceledErr;
      if (!ParamBlock) throw EPluginException(int32_t{paramErr});
      FilterParams = static_cast<FilterRecord*>(ParamBlock);
      if (FilterParams->outTransparencyMask > 0)
        ShowForm(MainFormClass, FilterParams->platformData);
      else
        Application->MessageBox(BackgroundLayerMessage, Application->Title, MB_OK | MB_ICONINFORMATION);
    }
  } catch (Exception& E) {
    HandleException(E);
  }
  return ResultCode;
}

void TPluginManager::ShowForm(TFormClass FormClass, PPSPlatformData PlatformData) {
  (void)PlatformData;  // the windows are ordinary application-modal windows of the UI library
  // A class that was never registered: the host gets a message instead of a crash.
  if (!FormClass) throw EPluginException(std::string("Varnix cannot open this window: it is not part of this build"));
  // The form is shown only while no error has been recorded and the form has not already set a
  // ModalResult. An error handled through ApplicationException while the form was being built
  // changes ResultCode, and the form is then never shown. On an exception, FreeAndNil clears Form
  // before rethrowing, so HandleException skips Form->Close.
  Form = FormClass.Create(Application.Get());
  try {
    if ((ResultCode == 0 || ResultCode == userCanceledErr) && Form->ModalResult() == mrNone) Form->ShowModal();
  } catch (...) {
    FreeAndNil(Form);
    throw;
  }
  FreeAndNil(Form);
}

void TPluginManager::HandleException(Exception& E) {
  if (auto* P = dynamic_cast<EPluginException*>(&E)) {
    // An error code of 0 is reported as errReportString. The message goes into the active block's
    // errorString, with the selection block checked first. Closing the form makes ShowModal
    // return.
    ResultCode = P->ErrorCode != 0 ? P->ErrorCode : errReportString;
    Str255* Target = SelectionParams ? SelectionParams->errorString : FilterParams ? FilterParams->errorString : nullptr;
    if (Target && !P->Message().empty()) StoreErrorString(Target, P->Message());
    if (Form) Form->Close();
  } else {
    // Other exceptions only produce the trace and leave ResultCode unchanged.
    ShowExceptionTrace(E);
  }
}

void TPluginManager::ApplicationException(TObject* Sender, Exception& E) {
  (void)Sender;
  HandleException(E);
}

// ---- Document import ---------------------------------------------------------------------------

void TPluginManager::TranslateImageMode(int16_t ImageMode, TPluginColorChannels& Channels, int16_t& ColorSpace) {
  // Channels maps the four byte slots of a 32-bit pixel to host channel types, with -1 for an
  // unused slot. Gray uses slot 3, RGB and Lab use slots 1..3, and CMYK uses all four. An
  // unsupported mode raises the bad-mode code of whichever plug-in type is active.
  switch (ImageMode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32:
      Channels = {-1, -1, -1, ctBlack};
      ColorSpace = ColorSpaceGray;
      return;
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeRGB96:
      Channels = {-1, ctRed, ctGreen, ctBlue};
      ColorSpace = ColorSpaceRGB;
      return;
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
      Channels = {ctCyan, ctMagenta, ctYellow, ctBlack};
      ColorSpace = ColorSpaceCMYK;
      return;
    case plugInModeLabColor:
    case plugInModeLab48:
      Channels = {-1, ctL, ctA, ctB};
      ColorSpace = ColorSpaceLab;
      return;
    default:
      if (SelectionParams) throw EPluginException(int32_t{selectionBadMode});
      throw EPluginException(int32_t{filterBadMode});
  }
}

TPluginChannelDepth TPluginManager::GetFilterChannelDepth() const {
  // Without a filter block, the data comes through channel ports, which are read at 8 bits.
  if (!FilterParams) return pd8Bits;
  switch (FilterParams->imageMode) {
    case plugInModeGray16:
    case plugInModeRGB48:
    case plugInModeLab48:
    case plugInModeCMYK64:
      return pd16Bits;
    case plugInModeRGB96:
    case plugInModeGray32:
      return pd32Bits;
    default:
      return pd8Bits;
  }
}

// The channel-port route is used when the host supplies it. Otherwise the filter's row protocol is
// used, and CanSampleAllLayers records which one ran. SampleAllLayers picks the merged channels
// over the target layer's.
void TPluginManager::Read8BitChannelData(TColorBitmap& Bitmap, TGrayscaleBitmap& Alpha, int16_t& ColorSpace) {
  ReadImageDocumentDesc* Info = SelectionParams ? SelectionParams->documentInfo
                                : FilterParams  ? FilterParams->documentInfo
                                                : nullptr;
  ChannelPortProcs* Procs = SelectionParams ? SelectionParams->channelPortProcs
                            : FilterParams  ? FilterParams->channelPortProcs
                                            : nullptr;
  // A port table without its read callback serves no better than none.
  if (!Info || !Procs || !Procs->readPixelsProc) {
    CanSampleAllLayers = false;
    Read8BitFilterChannelData(Bitmap, Alpha, ColorSpace);
    return;
  }
  CanSampleAllLayers = true;
  TPluginColorChannels Channels;
  TranslateImageMode(static_cast<int16_t>(Info->imageMode), Channels, ColorSpace);

  const ReadChannelDesc* ColorList = SampleAllLayers ? Info->mergedCompositeChannels : Info->targetCompositeChannels;
  const ReadChannelDesc* Transparency = SampleAllLayers ? Info->mergedTransparency : Info->targetTransparency;

  const VRect Bounds = Info->bounds;
  // Bounds that describe no rectangle (reversed, or wider than 32 bits) are the host's error.
  const int64_t Width64 = int64_t{Bounds.right} - Bounds.left;
  const int64_t Height64 = int64_t{Bounds.bottom} - Bounds.top;
  if (Width64 < 0 || Height64 < 0 || Width64 > INT32_MAX || Height64 > INT32_MAX)
    throw EPluginException(int32_t{selectionBadParameters});
  const int32_t Width = static_cast<int32_t>(Width64);
  const int32_t Height = static_cast<int32_t>(Height64);
  Bitmap.Resize(Width, Height);
  Alpha.Resize(Width, Height);
  // An empty document has no rows to ask for, and its bitmap no memory to hand to the host.
  if (Width == 0 || Height == 0) return;

  // Each read writes one 8-bit channel into a 32-bit pixel at bitOffset 8 * slot. Rows are read
  // one at a time into their own bitmap row, so the bitmap's row padding never matters. Scaling
  // from Bounds to Bounds means no resampling.
  PixelMemoryDesc ColorMemory{nullptr, 32 * Width, 32, 0, 8};
  PixelMemoryDesc AlphaMemory{nullptr, 8 * Width, 8, 0, 8};
  const PSScaling Scaling{Bounds, Bounds};

  for (int32_t Y = 0; Y < Height; ++Y) {
    VRect Row = Bounds;
    Row.top = Bounds.top + Y;
    Row.bottom = Row.top + 1;
    VRect Wrote;
    ColorMemory.data = Bitmap.Address(0, Y);
    for (const ReadChannelDesc* Channel = ColorList; Channel; Channel = Channel->next) {
      int32_t Index = 0;
      while (Index < 4 && Channels[Index] != Channel->channelType) ++Index;
      // Host channels that have no slot in the map are skipped.
      if (Index == 4) continue;
      ColorMemory.bitOffset = 8 * Index;
      const OSErr Result = Procs->readPixelsProc(Channel->port, &Scaling, &Row, &ColorMemory, &Wrote);
      if (Result != noErr) RaiseReadError(Result);
    }
    if (Transparency) {
      AlphaMemory.data = Alpha.Address(0, Y);
      const OSErr Result = Procs->readPixelsProc(Transparency->port, &Scaling, &Row, &AlphaMemory, &Wrote);
      if (Result != noErr) RaiseReadError(Result);
    } else {
      // With no transparency channel, every pixel is opaque.
      std::memset(Alpha.Address(0, Y), 255, static_cast<size_t>(Width));
    }
  }
}

namespace {

// Whether the row the host delivered holds Count samples of Depth: always when the host does not
// say how long its rows are (inRowBytes 0).
bool RowHolds(const FilterRecord& F, int32_t Count, TPluginChannelDepth Depth) {
  // The product is taken in 64 bits, so a large Count cannot wrap. With 2-byte samples, for
  // example, 100 samples need inRowBytes of at least 200.
  return F.inRowBytes <= 0 || int64_t{F.inRowBytes} >= int64_t{Count} * PixelSizeForChannelDepth[Depth];
}

}  // namespace

// Each advanceState call asks for one row (inRect) of one plane (inLoPlane equal to inHiPlane).
// Planes are numbered in order over the used slots: for RGB, slots 1..3 read planes 0..2. The
// transparency plane comes after the layer planes, at inLayerPlanes. Width and Height are read
// back from the bitmap after Resize. At the end, inRect is zeroed so the host delivers no further
// data.
void TPluginManager::Read8BitFilterChannelData(TColorBitmap& Bitmap, TGrayscaleBitmap& Alpha, int16_t& ColorSpace) {
  if (!FilterParams || !FilterParams->advanceState) RaiseReadError(0);
  FilterRecord& F = *FilterParams;
  TPluginColorChannels Channels;
  TranslateImageMode(F.imageMode, Channels, ColorSpace);
  const TPluginChannelDepth Depth = GetFilterChannelDepth();

  Bitmap.Resize(F.imageSize.h, F.imageSize.v);
  Alpha.Resize(F.imageSize.h, F.imageSize.v);
  const int32_t Width = Bitmap.Width();
  const int32_t Height = Bitmap.Height();

  F.inRect.left = 0;
  F.inRect.right = static_cast<int16_t>(Width);
  for (int32_t Y = 0; Y < Height; ++Y) {
    F.inRect.top = static_cast<int16_t>(Y);
    F.inRect.bottom = static_cast<int16_t>(Y + 1);
    F.inLoPlane = 0;
    for (int32_t i = 0; i < 4; ++i) {
      if (Channels[i] == -1) continue;
      F.inHiPlane = F.inLoPlane;
      const OSErr Result = F.advanceState();
      if (Result != noErr) RaiseReadError(Result);
      // A host that answers success without data must not make us read through a null pointer,
      // nor, when it says how long its rows are, past the row it delivered.
      if (!F.inData || !RowHolds(F, Width, Depth)) RaiseReadError(0);
      Read8BitFilterChannelLine(F.inData, Depth, Bitmap.Address(0, Y), i, 4, Width);
      F.inLoPlane = static_cast<int16_t>(F.inLoPlane + 1);
    }
    if (F.inTransparencyMask > 0) {
      F.inLoPlane = F.inHiPlane = F.inLayerPlanes;
      const OSErr Result = F.advanceState();
      if (Result != noErr) RaiseReadError(Result);
      if (!F.inData || !RowHolds(F, Alpha.Width(), Depth)) RaiseReadError(0);
      Read8BitFilterChannelLine(F.inData, Depth, Alpha.Address(0, Y), 0, 1, Alpha.Width());
    } else {
      std::memset(Alpha.Address(0, Y), 255, static_cast<size_t>(Width));
    }
  }
  F.inRect = Rect16{0, 0, 0, 0};
}

// Offset selects the byte slot and DestStep the stride: 4 for interleaved colour, 1 for alpha. At
// 16 bits, 16384 becomes (16384 * 255) >> 15 = 127 and 32768 becomes 255. At 32 bits, 0.5 becomes
// nearbyint(127.5), which is 128 under the default round-to-nearest-even mode.
void TPluginManager::Read8BitFilterChannelLine(const void* Source, TPluginChannelDepth Depth, void* Dest,
                                               int32_t Offset, int32_t DestStep, int32_t Count) {
  uint8_t* Out = static_cast<uint8_t*>(Dest) + Offset;
  switch (Depth) {
    case pd8Bits: {
      const uint8_t* In = static_cast<const uint8_t*>(Source);
      for (int32_t i = 0; i < Count; ++i, Out += DestStep) *Out = In[i];
      break;
    }
    case pd16Bits: {
      const uint16_t* In = static_cast<const uint16_t*>(Source);
      for (int32_t i = 0; i < Count; ++i, Out += DestStep) {
        // 0..32768 is the host's range; anything above it is full scale, not a wrapped value.
        const uint32_t V = In[i] < 32768 ? In[i] : 32768;
        *Out = static_cast<uint8_t>((V * 255) >> 15);
      }
      break;
    }
    case pd32Bits: {
      const float* In = static_cast<const float*>(Source);
      for (int32_t i = 0; i < Count; ++i, Out += DestStep) {
        // Outside 0..1 (and NaN) clamps instead of keeping the low 8 bits of the rounded value.
        // The product is exact in double precision.
        const double V = static_cast<double>(In[i]) * 255.0;
        *Out = !(V > 0.0) ? 0 : V >= 255.0 ? 255 : static_cast<uint8_t>(std::nearbyint(V));
      }
      break;
    }
  }
}

// The data is read into Staging, converted into Bitmap, and then premultiplied with Alpha. Bitmap
// is resized even when the document is empty, so the caller always gets the document's size.
void TPluginManager::LoadBitmapFromDocument(TColorBitmap& Bitmap) {
  TColorBitmap Staging;
  TGrayscaleBitmap Alpha;
  int16_t ColorSpace = ColorSpaceRGB;
  Read8BitChannelData(Staging, Alpha, ColorSpace);
  Bitmap.Resize(Staging.Width(), Staging.Height());
  const int32_t Width = Staging.Width();
  const int32_t Height = Staging.Height();
  if (Width <= 0 || Height <= 0) return;

  SPBasicSuite* Basic = SelectionParams ? SelectionParams->sSPBasic : FilterParams ? FilterParams->sSPBasic : nullptr;
  const PSColorSpaceSuite1* Suite = nullptr;
  if (Basic && Basic->AcquireSuite) {
    const void* Acquired = nullptr;
    if (Basic->AcquireSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1, &Acquired) == kSPNoError) {
      Suite = static_cast<const PSColorSpaceSuite1*>(Acquired);
      // An acquisition that brings no usable conversion is released again and treated as absent.
      if (!Suite || !Suite->ConvertToMonitorRGB) {
        if (Basic->ReleaseSuite) Basic->ReleaseSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1);
        Suite = nullptr;
      }
    }
  }

  uint8_t* Source = reinterpret_cast<uint8_t*>(Staging.Bits());
  uint8_t* Dest = reinterpret_cast<uint8_t*>(Bitmap.Bits());
  const size_t Bytes = static_cast<size_t>(Staging.RowSize()) * Height;
  // Suite is only non-null when Basic was, so releasing it through Basic below is covered. The
  // conversion stops at the first failing run.
  if (Suite) {
    // The whole buffer, row padding included, so every row of any width is converted.
    const uint32_t Total = static_cast<uint32_t>(Bytes / 4);
    SPErr Result = kSPNoError;
    for (uint32_t Done = 0; Done < Total && Result == kSPNoError;) {
      const uint32_t N = Total - Done < ConversionRun ? Total - Done : ConversionRun;
      Result = Suite->ConvertToMonitorRGB(ColorSpace, Source + 4 * size_t(Done), Dest + 4 * size_t(Done), N);
      Done += N;
    }
    if (Basic->ReleaseSuite) Basic->ReleaseSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1);
    if (Result != kSPNoError)
      throw EPluginException::CreateFmt("an error occurred while converting to the monitor RGB color space (%d)",
                                        static_cast<int>(Result));
  } else if (ColorSpace != ColorSpaceRGB) {
    throw EPluginException(int32_t{selectionBadMode});
  } else {
    std::memcpy(Dest, Source, Bytes);
  }

  for (int32_t Y = 0; Y < Height; ++Y) {
    uint8_t* P = reinterpret_cast<uint8_t*>(Bitmap.Address(0, Y));
    const uint8_t* A = Alpha.Address(0, Y);
    for (int32_t X = 0; X < Width; ++X, P += 4) {
      // Converted layout (unused, R, G, B) becomes the premultiplied (R, G, B, A).
      const uint32_t a = A[X];
      const uint8_t R = P[1], G = P[2], B = P[3];
      // Premultiplying truncates: R = 200 with a = 128 gives 25600 / 255 = 100.
      P[0] = static_cast<uint8_t>(R * a / 255);
      P[1] = static_cast<uint8_t>(G * a / 255);
      P[2] = static_cast<uint8_t>(B * a / 255);
      P[3] = static_cast<uint8_t>(a);
    }
  }
}

// ---- Selection export --------------------------------------------------------------------------

void TPluginManager::SaveSelection(TColorBitmap& Bitmap, TGrayscaleBitmap& Mask) {
  if (Mask.Width() <= 0 || Mask.Height() <= 0) return;
  if (SelectionParams) {
    PISelectionParams& S = *SelectionParams;
    // The write needs the port table, the bounds and the new selection's port.
    if (!S.channelPortProcs || !S.channelPortProcs->writeBasePixelsProc || !S.documentInfo || !S.newSelection)
      RaiseWriteError(0);
    const PixelMemoryDesc Memory{Mask.Address(0, 0), 8 * Mask.RowSize(), 8, 0, 8};
    const VRect Bounds = S.documentInfo->bounds;
    const OSErr Result = S.channelPortProcs->writeBasePixelsProc(S.newSelection->port, &Bounds, &Memory);
    if (Result != noErr) RaiseWriteError(Result);
  } else {
    if (!FilterParams || !FilterParams->advanceState) RaiseWriteError(0);
    FilterRecord& F = *FilterParams;
    F.outLoPlane = F.outLayerPlanes;
    F.outHiPlane = F.outLoPlane;
    F.outRect.left = 0;
    F.outRect.right = static_cast<int16_t>(Mask.Width());
    const TPluginChannelDepth Depth = GetFilterChannelDepth();
    for (int32_t Y = 0; Y < Mask.Height(); ++Y) {
      F.outRect.top = static_cast<int16_t>(Y);
      F.outRect.bottom = static_cast<int16_t>(Y + 1);
      const OSErr Result = F.advanceState();
      if (Result != noErr) RaiseWriteError(Result);
      if (!F.outData) RaiseWriteError(0);
      Write8BitFilterAlphaLine(Bitmap.Address(0, Y), Mask.Address(0, Y), F.outData, Depth, Mask.Width());
    }
    F.outRect = Rect16{0, 0, 0, 0};
  }
  ResultCode = noErr;
}

// Each output sample is the colour's alpha scaled by the mask: A = 255 with mask 128 gives 128.
// That becomes (128 << 15) / 255 = 16448 at 16 bits and 128 / 255 ≈ 0.502 at 32 bits.
void TPluginManager::Write8BitFilterAlphaLine(const TColorPixel* Color, const TGrayscalePixel* MaskLine, void* Dest,
                                              TPluginChannelDepth Depth, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t V = static_cast<uint32_t>(Color[i].A) * MaskLine[i] / 255;
    switch (Depth) {
      case pd8Bits:
        static_cast<uint8_t*>(Dest)[i] = static_cast<uint8_t>(V);
        break;
      case pd16Bits:
        static_cast<uint16_t*>(Dest)[i] = static_cast<uint16_t>((V << 15) / 255);
        break;
      case pd32Bits:
        static_cast<float*>(Dest)[i] = static_cast<float>(V) / 255.0f;
        break;
    }
  }
}

}  // namespace varnix
