// The host bridge's document import, fed by the in-process fake host with records the fuzzer
// bends: image mode, document size and depth, the bounds, the filter record's size, planes and
// transparency fields, the channel types of the channel lists, the interfaces offered, and the
// samples themselves. The import either fails with one of the library's exceptions or delivers a
// bitmap of the size the record announces whose pixels are premultiplied; from records the fuzzer
// left alone, the pixels are exactly the host's samples converted by the host's rule.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "plugin/FakeHost.h"
#include "plugin/Manager.h"

using namespace varnix;
using test::TFakeHost;

namespace {

// One announced coordinate: near the true one, or one of the values that break arithmetic.
int32_t Bend(int32_t True, uint8_t How, int8_t Offset) {
  switch (How % 8) {
    case 0:
      return std::numeric_limits<int32_t>::min();
    case 1:
      return std::numeric_limits<int32_t>::max();
    case 2:
      return -1;
    default:
      return True + Offset;
  }
}

uint8_t Sample8(const TFakeHost& H, const test::TFakeLayer& L, int32_t Plane, int32_t X, int32_t Y) {
  const double V = H.GetRaw(L, Plane, X, Y);
  switch (H.Depth) {
    case 8:
      return static_cast<uint8_t>(V);
    case 16:
      return static_cast<uint8_t>((std::min<uint32_t>(static_cast<uint32_t>(V), 32768) * 255) >> 15);
    default: {
      const double F = static_cast<float>(V);
      if (!(F > 0.0)) return 0;
      if (F >= 1.0) return 255;
      return static_cast<uint8_t>(std::nearbyint(F * 255.0));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TPluginManager* Manager = [] {
    Application->SetBackend(bkHeadless);
    return new TPluginManager();
  }();
  fuzz::TFuzzBytes In(Data, Size);
  const int16_t Mode = static_cast<int16_t>(In.Take<uint8_t>() % 19);
  const int32_t Width = In.Take<uint8_t>() % 24;
  const int32_t Height = In.Take<uint8_t>() % 24;
  const uint8_t Options = In.Take<uint8_t>();
  const uint8_t Bends = In.Take<uint8_t>();

  TFakeHost H(Mode, Width, Height);
  const bool Selection = Options & 1;
  H.OfferChannelPorts = Options & 2;
  H.OfferAdvanceState = Options & 4;
  H.AddSpotChannel = Options & 8;
  H.Suite = static_cast<TFakeHost::TSuiteMode>((Options >> 4) % 5);
  if (Options & 0x80) {
    TFakeHost::DropTransparency(H.Target);
    TFakeHost::DropTransparency(H.Merged);
  }
  // The samples: the rest of the input, repeated.
  for (test::TFakeLayer* L : {&H.Target, &H.Merged}) {
    for (auto& Plane : L->Color)
      for (uint8_t& B : Plane) B = In.Take<uint8_t>();
    for (uint8_t& B : L->Alpha) B = In.Take<uint8_t>();
  }

  FilterRecord* F = H.Filter();
  PISelectionParams* S = Selection ? H.Selection() : nullptr;
  ReadImageDocumentDesc* Info = S ? S->documentInfo : F->documentInfo;
  if (Bends & 1 && Info) {
    Info->bounds.top = Bend(0, In.Take<uint8_t>(), In.Take<int8_t>());
    Info->bounds.left = Bend(0, In.Take<uint8_t>(), In.Take<int8_t>());
    Info->bounds.bottom = Bend(Height, In.Take<uint8_t>(), In.Take<int8_t>());
    Info->bounds.right = Bend(Width, In.Take<uint8_t>(), In.Take<int8_t>());
  }
  if (Bends & 2 && Info) Info->imageMode = In.Take<int16_t>();
  if (Bends & 4 && Info)
    for (ReadChannelDesc* L : {Info->targetCompositeChannels, Info->mergedCompositeChannels})
      for (ReadChannelDesc* C = L; C; C = C->next) C->channelType = static_cast<int16_t>(In.Take<uint8_t>() % 12);
  if (Bends & 8) {
    F->imageSize.v = static_cast<int16_t>(Height + In.Take<int8_t>());
    F->imageSize.h = static_cast<int16_t>(Width + In.Take<int8_t>());
  }
  if (Bends & 16) F->imageMode = In.Take<int16_t>();
  if (Bends & 32) {
    F->inLayerPlanes = In.Take<int16_t>();
    F->inTransparencyMask = In.Take<int16_t>();
  }
  // A document the record announces larger than any the fake host holds would only measure the
  // machine's memory: the host owns documents of any size it announces.
  if (Info) {
    const int64_t W = int64_t(Info->bounds.right) - Info->bounds.left;
    const int64_t Hh = int64_t(Info->bounds.bottom) - Info->bounds.top;
    if (W >= 0 && Hh >= 0 && W <= INT32_MAX && Hh <= INT32_MAX &&
        (W > 65536 || Hh > 65536 || W * Hh > (int64_t(1) << 22)))
      return 0;
  }
  const bool Bent = Bends & 63;

  Manager->SelectionParams = S;
  Manager->FilterParams = S ? nullptr : F;
  Manager->SampleAllLayers = Options & 0x40 && Selection;
  TColorBitmap Bitmap;
  try {
    Manager->LoadBitmapFromDocument(Bitmap);
  } catch (const Exception&) {
    return 0;
  }

  const bool Ports = Info && F->channelPortProcs;
  const int64_t WantW = Ports ? int64_t(Info->bounds.right) - Info->bounds.left : F->imageSize.h;
  const int64_t WantH = Ports ? int64_t(Info->bounds.bottom) - Info->bounds.top : F->imageSize.v;
  FUZZ_CHECK(Bitmap.Width() == WantW && Bitmap.Height() == WantH,
             "a document of " + std::to_string(WantW) + " x " + std::to_string(WantH) + " read as " +
                 std::to_string(Bitmap.Width()) + " x " + std::to_string(Bitmap.Height()));
  for (int32_t Y = 0; Y < Bitmap.Height(); ++Y)
    for (int32_t X = 0; X < Bitmap.Width(); ++X) {
      const TColorPixel P = *Bitmap.Address(X, Y);
      FUZZ_CHECK(P.R <= P.A && P.G <= P.A && P.B <= P.A, "a pixel that is not premultiplied");
    }
  if (Bent) return 0;

  // The host's samples, converted as the fake host's colour services do: gray fills all three
  // from its one channel, the other spaces give the staging bytes 1..3.
  const test::TFakeLayer& L = Manager->SampleAllLayers ? H.Merged : H.Target;
  const bool Gray = L.ChannelTypes.size() == 1;
  for (int32_t Y = 0; Y < Height; ++Y)
    for (int32_t X = 0; X < Width; ++X) {
      uint8_t Staging[4] = {0, 0, 0, 0};
      const size_t Planes = L.Color.size();
      for (size_t C = 0; C < Planes; ++C) Staging[Planes == 4 ? C : 3 - (Planes - 1) + C] = Sample8(H, L, int32_t(C), X, Y);
      const uint32_t A = L.Alpha.empty() ? 255 : Sample8(H, L, -1, X, Y);
      const uint8_t R = Gray ? Staging[3] : Staging[1], G = Gray ? Staging[3] : Staging[2], B = Staging[3];
      const TColorPixel P = *Bitmap.Address(X, Y);
      FUZZ_CHECK(P.R == R * A / 255 && P.G == G * A / 255 && P.B == B * A / 255 && P.A == A,
                 "pixel " + std::to_string(X) + "," + std::to_string(Y) + " is not the host's");
    }
  return 0;
}
