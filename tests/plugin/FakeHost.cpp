/*
 * Stands in for a plug-in host in tests: a document of one image mode and size whose target and
 * merged layers each hold zeroed colour planes and an alpha plane of raw 8-, 16- or 32-bit
 * samples. Filter, About and Selection build the records a plug-in receives, with pointers into
 * this object's channel descriptions, suites and procs. The static callbacks reach the host
 * through Current, so only one host can exist at a time. Switches set by tests remove parts of the
 * records or inject failures, and counters and captured buffers record what the plug-in asked for.
 * Filter must run before the callbacks, since it rebuilds the ports they index.
 */
#include "plugin/FakeHost.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace varnix::test {

// Set by the constructor and cleared by the destructor; every static callback reaches the host
// through it.
TFakeHost* TFakeHost::Current = nullptr;

// Bits per sample: 16 for the 16-bit modes, 32 for RGB96 and Gray32, and 8 for any other mode.
int32_t TFakeHost::DepthOfMode(int16_t Mode) {
  switch (Mode) {
    case plugInModeGray16:
    case plugInModeRGB48:
    case plugInModeLab48:
    case plugInModeCMYK64:
      return 16;
    case plugInModeRGB96:
    case plugInModeGray32:
      return 32;
    default:
      return 8;
  }
}

// One type per colour plane; an unknown mode gets one unspecified plane.
std::vector<int16_t> TFakeHost::ChannelTypesOfMode(int16_t Mode) {
  switch (Mode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32:
      return {ctBlack};
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeRGB96:
      return {ctRed, ctGreen, ctBlue};
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
      return {ctCyan, ctMagenta, ctYellow, ctBlack};
    case plugInModeLabColor:
    case plugInModeLab48:
      return {ctL, ctA, ctB};
    default:
      return {ctUnspecified};
  }
}

// Both layers get the mode's colour planes and an alpha plane, all zeroed; for example, RGB48 at
// 10 × 10 gives three colour planes of 10 × 10 × 2 = 200 bytes each, plus alpha and a spot plane
// of the same size.
TFakeHost::TFakeHost(int16_t Mode, int32_t W, int32_t H)
    : ImageMode(Mode), Width(W), Height(H), Depth(DepthOfMode(Mode)) {
  if (Current) throw std::logic_error("one fake host at a time");
  Current = this;
  const size_t Bytes = static_cast<size_t>(W) * H * (Depth / 8);
  for (TFakeLayer* L : {&Target, &Merged}) {
    L->ChannelTypes = ChannelTypesOfMode(Mode);
    L->Color.assign(L->ChannelTypes.size(), std::vector<uint8_t>(Bytes, 0));
    L->Alpha.assign(Bytes, 0);
  }
  FSpotPlane.assign(Bytes, 0);
}

TFakeHost::~TFakeHost() { Current = nullptr; }

// A negative Plane selects alpha. A sample sits at pixel index Y × Width + X times the bytes per
// sample, in native byte order; Value is truncated by the cast, not rounded.
void TFakeHost::SetRaw(TFakeLayer& Layer, int32_t Plane, int32_t X, int32_t Y, double Value) {
  std::vector<uint8_t>& P = Plane < 0 ? Layer.Alpha : Layer.Color[Plane];
  const size_t I = static_cast<size_t>(Y) * Width + X;
  switch (Depth) {
    case 8:
      P[I] = static_cast<uint8_t>(Value);
      break;
    case 16: {
      const uint16_t V = static_cast<uint16_t>(Value);
      std::memcpy(&P[2 * I], &V, 2);
      break;
    }
    default: {
      const float V = static_cast<float>(Value);
      std::memcpy(&P[4 * I], &V, 4);
    }
  }
}

double TFakeHost::GetRaw(const TFakeLayer& Layer, int32_t Plane, int32_t X, int32_t Y) const {
  const std::vector<uint8_t>& P = Plane < 0 ? Layer.Alpha : Layer.Color[Plane];
  const size_t I = static_cast<size_t>(Y) * Width + X;
  switch (Depth) {
    case 8:
      return P[I];
    case 16: {
      uint16_t V;
      std::memcpy(&V, &P[2 * I], 2);
      return V;
    }
    default: {
      float V;
      std::memcpy(&V, &P[4 * I], 4);
      return V;
    }
  }
}

// Stores an 8-bit value so that Raw8 reads it back unchanged: at 16 bits, 255 becomes 32768 and 1
// becomes 129, which (129 × 255) >> 15 maps back to 1; at 32 bits it becomes V / 255.
void TFakeHost::Set8(TFakeLayer& Layer, int32_t Plane, int32_t X, int32_t Y, uint8_t V) {
  switch (Depth) {
    case 8:
      SetRaw(Layer, Plane, X, Y, V);
      break;
    case 16:
      // The smallest raw value whose (v × 255) >> 15 is V.
      SetRaw(Layer, Plane, X, Y, std::ceil(V * 32768.0 / 255.0));
      break;
    default:
      SetRaw(Layer, Plane, X, Y, V / 255.0f);
  }
}

// Converts one stored sample to 8 bits as ReadPixels serves it: 16-bit values above 32768 are
// clamped first, so 16384 gives 127; floats at or below zero, and NaN, give 0, floats at or above
// one give 255, and the rest round, so 0.5 gives 128.
uint8_t TFakeHost::Raw8(const std::vector<uint8_t>& Plane, size_t I) const {
  switch (Depth) {
    case 8:
      return Plane[I];
    case 16: {
      uint16_t V;
      std::memcpy(&V, &Plane[2 * I], 2);
      return static_cast<uint8_t>((std::min<uint32_t>(V, 32768) * 255) >> 15);
    }
    default: {
      float V;
      std::memcpy(&V, &Plane[4 * I], 4);
      if (!(V > 0.0f)) return 0;
      if (V >= 1.0f) return 255;
      return static_cast<uint8_t>(std::nearbyint(static_cast<double>(V) * 255.0));
    }
  }
}

// Appends one description per plane to FChannels and its plane to FPorts; the returned pointers
// and the next links point into FChannels, so they stay valid only while it does not reallocate.
ReadChannelDesc* TFakeHost::Describe(TFakeLayer& Layer, bool Transparency) {
  const VRect Bounds{0, 0, Height, Width};
  auto Add = [&](const std::vector<uint8_t>* Plane, int16_t Type) {
    FPorts.push_back(TPort{Plane});
    ReadChannelDesc D{};
    // Ports are 1-based indices into FPorts.
    D.port = reinterpret_cast<ChannelReadPort>(static_cast<intptr_t>(FPorts.size()));
    D.bounds = Bounds;
    D.depth = Depth;
    D.channelType = Type;
    FChannels.push_back(D);
    return &FChannels.back();
  };
  // Transparency asks for the alpha plane alone, or null when the layer has none.
  if (Transparency) return Layer.Alpha.empty() ? nullptr : Add(&Layer.Alpha, ctUnspecified);
  ReadChannelDesc* Head = nullptr;
  ReadChannelDesc* Last = nullptr;
  // One step past the colour planes adds the spot plane when AddSpotChannel is set.
  for (size_t i = 0; i <= Layer.Color.size(); ++i) {
    ReadChannelDesc* D;
    if (i < Layer.Color.size())
      D = Add(&Layer.Color[i], Layer.ChannelTypes[i]);
    else if (AddSpotChannel)
      D = Add(&FSpotPlane, 42);
    else
      break;
    (Last ? Last->next : Head) = D;
    Last = D;
  }
  return Head;
}

// Rebuilds everything through Filter, then shares its basic suite, port procs and document info;
// newSelection leads writes to the selection port that WriteBasePixels checks.
PISelectionParams* TFakeHost::Selection() {
  Filter();  // fills the shared parts
  FSelection = PISelectionParams{};
  FSelection.errorString = OfferErrorString ? &FErrorString : nullptr;
  FSelection.sSPBasic = FFilter.sSPBasic;
  FSelection.channelPortProcs = FFilter.channelPortProcs;
  FSelection.documentInfo = FFilter.documentInfo;
  FSelection.newSelection = &FNewSelection;
  return &FSelection;
}

FilterRecord* TFakeHost::Filter() {
  // Each call drops the previous call's descriptions and ports; reserving 32 keeps FChannels from
  // reallocating while Describe hands out pointers, and the four calls below add at most 12
  // entries.
  FChannels.clear();
  FChannels.reserve(32);
  FPorts.clear();
  FBasic.AcquireSuite = &TFakeHost::AcquireSuite;
  FBasic.ReleaseSuite = &TFakeHost::ReleaseSuite;
  FColorSuite.ConvertToMonitorRGB = &TFakeHost::ConvertToMonitorRGB;
  FProcs.readPixelsProc = &TFakeHost::ReadPixels;
  FProcs.writeBasePixelsProc = &TFakeHost::WriteBasePixels;
  FInfo = ReadImageDocumentDesc{};
  FInfo.imageMode = ImageMode;
  FInfo.bounds = VRect{0, 0, Height, Width};
  FInfo.depth = Depth;
  FInfo.targetCompositeChannels = Describe(Target, false);
  FInfo.targetTransparency = Describe(Target, true);
  FInfo.mergedCompositeChannels = Describe(Merged, false);
  FInfo.mergedTransparency = Describe(Merged, true);
  FNewSelection.port = reinterpret_cast<ChannelWritePort>(&FSelectionPort);
  FNewSelection.bounds = FInfo.bounds;
  FNewSelection.depth = 8;

  FFilter = FilterRecord{};
  FFilter.errorString = OfferErrorString ? &FErrorString : nullptr;
  // The switches drop parts of the record: the basic suite, the port procs together with the
  // document info, or AdvanceState.
  FFilter.sSPBasic = Suite == suNoBasicSuite ? nullptr : &FBasic;
  FFilter.channelPortProcs = OfferChannelPorts ? &FProcs : nullptr;
  FFilter.documentInfo = OfferChannelPorts ? &FInfo : nullptr;
  FFilter.imageMode = ImageMode;
  FFilter.imageSize = Point16{static_cast<int16_t>(Height), static_cast<int16_t>(Width)};
  FFilter.depth = static_cast<int16_t>(Depth);
  FFilter.advanceState = OfferAdvanceState ? &TFakeHost::AdvanceState : nullptr;
  FFilter.inLayerPlanes = FFilter.outLayerPlanes = static_cast<int16_t>(Target.Color.size());
  // The filter sees the target's colour planes, plus a transparency mask when an alpha plane
  // exists.
  FFilter.inTransparencyMask = FFilter.outTransparencyMask = Target.Alpha.empty() ? 0 : 1;
  // A new filter run starts with no output waiting to be stored.
  FOutPending = false;
  return &FFilter;
}

AboutRecord* TFakeHost::About() {
  FAbout = AboutRecord{};
  FAbout.sSPBasic = &FBasic;
  return &FAbout;
}

// Byte 0 holds the length and the text follows it.
std::string TFakeHost::ErrorString() const {
  return std::string(reinterpret_cast<const char*>(FErrorString + 1), FErrorString[0]);
}

// "bad", for example, is stored as 3 followed by the three letters.
void TFakeHost::SeedErrorString(const std::string& Text) {
  FErrorString[0] = static_cast<uint8_t>(Text.size());
  std::memcpy(FErrorString + 1, Text.data(), Text.size());
}

OSErr TFakeHost::ReadPixels(ChannelReadPort Port, const PSScaling* Scaling, const VRect* WriteRect,
                            const PixelMemoryDesc* Destination, VRect* WroteRect) {
  TFakeHost& H = *Current;
  ++H.ReadPixelsCalls;
  const intptr_t Index = reinterpret_cast<intptr_t>(Port);
  // Ports are 1-based indices from Describe; Scaling must be given but is not otherwise used.
  if (Index < 1 || Index > static_cast<intptr_t>(H.FPorts.size()) || !Scaling || !WriteRect || !Destination)
    return paramErr;
  // Only 8-bit destinations with byte-aligned offsets and strides pass; the document's own depth
  // is converted by Raw8.
  if (Destination->depth != 8 || Destination->colBits % 8 || Destination->bitOffset % 8 || Destination->rowBits % 8)
    return paramErr;
  // A rectangle starting at FailReadRow returns the injected Failure.
  if (WriteRect->top == H.FailReadRow) return H.Failure;
  // Like a real host, it serves only rectangles inside the document.
  if (WriteRect->left < 0 || WriteRect->top < 0 || WriteRect->right > H.Width || WriteRect->bottom > H.Height)
    return paramErr;
  const std::vector<uint8_t>& Plane = *H.FPorts[Index - 1].Plane;
  uint8_t* Base = static_cast<uint8_t*>(Destination->data) + Destination->bitOffset / 8;
  for (int32_t Y = WriteRect->top; Y < WriteRect->bottom; ++Y)
    for (int32_t X = WriteRect->left; X < WriteRect->right; ++X)
      Base[(Y - WriteRect->top) * (Destination->rowBits / 8) + (X - WriteRect->left) * (Destination->colBits / 8)] =
          H.Raw8(Plane, static_cast<size_t>(Y) * H.Width + X);
  if (WroteRect) *WroteRect = *WriteRect;
  return noErr;
}

OSErr TFakeHost::WriteBasePixels(ChannelWritePort Port, const VRect* WriteRect, const PixelMemoryDesc* Source) {
  TFakeHost& H = *Current;
  ++H.WriteBaseCalls;
  if (Port != reinterpret_cast<ChannelWritePort>(&H.FSelectionPort) || !WriteRect || !Source) return paramErr;
  // The request is recorded before the injected result is checked, so a test can inspect what a
  // failing write was given.
  H.LastWriteMemory = *Source;
  H.LastWriteRect = *WriteRect;
  if (H.WriteBaseResult != noErr) return H.WriteBaseResult;
  // Each write starts from an all-zero selection of the whole document, so only the last rectangle
  // written holds values.
  H.NewSelection.assign(static_cast<size_t>(H.Width) * H.Height, 0);
  const uint8_t* Base = static_cast<const uint8_t*>(Source->data);
  for (int32_t Y = WriteRect->top; Y < WriteRect->bottom; ++Y)
    for (int32_t X = WriteRect->left; X < WriteRect->right; ++X)
      H.NewSelection[static_cast<size_t>(Y) * H.Width + X] =
          Base[(Y - WriteRect->top) * (Source->rowBits / 8) + (X - WriteRect->left) * (Source->colBits / 8)];
  return noErr;
}

// Copies FOut back into the target for the rectangle and planes of the last AdvanceState; samples
// are interleaved per pixel over planes Lo..Hi, the index just past the colour planes is alpha,
// and each row stored is noted in OutRowsStored.
void TFakeHost::StoreOutput() {
  if (!FOutPending) return;
  FOutPending = false;
  const size_t S = static_cast<size_t>(Depth / 8);
  const uint8_t* In = FOut.data();
  for (int32_t Y = FOutRect.top; Y < FOutRect.bottom; ++Y) {
    for (int32_t X = FOutRect.left; X < FOutRect.right; ++X)
      for (int32_t P = FOutLo; P <= FOutHi; ++P, In += S) {
        std::vector<uint8_t>& Plane = P < static_cast<int32_t>(Target.Color.size()) ? Target.Color[P] : Target.Alpha;
        std::memcpy(&Plane[(static_cast<size_t>(Y) * Width + X) * S], In, S);
      }
    OutRowsStored.insert(Y);
  }
}

// The last buffer handed out is stored only here, since AdvanceState stores each buffer on the
// call after it.
void TFakeHost::FinishFilter() { StoreOutput(); }

OSErr TFakeHost::AdvanceState() {
  TFakeHost& H = *Current;
  FilterRecord& F = H.FFilter;
  ++H.AdvanceStateCalls;
  // Stores what the filter wrote into the previous outData before new buffers replace it.
  H.StoreOutput();
  F.inData = F.outData = nullptr;
  // Plane indices cover the colour planes, then alpha when present: RGB with alpha gives 4 planes,
  // numbered 0..3.
  const int32_t Planes = static_cast<int32_t>(H.Target.Color.size()) + (H.Target.Alpha.empty() ? 0 : 1);
  const size_t S = static_cast<size_t>(H.Depth / 8);
  auto Serve = [&](const Rect16& R, int16_t Lo, int16_t Hi, std::vector<uint8_t>& Buffer) -> OSErr {
    // An empty rectangle serves nothing and leaves Buffer as it was.
    if (R.right <= R.left || R.bottom <= R.top) return noErr;
    if (R.left < 0 || R.top < 0 || R.right > H.Width || R.bottom > H.Height || Lo < 0 || Hi < Lo || Hi >= Planes)
      return paramErr;
    Buffer.clear();
    for (int32_t Y = R.top; Y < R.bottom; ++Y)
      for (int32_t X = R.left; X < R.right; ++X)
        for (int32_t P = Lo; P <= Hi; ++P) {
          const std::vector<uint8_t>& Plane = P < static_cast<int32_t>(H.Target.Color.size()) ? H.Target.Color[P]
                                                                                            : H.Target.Alpha;
          const uint8_t* Sample = &Plane[(static_cast<size_t>(Y) * H.Width + X) * S];
          Buffer.insert(Buffer.end(), Sample, Sample + S);
        }
    return noErr;
  };
  // Injected failures come after the previous output is stored and before any buffer is filled, so
  // inData and outData stay null.
  if (F.inRect.bottom > F.inRect.top && F.inRect.top == H.FailReadRow) return H.Failure;
  if (F.outRect.bottom > F.outRect.top && F.outRect.top == H.FailWriteRow) return H.Failure;
  // The in request is served first; if it fails, the out buffer is left untouched.
  if (OSErr E = Serve(F.inRect, F.inLoPlane, F.inHiPlane, H.FIn)) return E;
  if (OSErr E = Serve(F.outRect, F.outLoPlane, F.outHiPlane, H.FOut)) return E;
  F.inRowBytes = 0;
  if (F.inRect.right > F.inRect.left && F.inRect.bottom > F.inRect.top) {
    F.inData = H.FIn.data();
    // Bytes per row of the interleaved buffer: 4 pixels over planes 0..2 at 8 bits give 4 × 3 × 1
    // = 12.
    F.inRowBytes = (F.inRect.right - F.inRect.left) * (F.inHiPlane - F.inLoPlane + 1) * static_cast<int32_t>(S);
  }
  if (F.outRect.right > F.outRect.left && F.outRect.bottom > F.outRect.top) {
    // outData holds the target's current samples; the filter edits them in place, and the next
    // AdvanceState or FinishFilter writes them back.
    F.outData = H.FOut.data();
    H.FOutPending = true;
    H.FOutRect = F.outRect;
    H.FOutLo = F.outLoPlane;
    H.FOutHi = F.outHiPlane;
  }
  return noErr;
}

SPErr TFakeHost::AcquireSuite(const char* Name, int32_t Version, const void** Suite) {
  TFakeHost& H = *Current;
  *Suite = nullptr;
  // Only version 1 of the colour-space suite is served, and suUnavailable refuses even that.
  if (H.Suite == suUnavailable || std::strcmp(Name, kPSColorSpaceSuite) != 0 || Version != 1)
    return kSPSuiteNotFoundError;
  ++H.Acquired;
  // suNullSuite succeeds and counts the acquire but hands out a null suite.
  if (H.Suite != suNullSuite) *Suite = &H.FColorSuite;
  return kSPNoError;
}

SPErr TFakeHost::ReleaseSuite(const char* Name, int32_t Version) {
  (void)Name;
  (void)Version;
  // Every release counts, whatever suite it names.
  ++Current->Released;
  return kSPNoError;
}

// Output (unused, R, G, B): bytes 1..3 of the input, except gray, whose byte 3 fills all three.
SPErr TFakeHost::ConvertToMonitorRGB(int16_t ColorSpace, void* Input, void* Output, uint32_t Count) {
  TFakeHost& H = *Current;
  // Each call's space and count are recorded before the injected failure, so failing calls are
  // logged too.
  H.ConvertSpaces.push_back(ColorSpace);
  H.ConvertCounts.push_back(Count);
  if (H.Suite == suFailing) return H.SuiteFailure;
  const uint8_t* In = static_cast<const uint8_t*>(Input);
  uint8_t* Out = static_cast<uint8_t*>(Output);
  // The inputs, 4 bytes per colour, are kept in call order for the tests.
  H.StagingSeen.insert(H.StagingSeen.end(), In, In + 4 * static_cast<size_t>(Count));
  for (uint32_t i = 0; i < Count; ++i) {
    const uint8_t* P = In + 4 * i;
    uint8_t* Q = Out + 4 * i;
    if (ColorSpace == plugIncolorServicesGraySpace) {
      Q[1] = Q[2] = Q[3] = P[3];
    } else {
      Q[1] = P[1];
      Q[2] = P[2];
      Q[3] = P[3];
    }
    Q[0] = 0;
  }
  return kSPNoError;
}

}  // namespace varnix::test
