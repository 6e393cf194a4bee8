// varnix-cli run as a program: the real binary on generated images and on the bundled sample,
// its outputs read back and checked against each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "imageio/ImageConversion.h"
#include "imageio/ImageFiles.h"
#include "support/Samples.h"
#include "support/TestFiles.h"
#include "ui/Markers.h"

#ifndef VARNIX_CLI_PATH
#error VARNIX_CLI_PATH must name the varnix-cli binary
#endif

namespace varnix {
namespace {

using TRun = testing::TProgramRun;

// The whole file as a byte string, for exact comparisons of dumps and binary outputs.
std::string ReadAll(const std::string& File) { return testing::ReadFile(File); }

// Splits text at newlines with getline, so a final newline adds no empty last element: "a\nb\n"
// gives two lines. The tests that count output lines rely on this.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

// Runs the real binary, whose path is fixed at build time, inside a scratch folder of each test's
// own.
class CliEndToEnd : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

  // Runs varnix-cli in the scratch folder with the arguments and the standard input given.
  TRun Run(const std::vector<std::string>& Args, const std::string& Input = "") const {
    // Dir is the working folder of the run, which is why the arguments name files like "disc.png"
    // without a folder.
    return testing::RunProgram(VARNIX_CLI_PATH, Args, Input, {}, Dir);
  }

  // Markers are saved through the editor's own marker list, so the program reads files in the
  // format the editor writes.
  void WriteMarkers(const std::string& Name, const std::vector<std::pair<TPoint, TSelectionMarkerType>>& Markers) const {
    TSelectionMarkerList List;
    for (const auto& [P, Type] : Markers) List.Add(P, Type);
    List.SaveToFile(Path(Name));
  }

  // A 48 x 40 picture: a bright disc of radius 10 around (24, 20) on a dark ground.
  void WriteDisc(const std::string& Name) const {
    TImage Image;
    Image.Allocate(48, 40, icRGB, id8Bits, iaNone);
    for (int32_t Y = 0; Y < 40; ++Y)
      for (int32_t X = 0; X < 48; ++X) {
        // A squared distance of at most 100 is the disc of radius 10: warm and bright inside, dark
        // blue outside.
        const bool Inside = (X - 24) * (X - 24) + (Y - 20) * (Y - 20) <= 100;
        uint8_t* P = Image.Row(Y) + 3 * X;
        P[0] = Inside ? 230 : 30;
        P[1] = Inside ? 200 : 40;
        P[2] = Inside ? 60 : 90;
      }
    WritePngFile(Path(Name), Image);
  }

  testing::TTempDir Scratch;
  // Declared after Scratch because members are built in declaration order. Moved above Scratch,
  // Dir would read an object not yet built.
  const std::string Dir = Scratch.Path();
};

// One object marker on the disc's centre and three background markers near corners of the 48 x 40
// picture.
const std::vector<std::pair<TPoint, TSelectionMarkerType>> DiscMarkers = {
    {{24, 20}, mtObject}, {{2, 2}, mtBackground}, {{45, 37}, mtBackground}, {{45, 2}, mtBackground}};

// Mask outputs must be one-channel 8-bit gray without alpha. EXPECT rather than ASSERT lets the
// caller still look at the pixels when the format is wrong.
TImage ReadMask(const std::string& File) {
  TImage Mask = ReadImageFile(File);
  EXPECT_EQ(Mask.ColorSpace(), icGray);
  EXPECT_EQ(Mask.Depth(), id8Bits);
  EXPECT_FALSE(Mask.HasAlpha());
  return Mask;
}

// The raw pixel bytes as a string, so two images compare byte for byte in one check.
std::string Pixels(const TImage& Image) { return std::string(reinterpret_cast<const char*>(Image.Bits()), Image.ByteSize()); }

TEST_F(CliEndToEnd, SegmentSelectsTheDiscWithEveryMethod) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  for (const char* Method : {"none", "sharp", "medium", "soft", "very-soft"}) {
    SCOPED_TRACE(Method);
    const TRun R = Run({"segment", "disc.png", "--markers", "disc.vnx", "--aa", Method, "--out", "mask.png",
                        "--edgemask", "edge.png", "--hard", "hard.png"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    // A clean run writes nothing at all to standard error.
    EXPECT_EQ(R.Err, "");
    EXPECT_NE(R.Out.find("wrote mask.png\n"), std::string::npos) << R.Out;
    const TImage Mask = ReadMask(Path("mask.png"));
    ASSERT_EQ(Mask.Width(), 48);
    ASSERT_EQ(Mask.Height(), 40);
    int Intermediate = 0;
    for (int32_t Y = 0; Y < 40; ++Y)
      for (int32_t X = 0; X < 48; ++X) {
        const int D2 = (X - 24) * (X - 24) + (Y - 20) * (Y - 20);
        const uint8_t V = Mask.Row(Y)[X];
        // Up to radius 8 must be fully selected and from radius 12 fully unselected. Only the band
        // around the true edge at radius 10 may vary between methods.
        if (D2 <= 64) { ASSERT_EQ(V, 255) << X << "," << Y; }
        if (D2 >= 144) { ASSERT_EQ(V, 0) << X << "," << Y; }
        // Counts pixels anywhere in the mask that are neither 0 nor 255.
        Intermediate += V != 0 && V != 255;
      }
    const TImage Hard = ReadMask(Path("hard.png"));
    // The hard mask holds only 0 and 255, whatever anti-aliasing method is chosen.
    for (size_t i = 0; i < Hard.ByteSize(); ++i) ASSERT_TRUE(Hard.Bits()[i] == 0 || Hard.Bits()[i] == 255);
    const TImage Edge = ReadMask(Path("edge.png"));
    if (std::string(Method) == "none") { EXPECT_EQ(Intermediate, 0) << "none gives a hard mask"; }
    if (std::string(Method) == "none" || std::string(Method) == "sharp") {
      // With none or sharp the final mask equals the edge mask byte for byte.
      EXPECT_TRUE(Pixels(Mask) == Pixels(Edge)) << "without softening the mask is the edge mask";
    }
    // very-soft must leave at least one in-between value.
    if (std::string(Method) == "very-soft") { EXPECT_GT(Intermediate, 0) << "the edge is soft"; }
  }
}

TEST_F(CliEndToEnd, SampleWithEveryDumpIsConsistent) {
  const std::string Sample = testing::SamplePath("coffee.png");
  const std::string Markers = testing::SamplePath("coffee.vnx");
  // Every dump in one run, each into its own file, so the files can be checked against each other.
  const TRun R = Run({"segment", Sample, "--markers", Markers, "--out", "mask.png", "--cutout", "cut.png", "--gradient",
                      "g.png", "--xgradient", "gx.png", "--ygradient", "gy.png", "--regions", "r.bin", "--graph",
                      "graph.txt", "--hard", "hard.png", "--boundary", "b.txt", "--edgemask", "e.png", "--edges",
                      "edges.txt"});
  ASSERT_EQ(R.Exit, 0) << R.Err;
  // The number of report lines on standard output is fixed, so a lost or extra line fails here.
  EXPECT_EQ(Lines(R.Out).size(), 12u) << R.Out;

  TSelectionMarkerList List;
  List.LoadFromFile(Markers);
  // The photo brought to 8-bit RGBA, the form the cut-out's colours are compared with.
  const TImage Photo = ConvertToRGBA8(ReadImageFile(Sample));
  // The size of the bundled sample photo.
  const int32_t W = 600, H = 400;

  // The mask: object markers selected, background markers not; soft values along the edge only.
  const TImage Mask = ReadMask(Path("mask.png"));
  ASSERT_EQ(Mask.Width(), W);
  ASSERT_EQ(Mask.Height(), H);
  // Each marker's own pixel must carry its label, even in the soft mask.
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    const TPoint P = List.GetMarker(i)->Position();
    const uint8_t V = Mask.Row(P.Y)[P.X];
    if (List.GetMarker(i)->MarkerType() == mtObject) {
      EXPECT_EQ(V, 255) << "object marker " << i;
    } else {
      EXPECT_EQ(V, 0) << "background marker " << i;
    }
  }
  std::map<int, int> Histogram;
  for (size_t i = 0; i < Mask.ByteSize(); ++i) Histogram[Mask.Bits()[i]]++;
  EXPECT_GT(Histogram[255], W * H / 4) << "the cup and saucer cover a good part of the photo";
  EXPECT_GT(Histogram[0], W * H / 4);
  // More than 100 of the 256 possible values occur in the mask.
  EXPECT_GT(static_cast<int>(Histogram.size()), 100) << "soft anti-aliasing gives many edge values";

  // The cut-out: the photo's colour, alpha equal to the mask (the photo is opaque).
  const TImage Cut = ReadImageFile(Path("cut.png"));
  ASSERT_EQ(Cut.Describe(), "600 x 400 RGB + alpha 8-bit");
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const uint8_t* C = Cut.Row(Y) + 4 * X;
      // The photo is opaque, so its alpha times the mask is the mask itself.
      ASSERT_EQ(C[3], Mask.Row(Y)[X]) << X << "," << Y;
      // The cut-out's colour bytes equal the photo's exactly: colour is not scaled by the new
      // alpha.
      ASSERT_EQ(std::memcmp(C, Photo.Row(Y) + 4 * X, 3), 0) << X << "," << Y;
    }

  // Gradients: 16-bit, the magnitude normalised to 65535.
  for (const char* Name : {"g.png", "gx.png", "gy.png"}) {
    SCOPED_TRACE(Name);
    const TImage G = ReadImageFile(Path(Name));
    ASSERT_EQ(G.Describe(), "600 x 400 gray 16-bit");
    uint16_t Max = 0;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) Max = std::max(Max, G.Row16(Y)[X]);
    // Each gradient is scaled so that its largest value is exactly 65535.
    EXPECT_EQ(Max, 65535);
  }

  // The region graph: N regions, M directed connections, every adjacency stored both ways with
  // the same level.
  const std::vector<std::string> Graph = Lines(ReadAll(Path("graph.txt")));
  int N = 0, M = 0;
  // The header line gives N regions and M connections, and the file then has exactly one line per
  // region.
  ASSERT_EQ(std::sscanf(Graph.at(0).c_str(), "regions %d connections %d", &N, &M), 2) << Graph.at(0);
  ASSERT_EQ(static_cast<int>(Graph.size()), N + 1);
  std::map<std::pair<int, int>, int> Levels;
  int Counted = 0;
  for (int R0 = 0; R0 < N; ++R0) {
    std::istringstream In(Graph[R0 + 1]);
    std::string Head;
    In >> Head;
    ASSERT_EQ(Head, std::to_string(R0) + ":");
    // Counted goes up once for each item read, so it ends as the total number of connections
    // listed.
    for (std::string Item; In >> Item; ++Counted) {
      int To = 0, Level = 0;
      ASSERT_EQ(std::sscanf(Item.c_str(), "%d@%d", &To, &Level), 2) << Item;
      // No region connects to itself, and every target is a valid region number.
      ASSERT_TRUE(To >= 0 && To < N && To != R0) << Item;
      Levels[{R0, To}] = Level;
    }
  }
  EXPECT_EQ(Counted, M);
  // at throws when a reverse connection is missing, and gtest reports that as a failure. Otherwise
  // both directions must carry the same level.
  for (const auto& [Pair, Level] : Levels) ASSERT_EQ(Levels.at({Pair.second, Pair.first}), Level);

  // The region numbers: the header, then one number per pixel, all of them regions of the graph.
  const std::string Regions = ReadAll(Path("r.bin"));
  // An 8-byte header plus 4 bytes per pixel.
  ASSERT_EQ(Regions.size(), 8 + 4u * W * H);
  int32_t Header[2];
  std::memcpy(Header, Regions.data(), 8);
  EXPECT_EQ(Header[0], W);
  EXPECT_EQ(Header[1], H);
  std::set<int32_t> Used;
  for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
    int32_t V;
    std::memcpy(&V, Regions.data() + 8 + 4 * i, 4);
    // Every pixel holds one of the graph's N region numbers, never a negative or unassigned value.
    ASSERT_TRUE(V >= 0 && V < N) << V;
    Used.insert(V);
  }
  EXPECT_EQ(static_cast<int>(Used.size()), N) << "every region has pixels";

  // The boundary: exactly the background pixels of the hard mask with an object 4-neighbour, in
  // raster order.
  const TImage Hard = ReadMask(Path("hard.png"));
  std::string ExpectedBoundary;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      auto At = [&](int32_t XX, int32_t YY) { return Hard.Row(YY)[XX]; };
      ASSERT_TRUE(At(X, Y) == 0 || At(X, Y) == 255);
      // A background pixel with at least one of its four neighbours selected. Neighbours off the
      // image do not count.
      const bool Edge = At(X, Y) == 0 && ((Y > 0 && At(X, Y - 1) == 255) || (X > 0 && At(X - 1, Y) == 255) ||
                                          (X < W - 1 && At(X + 1, Y) == 255) || (Y < H - 1 && At(X, Y + 1) == 255));
      // Y outer and X inner, the raster order the dump must follow.
      if (Edge) ExpectedBoundary += std::to_string(X) + " " + std::to_string(Y) + "\n";
    }
  EXPECT_EQ(ReadAll(Path("b.txt")), ExpectedBoundary);
  EXPECT_FALSE(ExpectedBoundary.empty());

  // The edge mask is the hard mask except at boundary points.
  const TImage EdgeMask = ReadMask(Path("e.png"));
  // The boundary points as a set, for lookup in the comparison below.
  std::set<std::pair<int, int>> Boundary;
  for (const std::string& Line : Lines(ExpectedBoundary)) {
    int X, Y;
    std::sscanf(Line.c_str(), "%d %d", &X, &Y);
    Boundary.insert({X, Y});
  }
  // Outside the boundary points the edge mask equals the hard mask. Boundary pixels may differ.
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X)
      if (!Boundary.count({X, Y})) { ASSERT_EQ(EdgeMask.Row(Y)[X], Hard.Row(Y)[X]) << X << "," << Y; }

  // The outline, rebuilt from the boundary and edge mask dumps: for each boundary point, its inside
  // 8-neighbours (edge mask >= 128) that touch the outside, with the sides where the outside lies;
  // then the inside pixels along the image border. Entries and order must match exactly.
  auto Inside = [&](int32_t X, int32_t Y) { return EdgeMask.Row(Y)[X] >= 128; };
  // The order matters because the dump is compared byte for byte. An inner pixel gets its eight
  // neighbours row by row from the top left. A pixel on the image border gets the upper ones
  // (centre, left, right), then left and right, then the lower ones (centre, left, right),
  // skipping any off the image. For (0, 0) that is (1, 0), (0, 1), (1, 1).
  auto Neighbours = [&](int32_t X, int32_t Y) {
    std::vector<std::pair<int32_t, int32_t>> N;
    if (X > 0 && X < W - 1 && Y > 0 && Y < H - 1) {
      for (int32_t DY = -1; DY <= 1; ++DY)
        for (int32_t DX = -1; DX <= 1; ++DX)
          if (DX || DY) N.push_back({X + DX, Y + DY});
      return N;
    }
    if (Y > 0) {
      N.push_back({X, Y - 1});
      if (X > 0) N.push_back({X - 1, Y - 1});
      if (X < W - 1) N.push_back({X + 1, Y - 1});
    }
    if (X > 0) N.push_back({X - 1, Y});
    if (X < W - 1) N.push_back({X + 1, Y});
    if (Y < H - 1) {
      N.push_back({X, Y + 1});
      if (X > 0) N.push_back({X - 1, Y + 1});
      if (X < W - 1) N.push_back({X + 1, Y + 1});
    }
    return N;
  };
  // An empty sides string prints as "-".
  auto Entry = [](int32_t X, int32_t Y, const std::string& Sides) {
    return std::to_string(X) + " " + std::to_string(Y) + " " + (Sides.empty() ? "-" : Sides) + "\n";
  };
  std::string ExpectedEdges;
  // Goes over the boundary points in raster order and each one's neighbours in the order above.
  // Every inside neighbour with an outside 8-neighbour is listed. A pixel reached from several
  // boundary points appears once for each of them.
  for (const std::string& Line : Lines(ExpectedBoundary)) {
    int PX, PY;
    std::sscanf(Line.c_str(), "%d %d", &PX, &PY);
    for (const auto& [QX, QY] : Neighbours(PX, PY)) {
      if (!Inside(QX, QY)) continue;
      bool TouchesOutside = false;
      for (const auto& [RX, RY] : Neighbours(QX, QY)) TouchesOutside = TouchesOutside || !Inside(RX, RY);
      if (!TouchesOutside) continue;
      std::string Sides;
      // Only sides inside the image count here. Sides along the image border are added by the
      // passes below.
      if (QX > 0 && !Inside(QX - 1, QY)) Sides += 'L';
      if (QX < W - 1 && !Inside(QX + 1, QY)) Sides += 'R';
      if (QY > 0 && !Inside(QX, QY - 1)) Sides += 'T';
      if (QY < H - 1 && !Inside(QX, QY + 1)) Sides += 'B';
      ExpectedEdges += Entry(QX, QY, Sides);
    }
  }
  // Inside pixels of the top and bottom rows come X by X, top before bottom, then the left and
  // right columns Y by Y. An inside corner pixel therefore appears twice, for example "0 0 T" and
  // later "0 0 L".
  for (int32_t X = 0; X < W; ++X) {
    if (Inside(X, 0)) ExpectedEdges += Entry(X, 0, "T");
    if (Inside(X, H - 1)) ExpectedEdges += Entry(X, H - 1, "B");
  }
  for (int32_t Y = 0; Y < H; ++Y) {
    if (Inside(0, Y)) ExpectedEdges += Entry(0, Y, "L");
    if (Inside(W - 1, Y)) ExpectedEdges += Entry(W - 1, Y, "R");
  }
  EXPECT_FALSE(ExpectedEdges.empty());
  // Entries, their order and their count must all match the rebuilt text.
  EXPECT_TRUE(ReadAll(Path("edges.txt")) == ExpectedEdges) << "the outline dump differs from the one rebuilt";

  // The region dumps against the gradient: regions are numbered by increasing lowest gradient
  // level, and every connection r-n@level has a pixel of that gradient level that sees both
  // regions among itself and its 4-neighbours (where the flood met them).
  const TImage Gradient = ReadImageFile(Path("g.png"));
  // Reads a pixel's region number from the dump at byte 8 + 4 × (Y × W + X).
  auto RegionAt = [&](int32_t X, int32_t Y) {
    int32_t V;
    std::memcpy(&V, Regions.data() + 8 + 4 * (static_cast<size_t>(Y) * W + X), 4);
    return V;
  };
  // 65536 lies above every 16-bit level, so any pixel of a region lowers its starting value.
  std::vector<int> LowestLevel(N, 65536);
  std::set<uint64_t> Meetings;  // (smaller region, larger region, level) seen at some pixel
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const int Level = Gradient.Row16(Y)[X];
      std::vector<int32_t> Seen = {RegionAt(X, Y)};
      LowestLevel[Seen[0]] = std::min(LowestLevel[Seen[0]], Level);
      if (Y > 0) Seen.push_back(RegionAt(X, Y - 1));
      if (X > 0) Seen.push_back(RegionAt(X - 1, Y));
      if (X < W - 1) Seen.push_back(RegionAt(X + 1, Y));
      if (Y < H - 1) Seen.push_back(RegionAt(X, Y + 1));
      // Packs both regions and the level into one key: the level takes the low 16 bits, the larger
      // region the next 24, and the smaller region the bits above. With at most 240000 regions,
      // below 2^24, the fields never overlap.
      for (int32_t A : Seen)
        for (int32_t B : Seen)
          if (A < B) Meetings.insert((uint64_t(A) << 40) | (uint64_t(B) << 16) | uint64_t(Level));
    }
  // Lowest levels must never decrease with the region number, so region 0 holds the lowest
  // gradient value of all.
  for (int R0 = 1; R0 < N; ++R0) ASSERT_LE(LowestLevel[R0 - 1], LowestLevel[R0]) << "region " << R0;
  for (const auto& [Pair, Level] : Levels) {
    const uint64_t A = std::min(Pair.first, Pair.second), B = std::max(Pair.first, Pair.second);
    // Every listed connection must have been met at a pixel of exactly its level.
    ASSERT_TRUE(Meetings.count((A << 40) | (B << 16) | uint64_t(Level))) << A << "-" << B << "@" << Level;
  }

  // The hard mask against the regions: a region with markers of one kind only takes their label
  // whole, a region without markers is uniform; only a region with both kinds is split.
  std::map<int32_t, std::set<TSelectionMarkerType>> MarkedRegions;
  // Collects the marker kinds found in each region. Two kinds means both object and background
  // markers fall in it.
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    const TPoint P = List.GetMarker(i)->Position();
    MarkedRegions[RegionAt(P.X, P.Y)].insert(List.GetMarker(i)->MarkerType());
  }
  std::map<int32_t, uint8_t> RegionValue;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const int32_t R0 = RegionAt(X, Y);
      const auto Marked = MarkedRegions.find(R0);
      // Only regions with both kinds may be split by the hard mask, so they are skipped.
      if (Marked != MarkedRegions.end() && Marked->second.size() == 2) continue;
      const uint8_t V = Hard.Row(Y)[X];
      // In a region with one kind, every pixel has that kind's label: 255 for object, 0 for
      // background.
      if (Marked != MarkedRegions.end()) { ASSERT_EQ(V, *Marked->second.begin() == mtObject ? 255 : 0) << R0; }
      // A region's first pixel fixes its value, and every later pixel must match it.
      const auto [It, New] = RegionValue.emplace(R0, V);
      ASSERT_EQ(It->second, V) << "region " << R0 << " is split at " << X << "," << Y;
    }
}

TEST_F(CliEndToEnd, BadInputsGiveClearErrors) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  const std::string Good = ReadAll(Path("disc.vnx"));
  // Dropping the last 4 bytes cuts the fourth record short. The file still announces 4 markers but
  // holds 3 whole ones.
  std::ofstream(Path("short.vnx"), std::ios::binary) << Good.substr(0, Good.size() - 4);
  std::string Type = Good;
  // Offset 16 is the end of the header (8-byte signature, 4-byte version, 4-byte count). The 8
  // more bytes skip the first record's X and Y, so this sets the first marker's type to 7.
  Type[16 + 8] = 7;
  std::ofstream(Path("type.vnx"), std::ios::binary) << Type;
  std::string Png = ReadAll(Path("disc.png"));
  // Half a PNG: the signature is valid but the data ends early.
  std::ofstream(Path("corrupt.png"), std::ios::binary) << Png.substr(0, Png.size() / 2);
  std::ofstream(Path("text.png")) << "not a picture";
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Each failure exits with 1 and prints one line on standard error: the program name, "error:",
  // the file involved and the reason.
  const TCase Cases[] = {
      {{"segment", "missing.png", "--markers", "disc.vnx", "--out", "m.png"},
       "varnix-cli: error: missing.png: cannot open file (No such file or directory)\n"},
      {{"segment", "corrupt.png", "--markers", "disc.vnx", "--out", "m.png"},
       "varnix-cli: error: corrupt.png: corrupt or truncated PNG file (Read Error)\n"},
      {{"segment", "text.png", "--markers", "disc.vnx", "--out", "m.png"},
       "varnix-cli: error: text.png: not a PNG, JPEG or TIFF file\n"},
      {{"segment", "disc.png", "--markers", "short.vnx", "--out", "m.png"},
       "varnix-cli: error: short.vnx: Stream read error: the markers file announces 4 markers but holds only 3\n"},
      {{"segment", "disc.png", "--markers", "type.vnx", "--out", "m.png"},
       "varnix-cli: error: type.vnx: Invalid file format\n"},
      {{"segment", "disc.png", "--markers", "missing.vnx", "--out", "m.png"},
       "varnix-cli: error: missing.vnx: cannot open file (No such file or directory)\n"},
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "no/dir/m.png"},
       "varnix-cli: error: no/dir/m.png: cannot create file (No such file or directory)\n"},
      // Every output is checked before anything is written: no mask before the failing cut-out.
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "m.png", "--cutout", "nodir/c.png"},
       "varnix-cli: error: nodir/c.png: cannot create file (No such file or directory)\n"},
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "m.png", "--edges", "disc.png/e.txt"},
       "varnix-cli: error: disc.png/e.txt: cannot create file (Not a directory)\n"},
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "."},
       "varnix-cli: error: .: cannot create file (Is a directory)\n"},
      {{"markers", "missing.vnx"}, "varnix-cli: error: missing.vnx: cannot open file (No such file or directory)\n"},
      {{"markers", "new.vnx", "--from-json", "disc.png"}, "varnix-cli: error: disc.png: line 1 is not valid JSON\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    const TRun R = Run(C.Args);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(R.Err, C.Message);
  }
  // Most cases name m.png as --out, including ones where the mask itself could have been written.
  // Its absence shows that no failing run wrote anything.
  EXPECT_NE(access(Path("m.png").c_str(), F_OK), 0) << "no mask after a failure";
  EXPECT_NE(access(Path("new.vnx").c_str(), F_OK), 0) << "no markers file from bad JSON";
}

TEST_F(CliEndToEnd, BadCommandLinesExitWithTwoAndHelpWithZero) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  // Command-line mistakes exit with 2. They print one message plus a hint naming the help for the
  // command in use, and nothing on standard output.
  const TCase Cases[] = {
      {{}, "varnix-cli: no command given\nTry 'varnix-cli --help'.\n"},
      {{"segment", "disc.png", "--out", "m.png"},
       "varnix-cli: no markers given (use --markers FILE.vnx or --marker X,Y,TYPE)\nTry 'varnix-cli segment --help'.\n"},
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "m.png", "--cutout", "./m.png"},
       "varnix-cli: --out and --cutout name the same file 'm.png'\nTry 'varnix-cli segment --help'.\n"},
      {{"segment", "disc.png", "--markers", "disc.vnx", "--out", "disc.png"},
       "varnix-cli: --out would overwrite the input file 'disc.png'\nTry 'varnix-cli segment --help'.\n"},
      {{"batch", "x", "--out-dir", "o", "--jobs", "none"},
       "varnix-cli: --jobs needs a whole number from 1 to 1024, not 'none'\nTry 'varnix-cli batch --help'.\n"},
      {{"serve", "disc.png", "--aa", "max"},
       "varnix-cli: unknown anti-aliasing method 'max' (use none, sharp, medium, soft or very-soft)\nTry 'varnix-cli serve --help'.\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Err);
    const TRun R = Run(C.Args);
    EXPECT_EQ(R.Exit, 2);
    EXPECT_EQ(R.Err, C.Err);
    EXPECT_EQ(R.Out, "");
  }
  // Bytes 1 to 3 of a PNG signature spell "PNG", so disc.png survived the refused --out disc.png.
  EXPECT_EQ(ReadAll(Path("disc.png")).substr(1, 3), "PNG") << "the input was not overwritten";
  // Every form of asking for help, including "help serve" and "-h", exits with 0 and prints usage
  // on standard output.
  for (const std::vector<std::string>& Help : std::vector<std::vector<std::string>>{
           {"--help"}, {"help", "serve"}, {"segment", "--help"}, {"serve", "--help"}, {"batch", "-h"},
           {"markers", "--help"}, {"before-after", "--help"}}) {
    const TRun R = Run(Help);
    EXPECT_EQ(R.Exit, 0) << Help[0];
    EXPECT_EQ(R.Out.rfind("Usage: varnix-cli", 0), 0u) << R.Out;
    EXPECT_EQ(R.Err, "");
  }
  // The version of the bundle built beside the program, and the day of the build.
  const TRun Version = Run({"--version"});
  EXPECT_EQ(Version.Exit, 0);
  // The version line starts with the program's name and the bundle's name.
  EXPECT_EQ(Version.Out.rfind("varnix-cli (Varnix ", 0), 0u) << Version.Out;
  EXPECT_NE(Version.Out.find("), built "), std::string::npos) << Version.Out;
  EXPECT_EQ(Version.Out.find("unknown"), std::string::npos) << Version.Out;
}

TEST_F(CliEndToEnd, MarkersOutsideTheImageActOnTheNearestBorderPixel) {
  WriteDisc("disc.png");
  // clamped.vnx puts background markers on the border pixels that outside.vnx's markers clamp to:
  // (-10, 5) goes to (0, 5) and (1000, 1000) to (47, 39).
  WriteMarkers("clamped.vnx", {{{24, 20}, mtObject}, {{0, 5}, mtBackground}, {{47, 39}, mtBackground}});
  WriteMarkers("outside.vnx", {{{24, 20}, mtObject}, {{-10, 5}, mtBackground}, {{1000, 1000}, mtBackground}});
  const TRun A = Run({"segment", "disc.png", "--markers", "clamped.vnx", "--out", "a.png"});
  const TRun B = Run({"segment", "disc.png", "--markers", "outside.vnx", "--out", "b.png"});
  ASSERT_EQ(A.Exit, 0) << A.Err;
  ASSERT_EQ(B.Exit, 0) << B.Err;
  // Only the run with outside markers warns. Warnings carry the "warning:" prefix, and the run
  // still exits with 0.
  EXPECT_EQ(B.Err,
            "varnix-cli: warning: marker 1 at (-10, 5) lies outside the 48 x 40 image; it acts on the nearest border "
            "pixel\n"
            "varnix-cli: warning: marker 2 at (1000, 1000) lies outside the 48 x 40 image; it acts on the nearest "
            "border pixel\n");
  // Identical masks: a marker outside the image acts exactly as one placed on its nearest border
  // pixel.
  EXPECT_TRUE(Pixels(ReadMask(Path("a.png"))) == Pixels(ReadMask(Path("b.png"))));
}

TEST_F(CliEndToEnd, TinyImagesGiveSoundMasks) {
  struct TCase {
    int32_t Width, Height;
    std::vector<std::pair<TPoint, TSelectionMarkerType>> Markers;
    std::vector<uint8_t> Expected;
  };
  // An empty Expected means only the mask's size is checked, not its values.
  const TCase Cases[] = {
      {1, 1, {{{0, 0}, mtObject}}, {255}},
      {1, 1, {{{0, 0}, mtBackground}}, {0}},
      {1, 1, {{{0, 0}, mtObject}, {{0, 0}, mtBackground}}, {0}},  // the later marker's label reaches the pixel
      {2, 1, {{{0, 0}, mtObject}, {{1, 0}, mtBackground}}, {}},
      {1, 3, {{{0, 0}, mtObject}, {{0, 2}, mtBackground}}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Width) + " x " + std::to_string(C.Height) + ", " +
                 std::to_string(C.Markers.size()) + " markers");
    TImage Image;
    Image.Allocate(C.Width, C.Height, icGray, id8Bits, iaNone);
    // Pixel values are 40, 190 and (40 + 300) mod 256 = 84, so each pixel of the three-pixel image
    // has a different gray.
    for (size_t i = 0; i < Image.ByteSize(); ++i) Image.Bits()[i] = static_cast<uint8_t>(40 + 150 * i);
    WritePngFile(Path("tiny.png"), Image);
    WriteMarkers("tiny.vnx", C.Markers);
    for (const char* Method : {"none", "soft", "very-soft"}) {
      SCOPED_TRACE(Method);
      const TRun R = Run({"segment", "tiny.png", "--markers", "tiny.vnx", "--aa", Method, "--out", "m.png", "--cutout",
                          "c.png", "--edges", "e.txt", "--hard", "h.png"});
      ASSERT_EQ(R.Exit, 0) << R.Err;
      const TImage Mask = ReadMask(Path("m.png"));
      ASSERT_EQ(Mask.Width(), C.Width);
      ASSERT_EQ(Mask.Height(), C.Height);
      if (!C.Expected.empty()) { EXPECT_EQ(Pixels(Mask), std::string(C.Expected.begin(), C.Expected.end())); }
      // The hard mask keeps every marker's label where no other marker shares its pixel. (The
      // anti-aliasing may still move the edge across a marker pixel at the border of such a
      // tiny image, so the soft mask is not held to that.)
      if (C.Markers.size() == 2 && C.Markers[0].first != C.Markers[1].first) {
        // In the cases with two markers on different pixels, the object marker is at (0, 0) and
        // the background marker at the last pixel.
        const TImage Hard = ReadMask(Path("h.png"));
        EXPECT_EQ(Hard.Row(0)[0], 255);
        EXPECT_EQ(Hard.Row(C.Height - 1)[C.Width - 1], 0);
      }
    }
  }
}

TEST_F(CliEndToEnd, ServeAnswersEveryLineAndMatchesSegment) {
  // The session serves a copy of the sample, since one request tries to overwrite it.
  const std::string Photo = ReadAll(testing::SamplePath("coffee.png"));
  // Serves a copy of the sample, so the refused overwrite at the end can be checked against the
  // original bytes.
  std::ofstream(Path("photo.png"), std::ios::binary) << Photo;
  const std::string Sample = Path("photo.png");
  const std::string MarkersFile = testing::SamplePath("coffee.vnx");
  TSelectionMarkerList List;
  List.LoadFromFile(MarkersFile);
  // The markers as a JSON array of [X, Y, type] triples. The type is the marker list's numeric
  // kind, the numbering the answers name: 0 for object, 1 for background.
  std::string Markers = "[";
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    const TPoint P = List.GetMarker(i)->Position();
    Markers += (i ? ", [" : "[") + std::to_string(P.X) + ", " + std::to_string(P.Y) + ", " +
               std::to_string(static_cast<int>(List.GetMarker(i)->MarkerType())) + "]";
  }
  Markers += "]";
  // Eight request lines: a full request, a line that is not JSON, a blank line, a marker of type
  // 5, a request with an id and extra outputs, one whose cut-out folder does not exist, one with a
  // marker outside the image, and one aimed at the served photo. The last line has no final
  // newline.
  const std::string Input = "{\"markers\": " + Markers + ", \"out\": \"s1.png\"}\n" +
                            "this is not json\n" +
                            "\n" +
                            "{\"markers\": [[1, 2, 5]], \"out\": \"x.png\"}\n" +
                            "{\"markers\": " + Markers + ", \"out\": \"s2.pgm\", \"aa\": \"none\", \"id\": \"second\", " +
                            "\"cutout\": \"c2.png\", \"overlay\": \"o2.png\"}\n" +
                            "{\"markers\": " + Markers + ", \"out\": \"s3.png\", \"cutout\": \"no/dir/s3.png\", \"id\": 3}\n" +
                            "{\"markers\": [[300, 200, 0], [-5, -5, 1]], \"out\": \"s4.png\", \"aa\": \"sharp\"}\n" +
                            "{\"markers\": [[300, 200, 0]], \"out\": \"./photo.png\"}";
  // soft is the session's default method. A request can override it with "aa".
  const TRun R = Run({"serve", Sample, "--aa", "soft"}, Input);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const std::vector<std::string> Answers = Lines(R.Out);
  // One ready line plus seven answers. The blank line gets no answer, while the last line is
  // answered even without a newline.
  ASSERT_EQ(Answers.size(), 8u) << R.Out;
  double Ms = -1;
  // The ready line gives the image size and the time taken in milliseconds, which must be
  // positive.
  EXPECT_EQ(std::sscanf(Answers[0].c_str(), "{\"ready\":true,\"width\":600,\"height\":400,\"ms\":%lf}", &Ms), 1)
      << Answers[0];
  EXPECT_GT(Ms, 0.0);
  Ms = -1;
  EXPECT_EQ(std::sscanf(Answers[1].c_str(), "{\"ok\":true,\"out\":\"s1.png\",\"ms\":%lf}", &Ms), 1) << Answers[1];
  EXPECT_GT(Ms, 0.0);
  EXPECT_EQ(Answers[2], R"({"ok":false,"error":"the line is not valid JSON"})");
  // Marker numbers in error answers count from 0 within the request.
  EXPECT_EQ(Answers[3], R"({"ok":false,"error":"marker 0 has type 5; use 0 for object, 1 for background"})");
  // An "id" is echoed right after "ok" with its JSON type kept: a string here, a number in answer
  // 5.
  EXPECT_EQ(Answers[4].rfind(R"({"ok":true,"id":"second","out":"s2.pgm","cutout":"c2.png","overlay":"o2.png","ms":)", 0), 0u)
      << Answers[4];
  // An output that cannot be created fails the whole request. The answer names the path and the
  // system's reason.
  EXPECT_EQ(Answers[5], R"x({"ok":false,"id":3,"error":"no/dir/s3.png: cannot create file (No such file or directory)"})x");
  EXPECT_EQ(Answers[6].rfind("{\"ok\":true,\"out\":\"s4.png\",\"ms\":", 0), 0u) << Answers[6];
  // "./photo.png" is recognised as the served image, though it is spelled differently from the
  // path given to serve.
  EXPECT_EQ(Answers[7], R"({"ok":false,"error":"\"out\" would overwrite the served image './photo.png'"})");
  EXPECT_FALSE(testing::FileExists(Path("no"))) << "nothing made for the refused request";
  EXPECT_TRUE(ReadAll(Path("photo.png")) == Photo) << "the served image is untouched";
  // The outside-marker warning goes to standard error, and that request is still answered with ok.
  EXPECT_NE(R.Err.find("marker 1 at (-5, -5) lies outside"), std::string::npos) << R.Err;

  // The request's own --out file was not written, because its cut-out path was checked first.
  EXPECT_FALSE(testing::FileExists(Path("s3.png"))) << "outputs are checked before the mask is written";

  // The same markers through segment give the same masks, cut-outs and overlays.
  const TRun S1 = Run({"segment", Sample, "--markers", MarkersFile, "--aa", "soft", "--out", "seg.png"});
  ASSERT_EQ(S1.Exit, 0) << S1.Err;
  EXPECT_TRUE(Pixels(ReadMask(Path("s1.png"))) == Pixels(ReadMask(Path("seg.png"))));
  const TRun S2 = Run({"segment", Sample, "--markers", MarkersFile, "--aa", "none", "--out", "seg.pgm", "--cutout",
                       "seg-c.png", "--overlay", "seg-o.png"});
  ASSERT_EQ(S2.Exit, 0) << S2.Err;
  const std::string Pgm = ReadAll(Path("s2.pgm"));
  // A binary PGM header for 600 x 400 (15 bytes), then one byte per pixel and nothing more.
  EXPECT_EQ(Pgm.substr(0, 15), "P5\n600 400\n255\n");
  EXPECT_EQ(Pgm.size(), 15u + 600 * 400);
  // The file from serve is byte-identical to the one segment writes with the same options.
  EXPECT_TRUE(Pgm == ReadAll(Path("seg.pgm")));
  EXPECT_TRUE(Pixels(ReadImageFile(Path("c2.png"))) == Pixels(ReadImageFile(Path("seg-c.png"))));
  EXPECT_TRUE(Pixels(ReadImageFile(Path("o2.png"))) == Pixels(ReadImageFile(Path("seg-o.png"))));
}

TEST_F(CliEndToEnd, BatchReportsEveryFileAndGoesOnAfterFailures) {
  std::filesystem::create_directories(Path("in"));
  WriteDisc("in/a.png");
  WriteMarkers("in/a.vnx", DiscMarkers);
  WriteDisc("in/e.png");
  WriteMarkers("in/e.vnx", {{{24, 20}, mtObject}, {{0, 0}, mtBackground}});
  const std::string Png = ReadAll(Path("in/a.png"));
  std::ofstream(Path("in/b.png"), std::ios::binary) << Png.substr(0, Png.size() / 2);
  WriteMarkers("in/b.vnx", DiscMarkers);
  WriteDisc("in/c.png");  // no markers: skipped
  testing::WriteFile(Path("in/f.bmp"), "BM");  // markers beside it, but no format of ours: skipped
  WriteMarkers("in/f.vnx", DiscMarkers);
  testing::WriteFile(Path("in/notes.txt"), "");  // none of the batch's business
  WriteDisc("d.png");  // named, but no markers: an error

  // Two jobs run at once, so report lines may come in any order. They are compared as sets below.
  const TRun R = Run({"batch", "in", "d.png", "--out-dir", "out/masks", "--cutout-dir", "out/cuts", "--overlay-dir",
                      "out/looks", "--jobs", "2"});
  // Failures make the exit status 1, while the other images are still segmented.
  EXPECT_EQ(R.Exit, 1);
  std::set<std::string> OutLines, ErrLines;
  // Each report line is cut at its first " (", so only the fixed part before it is compared.
  for (const std::string& L : Lines(R.Out)) OutLines.insert(L.substr(0, L.find(" (")));
  for (const std::string& L : Lines(R.Err)) ErrLines.insert(L);
  EXPECT_TRUE(OutLines.count("in/a.png -> out/masks/a.png")) << R.Out;
  EXPECT_TRUE(OutLines.count("in/e.png -> out/masks/e.png")) << R.Out;
  // Four images are counted: a, b and e in the folder plus the named d.png. Skipped files are not
  // counted.
  EXPECT_TRUE(OutLines.count("batch: 2 of 4 images segmented, 2 failed")) << R.Out;
  EXPECT_EQ(ErrLines, (std::set<std::string>{
                          "d.png: no markers file d.vnx",
                          "in/c.png: skipped: no markers file in/c.vnx",
                          "in/f.bmp: skipped: not a PNG, JPEG or TIFF image (its markers file is in/f.vnx)",
                          "in/b.png: failed: corrupt or truncated PNG file (Read Error)",
                      }))
      << R.Err;

  const TRun S = Run({"segment", "in/a.png", "--markers", "in/a.vnx", "--out", "seg.png", "--cutout", "seg-c.png",
                      "--overlay", "seg-o.png"});
  ASSERT_EQ(S.Exit, 0);
  EXPECT_TRUE(Pixels(ReadMask(Path("out/masks/a.png"))) == Pixels(ReadMask(Path("seg.png"))));
  EXPECT_TRUE(Pixels(ReadImageFile(Path("out/cuts/a.png"))) == Pixels(ReadImageFile(Path("seg-c.png"))));
  EXPECT_TRUE(Pixels(ReadImageFile(Path("out/looks/a.png"))) == Pixels(ReadImageFile(Path("seg-o.png"))));
  // No mask is left for the image that failed to decode.
  EXPECT_NE(access(Path("out/masks/b.png").c_str(), F_OK), 0);

  // The output folders appear only when something is written into them.
  std::filesystem::create_directories(Path("broken"));
  testing::WriteFile(Path("broken/x.png"), "not a picture");
  WriteMarkers("broken/x.vnx", DiscMarkers);
  // The folder's only image has markers but cannot be decoded, so nothing is ever written.
  const TRun Broken = Run({"batch", "broken", "--out-dir", "later/masks"});
  EXPECT_EQ(Broken.Exit, 1);
  EXPECT_FALSE(testing::FileExists(Path("later"))) << "no folder for a batch that wrote nothing";
  const TRun NoRoom = Run({"batch", "in", "--out-dir", "d.png/masks"});
  EXPECT_EQ(NoRoom.Exit, 1);
  // An output folder that cannot be used is reported once, with exit status 1.
  EXPECT_EQ(NoRoom.Err, "varnix-cli: error: d.png/masks: cannot write files into this folder (Not a directory)\n");
  const TRun SameFolder = Run({"batch", "in", "--out-dir", "out", "--cutout-dir", "./out"});
  // The folders are compared after "./" is dropped. Naming the same folder twice is a command-line
  // error, exit 2.
  EXPECT_EQ(SameFolder.Exit, 2);
  EXPECT_EQ(Lines(SameFolder.Err).at(0), "varnix-cli: --out-dir and --cutout-dir name the same folder 'out'");

  // With b.png gone, the folder holds two images with markers, a and e. c.png, f.bmp and notes.txt
  // are still passed over.
  std::remove(Path("in/b.png").c_str());
  const TRun Good = Run({"batch", "in", "--out-dir", "out/masks", "--aa", "none"});
  EXPECT_EQ(Good.Exit, 0) << Good.Err;
  EXPECT_NE(Good.Out.find("batch: 2 of 2 images segmented, 0 failed"), std::string::npos) << Good.Out;

  // Masks into the photos' own folder would replace the photos: refused, the photos kept.
  const std::string PhotoA = ReadAll(Path("in/a.png"));
  // "./in" is the photos' own folder, so each mask would land on its photo.
  const TRun Same = Run({"batch", "in", "--out-dir", "./in"});
  EXPECT_EQ(Same.Exit, 1);
  EXPECT_NE(Same.Err.find("in/a.png: its mask ./in/a.png would overwrite the input file in/a.png\n"), std::string::npos)
      << Same.Err;
  EXPECT_TRUE(ReadAll(Path("in/a.png")) == PhotoA);

  // "out" holds masks and cut-outs but no markers files beside them, so no image qualifies.
  const TRun Nothing = Run({"batch", "out", "--out-dir", "x"});
  EXPECT_EQ(Nothing.Exit, 1);
  EXPECT_EQ(Nothing.Err, "varnix-cli: batch: no images with a markers file beside them were found\n");
}

// A gray 200 x 200 picture whose region dump (160 008 bytes) is larger than a pipe holds and
// than the small file systems below.
void WriteLargeGray(const std::string& File) {
  TImage Image;
  Image.Allocate(200, 200, icGray, id8Bits, iaNone);
  for (size_t i = 0; i < Image.ByteSize(); ++i) Image.Bits()[i] = static_cast<uint8_t>((i * 37) % 251);
  WritePngFile(File, Image);
}

TEST_F(CliEndToEnd, OutputsThatAreNotRegularFilesAreWrittenNotReplaced) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  const std::vector<std::string> Segment = {"segment", "disc.png", "--markers", "disc.vnx"};
  // Appends the extra options to the segment call shared by the runs below.
  auto With = [&](std::vector<std::string> Extra) {
    std::vector<std::string> Args = Segment;
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    return Args;
  };

  // A link: its target is written, in the target's folder; the link stays.
  std::filesystem::create_directories(Path("real"));
  // The link points at a file that does not exist yet, inside real/.
  ASSERT_EQ(symlink("real/mask.png", Path("link.png").c_str()), 0);
  TRun R = Run(With({"--out", "link.png"}));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(ReadMask(Path("real/mask.png")).Width(), 48);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.png")));
  // Only mask.png is in real/: no temporary file is left beside the link's target.
  EXPECT_EQ(testing::ListFolder(Path("real")), std::vector<std::string>{"mask.png"});

  // A FIFO gets the file and stays a FIFO.
  ASSERT_EQ(mkfifo(Path("edges.fifo").c_str(), 0600), 0);
  std::string Received;
  {
    // Opening a FIFO for writing waits for a reader, so the reader is set up before the program
    // runs.
    testing::TFifoReader Reader(Path("edges.fifo"));
    R = Run(With({"--out", "m.png", "--edges", "edges.fifo"}));
    Received = Reader.Take();
  }
  ASSERT_EQ(R.Exit, 0) << R.Err;
  // Still a FIFO: the program wrote into it rather than replacing it with a regular file.
  EXPECT_EQ(std::filesystem::status(Path("edges.fifo")).type(), std::filesystem::file_type::fifo);
  ASSERT_EQ(Run(With({"--out", "m.png", "--edges", "edges.txt"})).Exit, 0);
  EXPECT_FALSE(Received.empty());
  // The bytes received through the FIFO equal a run that writes a regular file.
  EXPECT_TRUE(Received == ReadAll(Path("edges.txt")));

  // A reader that goes away: the failure is reported, exit status 1.
  WriteLargeGray(Path("large.png"));
  WriteMarkers("large.vnx", {{{10, 10}, mtObject}, {{190, 190}, mtBackground}});
  {
    // This reader takes only 10 bytes, as checked below, while the 160008-byte region dump is
    // still being written.
    testing::TFifoReader Reader(Path("edges.fifo"), 10);
    R = Run({"segment", "large.png", "--markers", "large.vnx", "--out", "l.png", "--regions", "edges.fifo"});
    EXPECT_EQ(Reader.Take().size(), 10u);
  }
  EXPECT_EQ(R.Exit, 1);
  // The write failure is reported with the file name and the system's reason, and the run ends
  // with exit status 1.
  EXPECT_EQ(R.Err, "varnix-cli: error: edges.fifo: cannot write file (Broken pipe)\n");

  // A write that fails half-way (here: the file size limit) keeps the previous file.
  testing::WriteFile(Path("r.bin"), "previous");
  // The shell caps the file size and ignores SIGXFSZ, so an oversized write fails with an error
  // instead of ending the process. It then execs the binary: "$0" is the binary and "$@" its
  // arguments.
  R = testing::RunProgram("/bin/sh",
                          {"-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" \"$@\"", VARNIX_CLI_PATH, "segment",
                           "large.png", "--markers", "large.vnx", "--out", "l.png", "--regions", "r.bin"},
                          "", {}, Dir);
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Err, "varnix-cli: error: r.bin: cannot write file (File too large)\n");
  // r.bin still holds its old bytes: the half-written dump never replaced it.
  EXPECT_EQ(ReadAll(Path("r.bin")), "previous");
  // No file with ".tmp-" in its name is left in the folder after the failure.
  for (const std::string& Name : testing::ListFolder(Dir)) EXPECT_EQ(Name.find(".tmp-"), std::string::npos) << Name;
}

TEST_F(CliEndToEnd, AFullFileSystemIsAFailureAndKeepsThePreviousFile) {
  // A 64 KB file system of its own, in a mount namespace of its own; skipped where that is not
  // allowed. The script reports from inside, since the mount is gone when it ends.
  WriteLargeGray(Path("large.png"));
  WriteMarkers("large.vnx", {{{10, 10}, mtObject}, {{190, 190}, mtBackground}});
  std::filesystem::create_directories(Path("small"));
  const std::string Script =
      "mount -t tmpfs -o size=64k tmpfs small 2>/dev/null || exit 99\n"
      "printf previous > small/r.bin\n"
      "\"$0\" segment large.png --markers large.vnx --out small/m.png --regions small/r.bin 2>&1\n"
      "echo \"exit $?\"\n"
      "cat small/r.bin; echo\n"
      "ls -A small\n";
  // unshare -m gives the script a mount namespace of its own, and the script's $0 is the binary.
  // 99 is the script's own status for a failed mount. 127 is the usual status for a command that
  // cannot be run.
  const TRun R = testing::RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", Script, VARNIX_CLI_PATH}, "", {}, Dir);
  if (R.Exit == 99 || R.Exit == 127 || R.Err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no small file system can be mounted here: " << R.Err;
  ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
  // Standard error is merged into standard output by 2>&1. The mask fits in 64 KB, but the
  // 160008-byte region dump does not, so r.bin keeps "previous" (echo adds the newline). ls shows
  // no other file.
  EXPECT_EQ(R.Out,
            "wrote small/m.png\n"
            "varnix-cli: error: small/r.bin: cannot write file (No space left on device)\n"
            "exit 1\n"
            "previous\n"
            "m.png\n"
            "r.bin\n");
}

TEST_F(CliEndToEnd, MarkersFromTheCommandLineAndAsJson) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  WriteMarkers("one.vnx", {DiscMarkers[0]});
  // The reference mask from the markers file. Each run below must reproduce it byte for byte.
  ASSERT_EQ(Run({"segment", "disc.png", "--markers", "disc.vnx", "--out", "file.png"}).Exit, 0);

  // The same markers given one by one, or added to a file with the first of them.
  const TRun Listed = Run({"segment", "disc.png", "--marker", "24,20,object", "--marker", "2,2,background", "--marker",
                           "45,37,background", "--marker", "45,2,Background", "--out", "listed.png"});
  // The last marker's type is spelled "Background" and is still accepted, with nothing on standard
  // error.
  ASSERT_EQ(Listed.Exit, 0) << Listed.Err;
  EXPECT_EQ(Listed.Err, "");
  EXPECT_TRUE(Pixels(ReadMask(Path("listed.png"))) == Pixels(ReadMask(Path("file.png"))));
  // The markers given with --marker join the one from one.vnx, making the same four markers as
  // disc.vnx.
  const TRun Added = Run({"segment", "disc.png", "--markers", "one.vnx", "--marker", "2,2,background", "--marker",
                          "45,37,background", "--marker", "45,2,background", "--out", "added.png"});
  ASSERT_EQ(Added.Exit, 0) << Added.Err;
  EXPECT_TRUE(Pixels(ReadMask(Path("added.png"))) == Pixels(ReadMask(Path("file.png"))));

  // Markers of one kind: the run goes on, a warning says what will come of it.
  const TRun Objects = Run({"segment", "disc.png", "--markers", "one.vnx", "--out", "all.png"});
  // A warning does not stop the run: the exit status stays 0.
  ASSERT_EQ(Objects.Exit, 0);
  EXPECT_EQ(Objects.Err,
            "varnix-cli: warning: all markers are object markers, so the whole image is selected; add background "
            "markers around the object\n");

  // Printed as JSON lines, written back from them and from a serve-style object.
  const TRun Printed = Run({"markers", "disc.vnx"});
  ASSERT_EQ(Printed.Exit, 0);
  // One JSON array per marker, in file order, with type 0 for object and 1 for background.
  EXPECT_EQ(Printed.Out, "[24, 20, 0]\n[2, 2, 1]\n[45, 37, 1]\n[45, 2, 1]\n");
  // "-" makes --from-json read standard input, here the lines just printed.
  const TRun Back = Run({"markers", "back.vnx", "--from-json", "-"}, Printed.Out);
  ASSERT_EQ(Back.Exit, 0) << Back.Err;
  EXPECT_EQ(Back.Out, "wrote back.vnx (4 markers)\n");
  // The round trip gives a byte-identical markers file.
  EXPECT_TRUE(ReadAll(Path("back.vnx")) == ReadAll(Path("disc.vnx")));
  // A serve-style request spread over two lines. Only its markers end up in the file, which again
  // equals disc.vnx.
  testing::WriteFile(Path("request.json"), R"({"markers": [[24, 20, 0], [2, 2, 1],
                                                 [45, 37, 1], [45, 2, 1]], "out": "m.png"})");
  ASSERT_EQ(Run({"markers", "object.vnx", "--from-json", "request.json"}).Exit, 0);
  EXPECT_TRUE(ReadAll(Path("object.vnx")) == ReadAll(Path("disc.vnx")));
  // The second line has type 2, which is neither kind.
  const TRun Bad = Run({"markers", "bad.vnx", "--from-json", "-"}, "[1, 2, 0]\n[3, 4, 2]\n");
  EXPECT_EQ(Bad.Exit, 1);
  // Lines count from 1, the input is named "standard input", and no file is created.
  EXPECT_EQ(Bad.Err, "varnix-cli: error: standard input: line 2 has type 2; use 0 for object, 1 for background\n");
  EXPECT_FALSE(testing::FileExists(Path("bad.vnx")));
}

TEST_F(CliEndToEnd, OverlayAndBeforeAfterPictures) {
  WriteDisc("disc.png");
  WriteMarkers("disc.vnx", DiscMarkers);
  const TRun R = Run({"segment", "disc.png", "--markers", "disc.vnx", "--out", "m.png", "--cutout", "c.png",
                      "--overlay", "o.png"});
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const TImage Overlay = ReadImageFile(Path("o.png"));
  ASSERT_EQ(Overlay.Describe(), "48 x 40 RGB 8-bit");
  auto At = [&](int32_t X, int32_t Y) {
    const uint8_t* P = Overlay.Row(Y) + 3 * X;
    return std::vector<int>{P[0], P[1], P[2]};
  };
  // The object marker's centre is drawn green.
  EXPECT_EQ(At(24, 20), (std::vector<int>{40, 200, 40})) << "the object marker";
  // A background marker's centre is drawn red.
  EXPECT_EQ(At(45, 37), (std::vector<int>{220, 40, 40})) << "a background marker";
  // The outline runs along the disc's edge: its leftmost selected pixel in the middle row is
  // black or white.
  const TImage Mask = ReadMask(Path("m.png"));
  // Scans row 20 from the left to the first pixel with mask value at least 128: the disc's
  // leftmost selected pixel on that row.
  int32_t Left = 0;
  while (Mask.Row(20)[Left] < 128) ++Left;
  const std::vector<int> Edge = At(Left, 20);
  EXPECT_TRUE(Edge == (std::vector<int>{0, 0, 0}) || Edge == (std::vector<int>{255, 255, 255}));
  // Two pixels further left is the dark ground, untouched, since the outline lies on the selected
  // side.
  EXPECT_EQ(At(Left - 2, 20), (std::vector<int>{30, 40, 90})) << "the photo outside the outline";

  const TRun Picture = Run({"before-after", "disc.png", "c.png", "--out", "ba.png", "--height", "20"});
  ASSERT_EQ(Picture.Exit, 0) << Picture.Err;
  EXPECT_EQ(Picture.Out, "wrote ba.png\n");
  // --height 20 scales 48 x 40 to 24 x 20, giving 24 + 4 + 24 = 52.
  EXPECT_EQ(ReadImageFile(Path("ba.png")).Describe(), "52 x 20 RGB 8-bit") << "two 24-pixel panels and a 4-pixel gap";
  WriteLargeGray(Path("large.png"));
  const TRun Mismatch = Run({"before-after", "disc.png", "large.png", "--out", "x.png"});
  EXPECT_EQ(Mismatch.Exit, 1);
  // A size mismatch is found after both images are read, so it is a runtime error with exit status
  // 1.
  EXPECT_EQ(Mismatch.Err, "varnix-cli: error: the cut-out is 200 x 200, but the image is 48 x 40\n");
  const TRun Same = Run({"before-after", "disc.png", "c.png", "--out", "c.png"});
  EXPECT_EQ(Same.Exit, 2);
  // Writing over an input file is refused as a command-line error, exit 2.
  EXPECT_EQ(Lines(Same.Err).at(0), "varnix-cli: --out would overwrite the input file 'c.png'");
}

}  // namespace
}  // namespace varnix
