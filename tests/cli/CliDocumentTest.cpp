// Reading documents and markers for the command-line tool, and the exact formats of its outputs.
#include "cli/CliDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/TestFiles.h"

namespace varnix {
namespace {

// Fixture that gives each test its own scratch folder. Path names a file inside that folder.
// ReadAll and WriteAll move whole files as byte strings, so binary formats can be compared
// exactly.
class CliDocumentFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return Scratch / Name; }
  static std::string ReadAll(const std::string& File) { return testing::ReadFile(File); }
  static void WriteAll(const std::string& File, const std::string& Data) { testing::WriteFile(File, Data); }
  // Kept as a member so the folder lasts for the whole test, and every file made through Path
  // lives inside it.
  testing::TTempDir Scratch;
};

// Builds a markers file by hand: the signature, a four-byte version field of 1, the marker count,
// then the records exactly as given. The count need not agree with the records, so a test can
// announce more markers than it supplies.
std::string MarkersFile(int32_t Count, const std::string& Records) {
  std::string S = "TQWSHMRK";
  S += std::string("\x01\x00\x00\x00", 4);
  // Writes the count one byte at a time, lowest byte first, so the bytes do not depend on the
  // host's byte order. For Count 2 the bytes are 02 00 00 00.
  for (int i = 0; i < 4; ++i) S += static_cast<char>((static_cast<uint32_t>(Count) >> (8 * i)) & 0xFF);
  return S + Records;
}

// An unassociated RGBA image must come out premultiplied. A 16-bit gray + alpha PNG loaded as a
// document must come out as 8-bit RGBA.
TEST_F(CliDocumentFiles, DocumentsArePremultipliedByIntegerDivision) {
  TImage Rgba;
  Rgba.Allocate(3, 1, icRGB, id8Bits, iaUnassociated);
  // Three pixels given as R, G, B, A: one half transparent, one fully transparent whose colour
  // must vanish, and one opaque that must pass through unchanged.
  const uint8_t Pixels[12] = {200, 100, 50, 128, 9, 8, 7, 0, 1, 2, 255, 255};
  std::memcpy(Rgba.Bits(), Pixels, 12);
  TColorBitmap Bitmap;
  PremultiplyInto(Rgba, Bitmap);
  ASSERT_EQ(Bitmap.Width(), 3);
  // Each channel is multiplied by alpha 128 and divided by 255: 200 gives 100, 100 gives 50 and 50
  // gives 25.
  EXPECT_EQ(Bitmap.GetPixel(0, 0), (TColorPixel{100, 50, 25, 128}));
  // Alpha 0 sends every channel to 0, whatever colour the pixel held.
  EXPECT_EQ(Bitmap.GetPixel(1, 0), (TColorPixel{0, 0, 0, 0}));
  EXPECT_EQ(Bitmap.GetPixel(2, 0), (TColorPixel{1, 2, 255, 255}));

  // A 16-bit gray + alpha file: gray 32896 → 128, alpha 65535 → 255, both R = G = B.
  TImage Deep;
  // One pixel with two 16-bit samples in its row, gray then alpha, as the Row16 indices below
  // show.
  Deep.Allocate(1, 1, icGray, id16Bits, iaUnassociated);
  // 32896 is 128 × 257, so bringing it down to 8 bits gives exactly 128 with no rounding question.
  // 65535 likewise gives 255.
  Deep.Row16(0)[0] = 32896;
  Deep.Row16(0)[1] = 65535;
  // Written as a real PNG, so LoadDocument goes through file reading and format conversion, not
  // just premultiplication.
  WritePngFile(Path("deep.png"), Deep);
  TCliDocument Document;
  LoadDocument(Path("deep.png"), Document);
  EXPECT_EQ(Document.Bitmap.GetPixel(0, 0), (TColorPixel{128, 128, 128, 255}));
  // Describe shows that the gray input was widened to RGB with alpha and narrowed to 8 bits.
  EXPECT_EQ(Document.Rgba.Describe(), "1 x 1 RGB + alpha 8-bit");
}

// Reads markers by the editor's rules and checks that each refused file gives an error starting
// with its path. It then writes markers back through a symbolic link and reads them again.
TEST_F(CliDocumentFiles, MarkersFollowTheEditorsRulesAndNameTheFile) {
  // Two nine-byte records. As the expectations below read them, each holds X and Y as 32-bit
  // little-endian numbers, then a type byte. The second record holds -1 and 70000, so negative
  // values and values past 16 bits are both covered.
  const std::string Two = MarkersFile(2, std::string("\x03\0\0\0\x04\0\0\0\0", 9) + std::string("\xFF\xFF\xFF\xFF\x70\x11\x01\x00\x01", 9));
  WriteAll(Path("two.vnx"), Two);
  const std::vector<TCliMarker> Markers = LoadMarkers(Path("two.vnx"));
  ASSERT_EQ(Markers.size(), 2u);
  // Type byte 0 reads as label 255 (object) and type 1 as label 0 (background), as the two records
  // show.
  EXPECT_EQ(Markers[0].Position, Point(3, 4));
  EXPECT_EQ(Markers[0].Label, 255);
  EXPECT_EQ(Markers[1].Position, Point(-1, 70000));
  EXPECT_EQ(Markers[1].Label, 0);

  // The first record again, but with type byte 2, which is neither kind.
  WriteAll(Path("type2.vnx"), MarkersFile(1, std::string("\x03\0\0\0\x04\0\0\0\x02", 9)));
  // Thirty bytes: the 16-byte header, one whole nine-byte record and five bytes of the second. The
  // header still announces two markers.
  WriteAll(Path("short.vnx"), Two.substr(0, 30));
  // A well-formed header announcing zero markers. LoadMarkers refuses it, although the format
  // itself allows an empty set (see none.vnx below).
  WriteAll(Path("empty.vnx"), MarkersFile(0, ""));
  // A folder under a markers-file name, so that opening a directory gets its own message.
  mkdir(Path("folder.vnx").c_str(), 0755);
  // Version field 2 with a zero count. The expected message is the format error, not the
  // empty-file one, so the version is judged before the empty count.
  WriteAll(Path("version.vnx"), "TQWSHMRK" + std::string("\x02\0\0\0\0\0\0\0", 8));
  // missing.vnx is never created, so its error comes from opening the file.
  const std::pair<const char*, const char*> Cases[] = {
      {"type2.vnx", "Invalid file format"},
      {"version.vnx", "Invalid file format"},
      {"short.vnx", "Stream read error: the markers file announces 2 markers but holds only 1"},
      {"empty.vnx", "the markers file holds no markers"},
      {"missing.vnx", "cannot open file (No such file or directory)"},
      {"folder.vnx", "is a directory"},
  };
  for (const auto& [Name, Reason] : Cases) {
    SCOPED_TRACE(Name);
    // A case that loads without throwing counts as a failure in its own right.
    try {
      LoadMarkers(Path(Name));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      // The message is the exact path, a colon and the reason, so callers print it without adding
      // the file name.
      EXPECT_EQ(E.Message(), Path(Name) + ": " + Reason);
    }
  }

  // Written back through the editor's format, and through a link to the file.
  const std::vector<TMarkerSpec> Specs = {{Point(3, 4), 0}, {Point(-1, 70000), 1}};
  // A relative link target resolves against the link's own folder, so link.vnx leads to two.vnx in
  // the scratch folder.
  ASSERT_EQ(symlink("two.vnx", Path("link.vnx").c_str()), 0);
  // The bytes land in the link's target, two.vnx, which is compared next.
  WriteMarkersFile(Path("link.vnx"), Specs);
  // The specs use types 0 and 1. The bytes written must equal the hand-built file exactly: header,
  // count and record order.
  EXPECT_TRUE(ReadAll(Path("two.vnx")) == Two) << "the file the editor would write";
  const std::vector<TMarkerSpec> Back = ReadMarkersFile(Path("link.vnx"));
  ASSERT_EQ(Back.size(), 2u);
  EXPECT_EQ(Back[1].Position, Point(-1, 70000));
  // ReadMarkersFile gives the stored type, 1 here, where LoadMarkers gives label 0.
  EXPECT_EQ(Back[1].Type, 1);
  // Writing an empty list must succeed, even though LoadMarkers refuses a file with no markers.
  WriteMarkersFile(Path("none.vnx"), {});
  EXPECT_TRUE(ReadMarkersFile(Path("none.vnx")).empty()) << "an empty set is a valid file, only no selection";
}

// Warnings come in marker order, one for each marker outside the image. Then, when all markers are
// of one kind, a last warning says what that leads to. An empty list gives no warning at all.
TEST(CliMarkerWarnings, OutsideMarkersAndMarkersOfOneKind) {
  struct TCase {
    const char* Name;
    std::vector<TCliMarker> Markers;
    std::vector<std::string> Warnings;
  };
  const std::string AllObject =
      "all markers are object markers, so the whole image is selected; add background markers around the object";
  const std::string AllBackground =
      "all markers are background markers, so nothing is selected; add object markers on the object";
  // The image is 9 x 6, so X runs from 0 to 8 and Y from 0 to 5. (9, 5) and (3, 6) lie one past
  // the edge, while (8, 5) is the last pixel and draws no warning. Marker numbers in the messages
  // count from 0.
  const TCase Cases[] = {
      {"both kinds, two outside",
       {{Point(3, 4), 255}, {Point(-1, 2), 0}, {Point(9, 5), 0}, {Point(8, 5), 0}},
       {"marker 1 at (-1, 2) lies outside the 9 x 6 image; it acts on the nearest border pixel",
        "marker 2 at (9, 5) lies outside the 9 x 6 image; it acts on the nearest border pixel"}},
      {"objects only", {{Point(3, 4), 255}, {Point(5, 5), 255}}, {AllObject}},
      {"one background marker, outside", {{Point(3, 6), 0}},
       {"marker 0 at (3, 6) lies outside the 9 x 6 image; it acts on the nearest border pixel", AllBackground}},
      {"none", {}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Warnings;
    // The callback collects the messages, so both their text and their order are compared.
    WarnAboutMarkers(C.Markers, 9, 6, [&](const std::string& W) { Warnings.push_back(W); });
    EXPECT_EQ(Warnings, C.Warnings);
  }
}

// A 40 x 30 gray picture with a transparent last column, a selected rectangle and three markers.
TEST(CliPictures, OverlayDrawsTheOutlineAndTheMarkersWhereTheyAct) {
  TImage Rgba;
  Rgba.Allocate(40, 30, icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < 30; ++Y)
    for (int32_t X = 0; X < 40; ++X) {
      uint8_t* P = Rgba.Row(Y) + 4 * X;
      P[0] = P[1] = P[2] = 100;
      // Column 39 gets alpha 0, so the overlay shows a checkerboard there instead of the gray.
      P[3] = X == 39 ? 0 : 255;
    }
  // The selection is the rectangle X 10 to 29, Y 10 to 19: 255 inside and 0 everywhere else.
  TGrayscaleBitmap Mask;
  Mask.Resize(40, 30);
  for (int32_t Y = 0; Y < 30; ++Y)
    for (int32_t X = 0; X < 40; ++X) Mask.SetPixel(X, Y, X >= 10 && X < 30 && Y >= 10 && Y < 20 ? 255 : 0);
  // An object marker in the middle of the selection, a background marker near the top-left corner,
  // and one far outside the image that must be drawn clamped to (0, 29).
  const TImage Out = DrawOverlay(Rgba, Mask, {{Point(20, 15), 255}, {Point(2, 2), 0}, {Point(-5, 100), 0}});
  ASSERT_EQ(Out.Describe(), "40 x 30 RGB 8-bit");
  // The overlay has three channels and no alpha, as Describe confirms, so pixels are 3 bytes
  // apart.
  auto At = [&](int32_t X, int32_t Y) {
    const uint8_t* P = Out.Row(Y) + 3 * X;
    return std::vector<int>{P[0], P[1], P[2]};
  };
  const std::vector<int> Gray = {100, 100, 100}, White = {255, 255, 255}, Black = {0, 0, 0}, Green = {40, 200, 40},
                         Red = {220, 40, 40}, Light = {204, 204, 204};
  struct TPixel {
    int32_t X, Y;
    std::vector<int> Colour;
    const char* What;
  };
  // The object marker at (20, 15) is a disc: 2 pixels off is the white ring, 3 is the black rim,
  // and the diagonal offset (3, 3) is outside. The background marker at (2, 2) is a square, so the
  // same offset (3, 3), at (5, 5), still lands on its rim.
  const TPixel Pixels[] = {
      {35, 5, Gray, "outside the selection"},
      {15, 15, Gray, "inside, away from the edge"},
      {10, 10, White, "outline, a white dash ((10 + 10) div 4 is odd)"},
      {14, 10, Black, "outline, a black dash ((14 + 10) div 4 is even)"},
      {10, 9, Gray, "the outline lies on the selected side"},
      {20, 15, Green, "object marker: green centre"},
      {22, 15, White, "object marker: white ring"},
      {23, 15, Black, "object marker: black rim"},
      {21, 17, White, "a disc: (1, 2) from the centre, at a distance of 2, is on the white ring"},
      {23, 18, Gray, "a disc: its corner (3, 3) is outside"},
      {2, 2, Red, "background marker: red centre"},
      {5, 5, Black, "a square: its corner is on the rim"},
      {0, 29, Red, "a marker outside the image is drawn at the border pixel it acts on"},
      {39, 0, White, "transparent: the checkerboard's white square"},
      {39, 8, Light, "transparent: the checkerboard's gray square"},
  };
  // The entry's What text is printed on failure, so a wrong pixel names the rule it breaks.
  for (const TPixel& P : Pixels) EXPECT_EQ(At(P.X, P.Y), P.Colour) << P.What;
}

// The last argument of BeforeAfter is 0 for full size and 1 for half size. Between the two panels
// is a 4-pixel white gap.
TEST(CliPictures, BeforeAfterPutsPhotoAndCutoutSideBySide) {
  TImage Photo, Cutout;
  Photo.Allocate(4, 2, icRGB, id8Bits, iaUnassociated);
  Cutout.Allocate(4, 2, icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < 2; ++Y)
    for (int32_t X = 0; X < 4; ++X) {
      uint8_t* P = Photo.Row(Y) + 4 * X;
      // The photo is opaque red 200 in every pixel. Its green and blue read back as 0 below.
      P[0] = 200, P[3] = 255;
      uint8_t* C = Cutout.Row(Y) + 4 * X;
      // The cut-out is blue 200, opaque in columns 0 and 1 and transparent in columns 2 and 3.
      C[2] = 200, C[3] = X < 2 ? 255 : 0;
    }
  auto At = [](const TImage& I, int32_t X, int32_t Y) {
    const uint8_t* P = I.Row(Y) + 3 * X;
    return std::vector<int>{P[0], P[1], P[2]};
  };
  const TImage Full = BeforeAfter(Photo, Cutout, 0);
  // The photo takes X 0 to 3, the gap X 4 to 7 and the cut-out X 8 to 11. The result has no alpha.
  ASSERT_EQ(Full.Describe(), "12 x 2 RGB 8-bit") << "two panels of 4 and a gap of 4";
  EXPECT_EQ(At(Full, 0, 1), (std::vector<int>{200, 0, 0}));
  EXPECT_EQ(At(Full, 5, 0), (std::vector<int>{255, 255, 255})) << "the gap";
  EXPECT_EQ(At(Full, 8, 1), (std::vector<int>{0, 0, 200}));
  // Column 11 is cut-out column 3, which is transparent, so the checkerboard's white shows
  // through.
  EXPECT_EQ(At(Full, 11, 0), (std::vector<int>{255, 255, 255})) << "transparent over the checkerboard";

  // At half size each 4 x 2 image becomes 2 x 1, but the gap stays 4 pixels wide: 2 + 4 + 2 = 8.
  const TImage Half = BeforeAfter(Photo, Cutout, 1);
  ASSERT_EQ(Half.Describe(), "8 x 1 RGB 8-bit");
  // Column 6 is the first cut-out pixel. It averages cut-out columns 0 and 1 over both rows, all
  // opaque blue, so blue stays 200.
  EXPECT_EQ(At(Half, 6, 0), (std::vector<int>{0, 0, 200})) << "2 x 2 opaque blue averaged";
  // Column 7 averages the transparent columns 2 and 3, so it shows the checkerboard's white.
  EXPECT_EQ(At(Half, 7, 0), (std::vector<int>{255, 255, 255}));

  TImage Small;
  Small.Allocate(3, 2, icRGB, id8Bits, iaUnassociated);
  try {
    // The photo and the cut-out must have the same size. The message names both sizes, cut-out
    // first.
    BeforeAfter(Photo, Small, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "the cut-out is 3 x 2, but the image is 4 x 2");
  }
}

TEST_F(CliDocumentFiles, MaskCutoutAndGradientFiles) {
  TGrayscaleBitmap Mask;
  Mask.Resize(5, 2);  // rows are padded to 8 bytes: the files must not show the padding
  for (int32_t Y = 0; Y < 2; ++Y)
    for (int32_t X = 0; X < 5; ++X) Mask.SetPixel(X, Y, static_cast<uint8_t>(X * 60 + Y));
  WriteMask(Path("mask.png"), Mask);
  TImage Read = ReadImageFile(Path("mask.png"));
  ASSERT_EQ(Read.Describe(), "5 x 2 gray 8-bit");
  // Row 1, X 4 is 4 × 60 + 1 = 241, which shows the second row was read back from the right place.
  EXPECT_EQ(Read.Row(1)[4], 241);
  // The extension's case does not matter: .PGM still picks the PGM writer.
  WriteMask(Path("mask.PGM"), Mask);
  // The 11-byte header "P5\n5 2\n255\n", then the ten pixel bytes of both rows back to back: 21
  // bytes in all.
  EXPECT_EQ(ReadAll(Path("mask.PGM")), std::string("P5\n5 2\n255\n\0<x\xB4\xF0\x01=y\xB5\xF1", 21));

  TImage Rgba;
  Rgba.Allocate(5, 2, icRGB, id8Bits, iaUnassociated);
  // Each colour byte equals its own index. Alpha is 255 in the first row's 20 bytes (5 pixels × 4)
  // and 100 in the second row.
  for (size_t i = 0; i < Rgba.ByteSize(); ++i) Rgba.Bits()[i] = (i % 4 == 3) ? (i < 20 ? 255 : 100) : static_cast<uint8_t>(i);
  WriteCutout(Path("cut.png"), Rgba, Mask);
  TImage Cut = ReadImageFile(Path("cut.png"));
  ASSERT_EQ(Cut.Describe(), "5 x 2 RGB + alpha 8-bit");
  // Row 0, pixel 3 has alpha 255 and mask 180, so the alpha written equals the mask.
  EXPECT_EQ(Cut.Row(0)[3 * 4 + 3], 180) << "opaque pixel: alpha = mask";
  // Byte 13 is pixel 3's green, and its source value is its own index, 13.
  EXPECT_EQ(Cut.Row(0)[3 * 4 + 1], 13) << "colour kept";
  // The product is scaled back to 0–255 by integer division: 100 × 241 / 255 gives 94.
  EXPECT_EQ(Cut.Row(1)[4 * 4 + 3], 100 * 241 / 255) << "alpha 100 times mask 241";

  TWordGrayscaleBitmap Gradient;
  Gradient.Resize(3, 1);
  Gradient.SetPixel(0, 0, 0);
  Gradient.SetPixel(1, 0, 65535);
  // 258 has different high and low bytes (1 and 2), so a wrong byte order in the file would read
  // back as 513.
  Gradient.SetPixel(2, 0, 258);
  // Written as 16-bit gray, so 65535 and 258 come back unchanged rather than reduced to 8 bits.
  WriteWordBitmap(Path("g.png"), Gradient);
  TImage G = ReadImageFile(Path("g.png"));
  ASSERT_EQ(G.Describe(), "3 x 1 gray 16-bit");
  EXPECT_EQ(G.Row16(0)[1], 65535);
  EXPECT_EQ(G.Row16(0)[2], 258);
}

TEST_F(CliDocumentFiles, RegionGraphBoundaryAndEdgeDumpsHaveTheirExactFormats) {
  TIntegerGrayscaleBitmap Regions;
  Regions.Resize(2, 2);
  Regions.SetPixel(0, 0, 2);
  Regions.SetPixel(1, 0, 258);
  Regions.SetPixel(0, 1, -1);
  Regions.SetPixel(1, 1, 0);
  // The layout is width and height as 32-bit numbers, then one 32-bit number per pixel in raster
  // order. The bytes here are little-endian.
  WriteRegions(Path("r.bin"), Regions);
  // 258 appears as 02 01 00 00 and -1 as four FF bytes, so labels above 255 and negative labels
  // are kept whole.
  EXPECT_EQ(ReadAll(Path("r.bin")), std::string("\x02\0\0\0\x02\0\0\0"
                                                "\x02\0\0\0\x02\x01\0\0\xFF\xFF\xFF\xFF\0\0\0\0",
                                                24));

  // Four regions. Region 3 is never connected, but its line must still appear, empty.
  TRegionList Graph;
  for (int i = 0; i < 4; ++i) Graph.AddRegion();
  Graph.Connect(0, 1, 7);
  Graph.Connect(1, 2, 9);
  Graph.Connect(2, 1, 5);  // already connected: ignored
  // Each adjacency is stored both ways, so two accepted Connect calls give four connections. The
  // dump lists region 1's neighbours as 2@9 then 0@7, and that order is part of the format.
  EXPECT_EQ(GraphText(Graph), "regions 4 connections 4\n0: 1@7\n1: 2@9 0@7\n2: 1@9\n3:\n");
  WriteGraph(Path("graph.txt"), Graph);
  EXPECT_EQ(ReadAll(Path("graph.txt")), GraphText(Graph));

  TPointList Points;
  Points.Add(Point(2, 0));
  // The sides given with a point do not appear in the boundary dump, only the coordinates. The
  // large X must be printed whole.
  Points.Add(Point(268435455, 7), {psRight});
  EXPECT_EQ(BoundaryText(Points), "2 0\n268435455 7\n");

  TPointList Edges;
  Edges.Add(Point(1, 1), {});
  Edges.Add(Point(2, 1), {psBottom, psLeft});
  Edges.Add(Point(3, 1), {psTop, psBottom, psRight, psLeft});
  Edges.Add(Point(0, 4), {psTop});
  // Sides are always printed in the order L, R, T, B, whatever order they were given in. A point
  // with no sides gets a dash.
  EXPECT_EQ(EdgesText(Edges), "1 1 -\n2 1 LB\n3 1 LRTB\n0 4 T\n");
  WriteEdges(Path("edges.txt"), Edges);
  WriteBoundary(Path("b.txt"), TPointList());
  EXPECT_EQ(ReadAll(Path("edges.txt")), EdgesText(Edges));
  EXPECT_EQ(ReadAll(Path("b.txt")), "") << "an empty list gives an empty file";
}

}  // namespace
}  // namespace varnix
