// The standalone host's pieces: documents made from images, the channel ports, advance state and
// suites a session serves, the monitor conversion and the bundle's property file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "host/HostColor.h"
#include "host/HostDocument.h"
#include "host/HostSession.h"
#include "host/PluginBundle.h"
#include "support/TestFiles.h"

namespace varnix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 2 × 1 RGBA image: opaque red, then half-transparent middle gray.
TImage RedAndGray(TImageDepth Depth = id8Bits) {
  TImage I;
  I.Allocate(2, 1, icRGB, Depth, iaUnassociated);
  // Colours in 0..1 units, scaled by each depth's full value and rounded: the gray 128/255 becomes
  // 128 in 8 bits and 128 × 257 = 32896 in 16 bits.
  const double Unit[2][4] = {{1, 0, 0, 1}, {128 / 255.0, 128 / 255.0, 128 / 255.0, 128 / 255.0}};
  for (int X = 0; X < 2; ++X)
    for (int C = 0; C < 4; ++C) {
      if (Depth == id8Bits) I.Row(0)[4 * X + C] = static_cast<uint8_t>(std::lround(Unit[X][C] * 255));
      if (Depth == id16Bits) I.Row16(0)[4 * X + C] = static_cast<uint16_t>(std::lround(Unit[X][C] * 65535));
    }
  return I;
}

// A negative Mode clears HasMode and stores 0, so the document takes the image's own mode; a Depth
// of 0 lets a 16-bit file stay 16-bit, as shown below.
THostDocument Open(const TImage& Image, int Mode, int32_t Depth = 0, bool NoTransparency = false) {
  THostDocumentOptions O;
  O.HasMode = Mode >= 0;
  O.Mode = static_cast<THostMode>(Mode < 0 ? 0 : Mode);
  O.Depth = Depth;
  O.NoTransparency = NoTransparency;
  return THostDocument({&Image}, {"image"}, O);
}

// The 8-bit value of every colour plane of L at column X of row 0, in plane order.
std::vector<int> Planes8(const THostLayer& L, int32_t X) {
  std::vector<int> V;
  for (const THostPlane& P : L.Color) V.push_back(P.Get8(X, 0));
  return V;
}

// ---- Documents -----------------------------------------------------------------------------------

TEST(HostDocumentTest, ModesAndDepths) {
  const TImage Image = RedAndGray();
  struct TCase {
    const char* Name;
    int Mode;
    int32_t Depth;
    int16_t ImageMode;
    std::vector<int> Red, Gray;  // 8-bit planes; -1 skips a check
  };
  // The naive CMYK model turns red into C 0, M 255, Y 255, K 0 and the gray 128 into K 127 alone;
  // Lab gray has neutral a and b of 128, and its L is not checked.
  const TCase Cases[] = {
      {"RGB", hmRGB, 8, plugInModeRGBColor, {255, 0, 0}, {128, 128, 128}},
      {"RGB48", hmRGB, 16, plugInModeRGB48, {255, 0, 0}, {128, 128, 128}},
      {"RGB96", hmRGB, 32, plugInModeRGB96, {255, 0, 0}, {128, 128, 128}},
      {"gray", hmGray, 8, plugInModeGrayScale, {-1}, {128}},
      {"gray32", hmGray, 32, plugInModeGray32, {-1}, {128}},
      {"CMYK", hmCMYK, 8, plugInModeCMYKColor, {0, 255, 255, 0}, {0, 0, 0, 127}},
      {"CMYK64", hmCMYK, 16, plugInModeCMYK64, {0, 255, 255, 0}, {0, 0, 0, 127}},
      {"Lab", hmLab, 8, plugInModeLabColor, {-1, -1, -1}, {-1, 128, 128}},
      {"Lab48", hmLab, 16, plugInModeLab48, {-1, -1, -1}, {-1, 128, 128}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const THostDocument D = Open(Image, C.Mode, C.Depth);
    EXPECT_EQ(D.ImageMode(), C.ImageMode);
    EXPECT_EQ(D.Depth(), C.Depth);
    // Red holds the planes of pixel 0 and Gray those of pixel 1.
    const std::vector<int> Red = Planes8(D.Target(), 0), Gray = Planes8(D.Target(), 1);
    // The plane count is checked through Gray's expectation, because Red may be shorter, as in
    // gray mode where it has only a skipped entry.
    ASSERT_EQ(Gray.size(), C.Gray.size());
    for (size_t i = 0; i < C.Gray.size(); ++i) {
      if (C.Gray[i] >= 0) {
        EXPECT_NEAR(Gray[i], C.Gray[i], 1) << i;
      }
      if (i < C.Red.size() && C.Red[i] >= 0) {
        EXPECT_NEAR(Red[i], C.Red[i], 1) << i;
      }
    }
    // In every mode the transparency plane keeps the file's alpha: 255 for red, 128 for gray.
    EXPECT_EQ(D.Target().Transparency.Get8(0, 0), 255);
    EXPECT_EQ(D.Target().Transparency.Get8(1, 0), 128);
  }
}

TEST(HostDocumentTest, SamplesAtTheHostsFullScale) {
  const THostDocument D16 = Open(RedAndGray(), hmRGB, 16);
  // 16-bit documents use 32768 as full scale, so opaque red is 32768 and alpha 128/255 becomes 128
  // × 32768 / 255 = 16448.
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(D16.Target().Color[0].Sample(0, 0)), 32768);
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(D16.Target().Color[1].Sample(0, 0)), 0);
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(D16.Target().Transparency.Sample(1, 0)), 16448);  // 128/255
  const THostDocument FromFile16 = Open(RedAndGray(id16Bits), -1, 0);  // a 16-bit file stays 16-bit
  EXPECT_EQ(FromFile16.Depth(), 16);
  const uint8_t Over[2] = {0x10, 0x90};  // 36880, above full scale
  // A value above full scale comes out as 255 rather than wrapping, and a NaN float sample comes
  // out as 0.
  EXPECT_EQ(HostSampleTo8(Over, 16), 255);
  const float Nan = std::nanf("");
  EXPECT_EQ(HostSampleTo8(reinterpret_cast<const uint8_t*>(&Nan), 32), 0);
}

TEST(HostDocumentTest, IndexedDocumentsKeepExactColours) {
  const THostDocument D = Open(RedAndGray(), hmIndexed);
  EXPECT_EQ(D.ImageMode(), plugInModeIndexedColor);
  ASSERT_EQ(D.Palette().size(), 2u);
  // Each sample of plane 0 is an index into Palette, which holds exactly the two colours of the
  // file.
  const auto& P0 = D.Palette()[*D.Target().Color[0].Sample(0, 0)];
  const auto& P1 = D.Palette()[*D.Target().Color[0].Sample(1, 0)];
  EXPECT_THAT(P0, ElementsAre(255, 0, 0));
  EXPECT_THAT(P1, ElementsAre(128, 128, 128));
}

TEST(HostDocumentTest, RefusesWhatDoesNotFit) {
  const TImage Image = RedAndGray();
  TImage Other;
  Other.Allocate(3, 1, icRGB, id8Bits, iaNone);
  // The document refuses 32-bit CMYK and 16-bit indexed; the size error names the second file and
  // both sizes.
  EXPECT_THROW(Open(Image, hmCMYK, 32), EHostDocumentError);
  EXPECT_THROW(Open(Image, hmIndexed, 16), EHostDocumentError);
  try {
    THostDocument({&Image, &Other}, {"a.png", "b.png"}, THostDocumentOptions());
    FAIL();
  } catch (const EHostDocumentError& E) {
    EXPECT_EQ(E.Message(), "b.png is 3 x 1, but the document is 2 x 1");
  }
}

TEST(HostDocumentTest, CompositeIsTheLayersOver) {
  TImage Bottom, Top;
  Bottom.Allocate(1, 1, icRGB, id8Bits, iaNone);
  Bottom.Row(0)[0] = 255;  // opaque red
  Top.Allocate(1, 1, icRGB, id8Bits, iaUnassociated);
  Top.Row(0)[2] = 255;  // blue, half opaque
  Top.Row(0)[3] = 128;
  const THostDocument D({&Bottom, &Top}, {"bottom", "top"}, THostDocumentOptions());
  // Blue at alpha 128/255 over opaque red: red 255 × (1 − 128/255) = 127, blue 128, and the
  // composite is opaque while the target, the top layer, keeps alpha 128.
  EXPECT_THAT(Planes8(D.Composite(), 0), ElementsAre(127, 0, 128));
  EXPECT_EQ(D.Composite().Transparency.Get8(0, 0), 255);
  EXPECT_EQ(D.Target().Transparency.Get8(0, 0), 128);
  // A background layer makes the composite opaque without a transparency plane.
  THostDocumentOptions O;
  O.NoTransparency = true;
  const THostDocument B({&Bottom, &Top}, {"bottom", "top"}, O);
  EXPECT_FALSE(B.Target().HasTransparency());
  EXPECT_FALSE(B.Composite().HasTransparency());
}

TEST(HostDocumentTest, GivenCompositeIsServedAsItIs) {
  // The editor's own composite (here a 16-bit image into an 8-bit document) replaces the layers'
  // "over"; the target layer stays what it is.
  const TImage Layer = RedAndGray();
  const TImage Shown = RedAndGray(id16Bits);
  TImage Opaque;
  Opaque.Allocate(2, 1, icGray, id8Bits, iaNone);
  Opaque.Row(0)[1] = 200;
  THostDocumentOptions O;
  O.Composite = &Shown;
  const THostDocument D({&Layer}, {"layer"}, O);
  // The 16-bit gray 32896 of the given composite arrives as 128 in the 8-bit document.
  EXPECT_THAT(Planes8(D.Composite(), 1), ElementsAre(128, 128, 128));
  EXPECT_EQ(D.Composite().Transparency.Get8(1, 0), 128);
  O.Composite = &Opaque;
  const THostDocument G({&Layer}, {"layer"}, O);
  EXPECT_THAT(Planes8(G.Composite(), 1), ElementsAre(200, 200, 200)) << "converted into the document's mode";
  EXPECT_FALSE(G.Composite().HasTransparency()) << "a composite without alpha is opaque";
  EXPECT_EQ(G.Target().Transparency.Get8(1, 0), 128);

  TImage Small;
  Small.Allocate(1, 1, icRGB, id8Bits, iaNone);
  O.Composite = &Small;
  try {
    THostDocument({&Layer}, {"layer"}, O);
    FAIL() << "a composite of another size";
  } catch (const EHostDocumentError& E) {
    EXPECT_EQ(E.Message(), "the composite is 1 x 1, but the document is 2 x 1");
  }
}

TEST(HostDocumentTest, ExportKeepsTheFilesColourAndTakesTheNewTransparency) {
  const TImage Image = RedAndGray(id16Bits);
  THostDocument D = Open(Image, hmCMYK, 8);
  // Only pixel 0's transparency is changed, to 0; pixel 1 keeps its alpha.
  D.Target().Transparency.SetNormal(0, 0, 0.0f);
  // With false the export copies the file's own 16-bit RGB samples, ignoring the CMYK document
  // colour, and only the alpha is taken from the document.
  const TImage Out = D.ExportTarget(Image, false);
  EXPECT_EQ(Out.ColorSpace(), icRGB);
  EXPECT_EQ(Out.Depth(), id16Bits);
  for (int X = 0; X < 2; ++X)
    for (int C = 0; C < 3; ++C) EXPECT_EQ(Out.Row16(0)[4 * X + C], Image.Row16(0)[4 * X + C]);
  EXPECT_EQ(Out.Row16(0)[3], 0);
  // The untouched alpha 128/255 is written at the file's 16-bit scale, 128 × 257.
  EXPECT_EQ(Out.Row16(0)[7], 32896);  // 128 of 255 in 16 bits
  // Converted back when the colour changed: red survives the CMYK round trip.
  const TImage Back = D.ExportTarget(Image, true);
  EXPECT_NEAR(Back.Row16(0)[0], 65535, 300);
  EXPECT_NEAR(Back.Row16(0)[1], 0, 300);
}

// ---- Session ------------------------------------------------------------------------------------

TEST(HostSessionTest, ReadPixelsHonoursTheMemoryLayout) {
  TImage Image;
  Image.Allocate(3, 2, icRGB, id16Bits, iaNone);
  // 18 samples from the start of row 0 cover the 3 × 3 samples of each of the two rows.
  for (int i = 0; i < 18; ++i) Image.Row16(0)[i] = static_cast<uint16_t>(i * 3000);
  THostDocument D = Open(Image, hmRGB, 16);
  THostSession S(D, THostOptions());
  PISelectionParams* P = S.Selection();
  const ReadImageDocumentDesc* Info = P->documentInfo;
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->depth, 16);
  // Composite channels form a linked list in red, green, blue order; the third next being null
  // proves there are exactly three.
  const ReadChannelDesc* Green = Info->targetCompositeChannels->next;
  EXPECT_EQ(Green->channelType, ctGreen);
  EXPECT_EQ(Info->targetCompositeChannels->next->next->next, nullptr);

  // Green into byte 2 of 4-byte pixels, both rows, rows 20 bytes apart.
  uint8_t Memory[40];
  std::memset(Memory, 0xEE, sizeof(Memory));
  // The fields are data, rowBits, colBits, bitOffset and depth: 160 bits is 20 bytes per row, 32
  // bits is 4 bytes per pixel, and offset 16 bits is byte 2.
  const PixelMemoryDesc M{Memory, 160, 32, 16, 8};
  // Source and destination rectangles are equal, so no scaling takes place.
  const PSScaling Sc{Info->bounds, Info->bounds};
  VRect Wrote{};
  ASSERT_EQ(P->channelPortProcs->readPixelsProc(Green->port, &Sc, &Info->bounds, &M, &Wrote), noErr);
  EXPECT_EQ(Wrote.right, 3);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) {
      const uint16_t Raw = *reinterpret_cast<const uint16_t*>(D.Target().Color[1].Sample(X, Y));
      // Each 16-bit host sample is rounded to 8 bits: Raw 32768 gives (32768 × 255 + 16384) /
      // 32768 = 255.
      EXPECT_EQ(Memory[Y * 20 + X * 4 + 2], (Raw * 255 + 16384) / 32768);
      EXPECT_EQ(Memory[Y * 20 + X * 4 + 1], 0xEE);  // nothing else is touched
    }

  // Refusals: another depth, a rectangle outside the destination, an unknown port.
  PixelMemoryDesc Deep = M;
  Deep.depth = 16;
  // Only 8-bit destinations are served; a rectangle taller than the two rows and a port the
  // session never handed out are refused as well.
  EXPECT_EQ(P->channelPortProcs->readPixelsProc(Green->port, &Sc, &Info->bounds, &Deep, &Wrote), paramErr);
  const VRect Outside{0, 0, 3, 3};
  EXPECT_EQ(P->channelPortProcs->readPixelsProc(Green->port, &Sc, &Outside, &M, &Wrote), paramErr);
  EXPECT_EQ(P->channelPortProcs->readPixelsProc(reinterpret_cast<ChannelReadPort>(Memory), &Sc, &Info->bounds, &M,
                                                &Wrote),
            paramErr);
  EXPECT_NE(Info->targetTransparency, nullptr);  // layers without file alpha are opaque, not background
}

TEST(HostSessionTest, ScaledReadsTakeTheNearestSourcePixel) {
  TImage Image;
  Image.Allocate(4, 1, icGray, id8Bits, iaNone);
  for (int X = 0; X < 4; ++X) Image.Row(0)[X] = static_cast<uint8_t>(10 * (X + 1));
  THostDocument D = Open(Image, -1);
  THostSession S(D, THostOptions());
  PISelectionParams* P = S.Selection();
  // VRects are top, left, bottom, right: the four source columns map to two destination columns.
  const PSScaling Half{{0, 0, 1, 4}, {0, 0, 1, 2}};
  const VRect Rect{0, 0, 1, 2};
  uint8_t Out[2] = {};
  const PixelMemoryDesc M{Out, 16, 8, 0, 8};
  ASSERT_EQ(P->channelPortProcs->readPixelsProc(P->documentInfo->targetCompositeChannels->port, &Half, &Rect, &M,
                                                nullptr),
            noErr);
  // Destination column 0 takes source column 0 (10) and column 1 takes source column 2 (30).
  EXPECT_THAT(Out, ElementsAre(10, 30));
}

TEST(HostSessionTest, WriteBasePixelsSetsTheSelection) {
  THostDocument D = Open(RedAndGray(), -1);
  THostSession S(D, THostOptions());
  PISelectionParams* P = S.Selection();
  const uint8_t Mask[8] = {200, 7, 0, 0, 9, 9, 9, 9};
  // Rows are 8 bytes apart, but the document is 2 × 1, so only the first two mask bytes are read.
  const PixelMemoryDesc M{const_cast<uint8_t*>(Mask), 64, 8, 0, 8};
  ASSERT_EQ(P->channelPortProcs->writeBasePixelsProc(P->newSelection->port, &P->documentInfo->bounds, &M), noErr);
  EXPECT_TRUE(S.SelectionWritten());
  EXPECT_THAT(D.Selection, ElementsAre(200, 7));
  const VRect TooBig{0, 0, 2, 2};
  // A rectangle of two rows exceeds the one-row document and is refused.
  EXPECT_EQ(P->channelPortProcs->writeBasePixelsProc(P->newSelection->port, &TooBig, &M), paramErr);
}

TEST(HostSessionTest, AdvanceStateServesPlanesAndStoresTheOutput) {
  THostDocument D = Open(RedAndGray(), hmRGB, 16);
  THostSession S(D, THostOptions());
  FilterRecord* F = S.Filter();
  // Planes 0 to 2 are colour and plane 3 is transparency.
  EXPECT_EQ(F->inLayerPlanes, 3);
  EXPECT_EQ(F->inTransparencyMask, 1);
  EXPECT_EQ(F->imageSize.h, 2);
  // Green, blue and the transparency of both pixels, interleaved 16-bit words.
  F->inRect = Rect16{0, 0, 1, 2};
  F->inLoPlane = 1;
  F->inHiPlane = 3;
  ASSERT_EQ(F->advanceState(), noErr);
  ASSERT_NE(F->inData, nullptr);
  EXPECT_EQ(F->inRowBytes, 12);
  const uint16_t* In = static_cast<const uint16_t*>(F->inData);
  // Pixel 0 is red, so green and blue are 0 and alpha 32768; the gray pixel gives 16448 for all
  // three.
  EXPECT_THAT(std::vector<uint16_t>(In, In + 6), ElementsAre(0, 0, 32768, 16448, 16448, 16448));

  // The output of one request is stored on the next call, the last one by Finish.
  F->inRect = Rect16{};
  F->outRect = Rect16{0, 0, 1, 1};
  F->outLoPlane = F->outHiPlane = 3;
  ASSERT_EQ(F->advanceState(), noErr);
  static_cast<uint16_t*>(F->outData)[0] = 100;
  F->outRect = Rect16{0, 1, 1, 2};
  // This call first stores the 100 written into the previous output buffer, then serves the next
  // rectangle.
  ASSERT_EQ(F->advanceState(), noErr);
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(D.Target().Transparency.Sample(0, 0)), 100);
  static_cast<uint16_t*>(F->outData)[0] = 200;
  F->outRect = Rect16{};
  // Finish stores the pending output, the 200 of pixel (1, 0).
  S.Finish();
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(D.Target().Transparency.Sample(1, 0)), 200);
  // Only the transparency plane was written back.
  EXPECT_FALSE(S.ColorWritten());

  F->inRect = Rect16{0, 0, 1, 2};
  F->inLoPlane = 2;
  F->inHiPlane = 4;  // there is no plane 4
  EXPECT_EQ(F->advanceState(), paramErr);
  F->inLoPlane = 0;
  F->inHiPlane = 0;
  F->inRect = Rect16{0, 0, 1, 3};  // wider than the image
  EXPECT_EQ(F->advanceState(), paramErr);
}

TEST(HostSessionTest, SuiteBrokerHandsOutTheColourSuiteOnce) {
  THostDocument D = Open(RedAndGray(), -1);
  {
    THostSession S(D, THostOptions());
    SPBasicSuite* B = S.Selection()->sSPBasic;
    const void* Suite = nullptr;
    // The colour-space suite is served at version 1 only, and each acquire is counted until
    // released.
    ASSERT_EQ(B->AcquireSuite(kPSColorSpaceSuite, 1, &Suite), kSPNoError);
    ASSERT_NE(Suite, nullptr);
    EXPECT_EQ(S.SuitesHeld(), 1);
    // A failed acquire also clears the returned pointer.
    EXPECT_NE(B->AcquireSuite(kPSColorSpaceSuite, 2, &Suite), kSPNoError);
    EXPECT_EQ(Suite, nullptr);
    EXPECT_NE(B->AcquireSuite("Another Suite", 1, &Suite), kSPNoError);
    EXPECT_EQ(B->ReleaseSuite(kPSColorSpaceSuite, 1), kSPNoError);
    EXPECT_EQ(S.SuitesHeld(), 0);
    EXPECT_NE(B->ReleaseSuite(kPSColorSpaceSuite, 1), kSPNoError);  // not held any more
  }
  // Turning off the suite and the channel ports leaves the ports table and the filter's
  // documentInfo null.
  THostOptions NoSuite;
  NoSuite.ColorSuite = false;
  NoSuite.ChannelPorts = false;
  THostSession S(D, NoSuite);
  const void* Suite = nullptr;
  EXPECT_NE(S.Selection()->sSPBasic->AcquireSuite(kPSColorSpaceSuite, 1, &Suite), kSPNoError);
  EXPECT_EQ(S.Selection()->channelPortProcs, nullptr);
  EXPECT_EQ(S.Filter()->documentInfo, nullptr);
  // S is still alive, so a second session on the same document throws.
  EXPECT_THROW(THostSession(D, NoSuite), EHostDocumentError);  // one session at a time
}

// ---- Monitor conversion ------------------------------------------------------------------------

// The ICC bytes of P, which is closed.
std::vector<uint8_t> ProfileBytes(cmsHPROFILE P) {
  // The first call with a null buffer only reports the size; the second fills the vector.
  cmsUInt32Number Size = 0;
  cmsSaveProfileToMem(P, nullptr, &Size);
  std::vector<uint8_t> Icc(Size);
  cmsSaveProfileToMem(P, Icc.data(), &Size);
  cmsCloseProfile(P);
  return Icc;
}

TEST(MonitorConverterTest, DefaultProfilesOfEverySuiteSpace) {
  TMonitorConverter M(hmRGB, {});
  struct TCase {
    int16_t Space;
    std::vector<uint8_t> In;
    std::vector<int> Out;  // R, G, B
    int Tolerance;
  };
  const TCase Cases[] = {
      {plugIncolorServicesRGBSpace, {9, 10, 20, 30}, {10, 20, 30}, 0},
      {plugIncolorServicesGraySpace, {9, 0, 0, 77}, {77, 77, 77}, 0},
      {plugIncolorServicesCMYKSpace, {0, 255, 255, 0}, {255, 0, 0}, 0},
      {plugIncolorServicesCMYKSpace, {51, 0, 0, 128}, {102, 127, 127}, 0},
      {plugIncolorServicesLabSpace, {9, 255, 128, 128}, {255, 255, 255}, 1},
      {plugIncolorServicesLabSpace, {9, 0, 128, 128}, {0, 0, 0}, 1},
      {plugIncolorServicesLabSpace, {9, 137, 128, 128}, {128, 128, 128}, 2},  // L* 53.7: middle gray
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.In));
    uint8_t Buffer[4];
    std::memcpy(Buffer, C.In.data(), 4);
    // Source and destination are the same buffer; bytes 1 to 3 receive R, G, B and byte 0 must
    // keep its input.
    ASSERT_EQ(M.Convert(C.Space, Buffer, Buffer, 1), kSPNoError);  // in place
    EXPECT_EQ(Buffer[0], C.In[0]);
    // The naive CMYK case C 51, K 128 gives R = (255 − 51) × (255 − 128) / 255 ≈ 102 and G = B =
    // 127.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Buffer[i + 1], C.Out[i], C.Tolerance) << i;
  }
  uint8_t B[4] = {};
  // An unaccepted space number and a null source are both refused with paramErr.
  EXPECT_EQ(M.Convert(1, B, B, 1), paramErr);
  EXPECT_EQ(M.Convert(0, nullptr, B, 1), paramErr);
}

TEST(MonitorConverterTest, EmbeddedProfileOfTheDocumentsSpace) {
  // A gray document whose profile has a linear tone curve: linear 0.5 is sRGB 188.
  cmsToneCurve* Linear = cmsBuildGamma(nullptr, 1.0);
  const std::vector<uint8_t> Icc = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), Linear));
  cmsFreeToneCurve(Linear);

  TMonitorConverter Gray(hmGray, Icc);
  uint8_t Pixels[8] = {0, 0, 0, 128, 0, 0, 0, 255};
  // The gray value sits in the last byte of each 4-byte pixel, and the result fills bytes 1 to 3.
  ASSERT_EQ(Gray.Convert(plugIncolorServicesGraySpace, Pixels, Pixels, 2), kSPNoError);
  EXPECT_NEAR(Pixels[1], 188, 2);
  EXPECT_NEAR(Pixels[3], 188, 2);
  EXPECT_NEAR(Pixels[5], 255, 1);
  // The profile belongs to gray: RGB of the same document stays sRGB.
  uint8_t Rgb[4] = {0, 128, 128, 128};
  ASSERT_EQ(Gray.Convert(plugIncolorServicesRGBSpace, Rgb, Rgb, 1), kSPNoError);
  EXPECT_EQ(Rgb[1], 128);
}

// A CMYK output profile that ignores cyan, magenta and yellow: L* = 100 (1 - K), a* = b* = 0.
// The naive model turns full cyan into (0, 255, 255); this profile turns it into white.
std::vector<uint8_t> KOnlyCmykProfile() {
  cmsHPROFILE P = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(P, 2.1);  // stored as a lut16 table, which LittleCMS saves without more tags
  cmsSetDeviceClass(P, cmsSigOutputClass);
  cmsSetColorSpace(P, cmsSigCmykData);
  cmsSetPCS(P, cmsSigLabData);
  cmsWriteTag(P, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* Lut = cmsPipelineAlloc(nullptr, 4, 3);
  // A grid of two points per input, four inputs and three outputs, so L follows K linearly and C,
  // M, Y have no effect.
  cmsStage* Grid = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      Grid,
      [](const cmsUInt16Number In[], cmsUInt16Number Out[], void*) -> cmsInt32Number {
        Out[0] = static_cast<cmsUInt16Number>(0xFFFF - In[3]);
        Out[1] = Out[2] = 0x8000;  // a* = b* = 0 in the version 2 Lab encoding
        return 1;
      },
      nullptr, 0);
  cmsPipelineInsertStage(Lut, cmsAT_BEGIN, Grid);
  cmsWriteTag(P, cmsSigAToB0Tag, Lut);
  // The pipeline is freed after it is written to the tag.
  cmsPipelineFree(Lut);
  return ProfileBytes(P);
}

TEST(MonitorConverterTest, EmbeddedCmykProfileServesTheSuiteAndModeConversions) {
  // Full cyan, then full cyan with half black.
  TImage Image;
  Image.Allocate(2, 1, icCMYK, id8Bits, iaNone);
  const uint8_t Ink[8] = {255, 0, 0, 0, 255, 0, 0, 128};
  std::memcpy(Image.Row(0), Ink, sizeof(Ink));
  Image.IccProfile = KOnlyCmykProfile();

  // Through the session's colour-space suite, as the plug-in converts its staging pixels.
  THostDocument D = Open(Image, -1);
  // The document hands out the file's embedded profile unchanged.
  ASSERT_EQ(D.Icc(), Image.IccProfile);
  THostSession S(D, THostOptions());
  const void* Acquired = nullptr;
  ASSERT_EQ(S.Selection()->sSPBasic->AcquireSuite(kPSColorSpaceSuite, 1, &Acquired), kSPNoError);
  uint8_t Pixels[8];
  std::memcpy(Pixels, Ink, sizeof(Ink));
  // Pixel 0 is full cyan alone and pixel 1 adds half black; with this profile they become white
  // and a middle gray.
  ASSERT_EQ(static_cast<const PSColorSpaceSuite1*>(Acquired)->ConvertToMonitorRGB(plugIncolorServicesCMYKSpace,
                                                                                   Pixels, Pixels, 2),
            kSPNoError);
  S.Selection()->sSPBasic->ReleaseSuite(kPSColorSpaceSuite, 1);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(Pixels[i], 255, 2) << i;
  for (int i = 5; i < 8; ++i) EXPECT_NEAR(Pixels[i], 118, 3) << i;  // L* 49.8 is sRGB 118

  // Opening the file as an RGB document converts with the same profile.
  const THostDocument Rgb = Open(Image, hmRGB);
  // Full cyan becomes white here too, so opening in another mode uses the embedded profile.
  for (int C = 0; C < 3; ++C) EXPECT_NEAR(Rgb.Target().Color[C].Get8(0, 0), 255, 2) << C;

  // Without the profile the documented naive model applies.
  TMonitorConverter Naive(hmCMYK, {});
  std::memcpy(Pixels, Ink, 4);
  ASSERT_EQ(Naive.Convert(plugIncolorServicesCMYKSpace, Pixels, Pixels, 1), kSPNoError);
  EXPECT_THAT(std::vector<uint8_t>(Pixels + 1, Pixels + 4), ElementsAre(0, 255, 255));
}

TEST(ModeConverterTest, RoundTripsThroughOtherModes) {
  for (THostMode Mode : {hmGray, hmCMYK, hmLab}) {
    SCOPED_TRACE(ModeName(Mode));
    TModeConverter There(hmRGB, {}, Mode), Back(Mode, {}, hmRGB);
    const float Gray[3] = {0.25f, 0.25f, 0.25f};
    // Mid has four floats so that it can hold CMYK.
    float Mid[4], Out[3];
    There.Convert(Gray, Mid, 1);
    Back.Convert(Mid, Out, 1);
    for (float V : Out) EXPECT_NEAR(V, 0.25f, 0.01f);
  }
}

// ---- Property file -----------------------------------------------------------------------------

TEST(PluginPropertiesTest, ReadsTheEntriesAndRefusesBrokenFiles) {
  const testing::TTempDir Dir;
  const std::string File = Dir / "plugin.json";
  auto Write = [&](const std::string& Text) { testing::WriteFile(File, Text); };
  // A valid property file with two entries, a menu name on the first only, and one mode.
  Write(R"({"name": "X", "library": "libx.so", "entries": [
             {"kind": "selection", "symbol": "S", "menu": "X..."}, {"kind": "filter", "symbol": "F"}],
           "modes": ["RGB"]})");
  const TPluginProperties P = ReadPluginProperties(File);
  EXPECT_EQ(P.Library, "libx.so");
  ASSERT_EQ(P.Entries.size(), 2u);
  EXPECT_EQ(P.Entries[0].Kind, ekSelection);
  EXPECT_EQ(P.Entries[0].Menu, "X...");
  EXPECT_EQ(P.Entries[1].Symbol, "F");
  EXPECT_THAT(P.Modes, ElementsAre("RGB"));

  // Each pair is a file text and a substring of the message it must raise; a library path leaving
  // the bundle folder is refused.
  const std::pair<const char*, const char*> Broken[] = {
      {"{ nope", "malformed JSON"},
      {R"({"entries": []})", "\"library\" is missing"},
      {R"({"library": "../evil.so", "entries": []})", "must name a file beside"},
      {R"({"library": "l.so"})", "\"entries\" is missing"},
      {R"({"library": "l.so", "entries": [{"kind": "other", "symbol": "S"}]})", "unknown entry kind"},
      {R"({"library": "l.so", "entries": [{"kind": "filter"}]})", "\"symbol\" is missing"},
  };
  for (const auto& [Text, Reason] : Broken) {
    SCOPED_TRACE(Text);
    Write(Text);
    try {
      ReadPluginProperties(File);
      ADD_FAILURE() << "accepted";
    } catch (const EPluginBundleError& E) {
      EXPECT_THAT(E.Message(), HasSubstr(Reason));
    }
  }
  // A missing file is refused with the same error type.
  std::remove(File.c_str());
  EXPECT_THROW(ReadPluginProperties(File), EPluginBundleError);
}

}  // namespace
}  // namespace varnix
