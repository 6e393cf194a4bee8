/*
 * Loads image and marker files into the document and marker lists, and writes everything the tool
 * produces: masks, cut-outs, overlays, side-by-side pictures and dumps of the engine's stages. An
 * image goes through ReadImageFile and ConvertToRGBA8, then PremultiplyInto builds the engine's
 * bitmap. The unpremultiplied copy is kept for cut-outs and overlays. Markers pass through
 * TSelectionMarkerList with type 0 for object and 1 for background, then become labels 255 and 0.
 * PNG files go to WritePngFile; every other output is built as one string and written by
 * WriteWholeFile, which reports failures through imageio::Fail with the file name.
 */
#include "cli/CliDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/FileUtils.h"
#include "common/LogFile.h"
#include "imageio/ImageConversion.h"
#include "imageio/ImageFileUtils.h"
#include "ui/Markers.h"

namespace varnix {

namespace {

// A non-zero result is an errno value, turned into text by strerror; the writer's Created flag
// picks which of the two messages is raised.
void WriteWholeFile(const std::string& FileName, const std::string& Data) {
  bool Created = false;
  if (const int Error = WriteFileAtomically(FileName, Data, &Created))
    imageio::Fail(FileName, Format(Created ? "cannot write file (%s)" : "cannot create file (%s)", std::strerror(Error)));
}

// 24 bytes hold the longest 64-bit value, "-9223372036854775808" (20 characters), plus the
// terminator, so N is the full length.
void AppendInt(std::string& S, int64_t V) {
  char Buffer[24];
  const int N = std::snprintf(Buffer, sizeof Buffer, "%lld", static_cast<long long>(V));
  S.append(Buffer, static_cast<size_t>(N));
}

// Bytes go out lowest first, so the output is little-endian on any host: 258 gives 02 01 00 00.
void AppendLe32(std::string& S, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  const char Bytes[4] = {static_cast<char>(U & 0xFF), static_cast<char>((U >> 8) & 0xFF),
                         static_cast<char>((U >> 16) & 0xFF), static_cast<char>((U >> 24) & 0xFF)};
  S.append(Bytes, 4);
}

// Only a dot after the last slash counts, and the comparison ignores case: "mask.PGM" matches
// "pgm", "a.d/mask" matches nothing. Extension must be given in lower case.
bool HasExtension(const std::string& FileName, const char* Extension) {
  const size_t Dot = FileName.find_last_of('.');
  const size_t Slash = FileName.find_last_of('/');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return false;
  std::string Ext = FileName.substr(Dot + 1);
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Ext == Extension;
}

TImage GrayImage(const TGrayscaleBitmap& Mask) {
  TImage Image;
  Image.Allocate(Mask.Width(), Mask.Height(), icGray, id8Bits, iaNone);
  for (int32_t Y = 0; Y < Mask.Height(); ++Y) std::memcpy(Image.Row(Y), Mask.Address(0, Y), static_cast<size_t>(Mask.Width()));
  return Image;
}

}  // namespace

// Integer colour × alpha div 255, truncated: colour 200 at alpha 128 gives 25600 / 255 = 100. Rgba
// must hold 4 bytes per pixel in R, G, B, A order, as the steps of 4 assume.
void PremultiplyInto(const TImage& Rgba, TColorBitmap& Bitmap) {
  Bitmap.Resize(Rgba.Width(), Rgba.Height());
  for (int32_t Y = 0; Y < Rgba.Height(); ++Y) {
    const uint8_t* S = Rgba.Row(Y);
    PColorPixel D = Bitmap.Address(0, Y);
    for (int32_t X = 0; X < Rgba.Width(); ++X, S += 4, ++D) {
      const uint32_t A = S[3];
      D->R = static_cast<uint8_t>(S[0] * A / 255);
      D->G = static_cast<uint8_t>(S[1] * A / 255);
      D->B = static_cast<uint8_t>(S[2] * A / 255);
      D->A = static_cast<uint8_t>(A);
    }
  }
}

// The premultiply must run after the conversion, because it reads Document.Rgba.
void LoadDocument(const std::string& FileName, TCliDocument& Document) {
  TImage Image = ReadImageFile(FileName);
  Document.Rgba = ConvertToRGBA8(Image);
  PremultiplyInto(Document.Rgba, Document.Bitmap);
}

std::vector<TMarkerSpec> ReadMarkersFile(const std::string& FileName) {
  // A folder opens as a stream that fails on the first read; say what it is instead.
  struct stat St;
  if (stat(FileName.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) throw Exception(FileName + ": is a directory");
  std::ifstream Stream(FileName, std::ios::binary);
  if (!Stream) throw Exception(Format("%s: cannot open file (%s)", FileName.c_str(), std::strerror(errno)));
  TSelectionMarkerList List;
  try {
    List.LoadFromStream(Stream);
  } catch (const Exception& E) {
    throw Exception(FileName + ": " + E.Message());
  }
  std::vector<TMarkerSpec> Markers;
  for (int32_t i = 0; i < List.GetCount(); ++i)
    Markers.push_back({List.GetMarker(i)->Position(), List.GetMarker(i)->MarkerType() == mtObject ? 0 : 1});
  return Markers;
}

std::vector<TCliMarker> LoadMarkers(const std::string& FileName) {
  const std::vector<TMarkerSpec> Specs = ReadMarkersFile(FileName);
  // The empty check is made here, after reading; each spec then gets label 255 (type 0) or 0
  // through ToCliMarker.
  if (Specs.empty()) throw Exception(FileName + ": the markers file holds no markers");
  std::vector<TCliMarker> Markers;
  for (const TMarkerSpec& M : Specs) Markers.push_back(ToCliMarker(M));
  return Markers;
}

void WriteMarkersFile(const std::string& FileName, const std::vector<TMarkerSpec>& Markers) {
  TSelectionMarkerList List;
  // Type 0 becomes mtObject and any other value mtBackground, the reverse of the mapping in
  // ReadMarkersFile.
  for (const TMarkerSpec& M : Markers) List.Add(M.Position, M.Type == 0 ? mtObject : mtBackground);
  // The list's own file functions take the editor's 8-bit names; this tool passes the system's
  // names as they are, so the bytes go through the writer here.
  std::ostringstream Buffer(std::ios::binary);
  List.SaveToStream(Buffer);
  WriteWholeFile(FileName, Buffer.str());
}

// Reports only through Warn and never stops the run. Positions are checked against 0..Width-1 and
// 0..Height-1, so (Width, 0) is outside. Markers are numbered from 0 in vector order.
void WarnAboutMarkers(const std::vector<TCliMarker>& Markers, int32_t Width, int32_t Height,
                      const std::function<void(const std::string&)>& Warn) {
  size_t Objects = 0;
  for (size_t i = 0; i < Markers.size(); ++i) {
    const TPoint P = Markers[i].Position;
    Objects += Markers[i].Label == 255;
    if (P.X < 0 || P.Y < 0 || P.X >= Width || P.Y >= Height)
      Warn(Format("marker %d at (%d, %d) lies outside the %d x %d image; it acts on the nearest border pixel",
                  static_cast<int>(i), static_cast<int>(P.X), static_cast<int>(P.Y), static_cast<int>(Width),
                  static_cast<int>(Height)));
  }
  // Without this, an empty list would meet Objects == size (0 == 0) and get the all-object
  // warning.
  if (Markers.empty()) return;
  if (Objects == Markers.size())
    Warn("all markers are object markers, so the whole image is selected; add background markers around the object");
  else if (Objects == 0)
    Warn("all markers are background markers, so nothing is selected; add object markers on the object");
}

void WriteMask(const std::string& FileName, const TGrayscaleBitmap& Mask) {
  if (HasExtension(FileName, "pgm")) {
    // Binary PGM: the header, then the rows without padding.
    std::string Data = Format("P5\n%d %d\n255\n", static_cast<int>(Mask.Width()), static_cast<int>(Mask.Height()));
    const size_t Header = Data.size();
    // The pixel area is computed in size_t: a 640 × 480 mask adds 307200 bytes after the 15-byte
    // header "P5\n640 480\n255\n". Rows are copied one by one, Width bytes each, back to back.
    Data.resize(Header + static_cast<size_t>(Mask.Width()) * static_cast<size_t>(Mask.Height()));
    for (int32_t Y = 0; Y < Mask.Height(); ++Y)
      std::memcpy(Data.data() + Header + static_cast<size_t>(Y) * Mask.Width(), Mask.Address(0, Y),
                  static_cast<size_t>(Mask.Width()));
    return WriteWholeFile(FileName, Data);
  }
  WritePngFile(FileName, GrayImage(Mask), pcFast);
}

namespace {

// The light checkerboard behind transparent pixels: 8-pixel squares of white and light gray.
uint32_t Checker(int32_t X, int32_t Y) { return ((X >> 3) + (Y >> 3)) & 1 ? 204 : 255; }

// Colour C with alpha A over the background value Bg, rounded.
uint8_t Over(uint32_t C, uint32_t A, uint32_t Bg) { return static_cast<uint8_t>((C * A + Bg * (255 - A) + 127) / 255); }

void PutRgb(uint8_t* D, const uint8_t Colour[3]) {
  D[0] = Colour[0];
  D[1] = Colour[1];
  D[2] = Colour[2];
}

}  // namespace

// Three passes over Out, each covering the last: the document over the checkerboard, then the
// outline, then the markers. Out has 3 bytes per pixel; Rgba is read at 4.
TImage DrawOverlay(const TImage& Rgba, const TGrayscaleBitmap& Mask, const std::vector<TCliMarker>& Markers) {
  const int32_t W = Rgba.Width(), H = Rgba.Height();
  TImage Out;
  Out.Allocate(W, H, icRGB, id8Bits, iaNone);
  for (int32_t Y = 0; Y < H; ++Y) {
    const uint8_t* S = Rgba.Row(Y);
    uint8_t* D = Out.Row(Y);
    for (int32_t X = 0; X < W; ++X, S += 4, D += 3) {
      // The checker is anchored at the top-left corner: (9, 2) lies in square (1, 0), an odd sum,
      // so gray 204. A red of 200 at alpha 128 over 255 gives (25600 + 32385 + 127) / 255 = 227.
      const uint32_t Bg = Checker(X, Y);
      D[0] = Over(S[0], S[3], Bg);
      D[1] = Over(S[1], S[3], Bg);
      D[2] = Over(S[2], S[3], Bg);
    }
  }

  static const uint8_t Black[3] = {0, 0, 0}, White[3] = {255, 255, 255};
  // The outline: selected pixels (128 and more) next to an unselected one or at the image's
  // border, drawn as squares of side Thick in dashes of 4 × Thick along the diagonals.
  const int32_t Short = std::min(W, H);
  // Thick grows by one per 400 pixels of the shorter side. For a 1200 × 800 image, Thick is 2:
  // each edge pixel paints rows Y-1..Y and columns X-1..X, and the dash colour flips every 8 steps
  // of X + Y.
  const int32_t Thick = std::max(1, Short / 400);
  auto Inside = [&](int32_t X, int32_t Y) { return Mask.GetPixel(X, Y) >= 128; };
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      if (!Inside(X, Y)) continue;
      // The border tests come first, so the neighbour lookups run only for interior pixels and
      // never read outside the mask.
      const bool Edge = X == 0 || Y == 0 || X == W - 1 || Y == H - 1 || !Inside(X - 1, Y) || !Inside(X + 1, Y) ||
                        !Inside(X, Y - 1) || !Inside(X, Y + 1);
      if (!Edge) continue;
      const uint8_t* Colour = ((X + Y) / (4 * Thick)) & 1 ? White : Black;
      for (int32_t YY = std::max(0, Y - Thick / 2); YY <= std::min(H - 1, Y + (Thick - 1) / 2); ++YY)
        for (int32_t XX = std::max(0, X - Thick / 2); XX <= std::min(W - 1, X + (Thick - 1) / 2); ++XX)
          PutRgb(Out.Row(YY) + 3 * XX, Colour);
    }

  // The markers, at the pixel they act on: a black rim, a white ring, the fill.
  static const uint8_t Green[3] = {40, 200, 40}, Red[3] = {220, 40, 40};
  // At least 3, else one per 100 of the shorter side: 800 gives Radius 8 and Rim 1, so distance 8
  // is black, 7 white, and 0..6 green or red.
  const int32_t Radius = std::max(3, Short / 100);
  const int32_t Rim = std::max(1, Radius / 5);
  for (const TCliMarker& M : Markers) {
    // Clamping draws an out-of-range marker on the border pixel that WarnAboutMarkers says it acts
    // on; the bounds check below cuts off the part of its shape outside the image.
    const int32_t CX = std::clamp<int32_t>(M.Position.X, 0, W - 1), CY = std::clamp<int32_t>(M.Position.Y, 0, H - 1);
    const bool Object = M.Label == 255;
    for (int32_t DY = -Radius; DY <= Radius; ++DY)
      for (int32_t DX = -Radius; DX <= Radius; ++DX) {
        const int32_t X = CX + DX, Y = CY + DY;
        if (X < 0 || Y < 0 || X >= W || Y >= H) continue;
        // Discs by the rounded Euclidean distance, squares by the chessboard distance, so that
        // the rings have the same width all round.
        const int32_t D = Object ? static_cast<int32_t>(std::lround(std::sqrt(double(DX * DX + DY * DY))))
                                 : std::max(std::abs(DX), std::abs(DY));
        if (D > Radius) continue;
        PutRgb(Out.Row(Y) + 3 * X, D > Radius - Rim ? Black : D > Radius - 2 * Rim ? White : Object ? Green : Red);
      }
  }
  return Out;
}

TImage BeforeAfter(const TImage& Photo, const TImage& Cutout, int32_t Height) {
  if (Photo.Width() != Cutout.Width() || Photo.Height() != Cutout.Height())
    throw Exception(Format("the cut-out is %d x %d, but the image is %d x %d", static_cast<int>(Cutout.Width()),
                           static_cast<int>(Cutout.Height()), static_cast<int>(Photo.Width()),
                           static_cast<int>(Photo.Height())));
  const int32_t W = Photo.Width(), H = Photo.Height();
  const int32_t OutH = Height > 0 ? Height : H;
  // Keeps the aspect ratio, rounded and at least 1. A 1000 × 800 photo at Height 400 gives (400000
  // + 400) / 800 = 500, Gap max(4, 10) = 10, and Out 1010 × 400.
  const int32_t PanelW = std::max<int32_t>(1, static_cast<int32_t>((int64_t(W) * OutH + H / 2) / H));
  const int32_t Gap = std::max(4, PanelW / 50);
  TImage Out;
  Out.Allocate(2 * PanelW + Gap, OutH, icRGB, id8Bits, iaNone);
  // Filling with 255 leaves the gap white, because the panel loops never write it.
  std::memset(Out.Bits(), 255, Out.ByteSize());
  const TImage* Panels[2] = {&Photo, &Cutout};
  for (int Panel = 0; Panel < 2; ++Panel) {
    const TImage& Source = *Panels[Panel];
    const int32_t Left = Panel * (PanelW + Gap);
    for (int32_t Y = 0; Y < OutH; ++Y) {
      // The source rows and columns this pixel covers (at least one of each).
      const int32_t Y0 = static_cast<int32_t>(int64_t(Y) * H / OutH);
      // Output row Y covers source rows [Y0, Y1): in the example, 2Y and 2Y + 1. When enlarging,
      // Y1 could equal Y0; the max keeps one source row.
      const int32_t Y1 = std::max(Y0 + 1, static_cast<int32_t>(int64_t(Y + 1) * H / OutH));
      for (int32_t X = 0; X < PanelW; ++X) {
        const int32_t X0 = static_cast<int32_t>(int64_t(X) * W / PanelW);
        const int32_t X1 = std::max(X0 + 1, static_cast<int32_t>(int64_t(X + 1) * W / PanelW));
        // Colours are averaged with alpha weights, so that transparent pixels lend no colour.
        uint64_t Sum[3] = {0, 0, 0}, Alpha = 0;
        for (int32_t SY = Y0; SY < Y1; ++SY) {
          const uint8_t* S = Source.Row(SY) + 4 * X0;
          for (int32_t SX = X0; SX < X1; ++SX, S += 4) {
            for (int C = 0; C < 3; ++C) Sum[C] += uint64_t(S[C]) * S[3];
            Alpha += S[3];
          }
        }
        const uint64_t Count = uint64_t(Y1 - Y0) * uint64_t(X1 - X0);
        // A is the plain mean alpha, while each colour is alpha-weighted. One opaque red pixel and
        // three transparent ones keep full red with A = (255 + 2) / 4 = 64.
        const uint32_t A = static_cast<uint32_t>((Alpha + Count / 2) / Count);
        const uint32_t Bg = Checker(X, Y);
        uint8_t* D = Out.Row(Y) + 3 * (Left + X);
        for (int C = 0; C < 3; ++C) {
          // With Alpha 0 the colour 0 has no effect, because A is 0 as well and Over returns the
          // background.
          const uint32_t Colour = Alpha > 0 ? static_cast<uint32_t>((Sum[C] + Alpha / 2) / Alpha) : 0;
          D[C] = Over(Colour, A, Bg);
        }
      }
    }
  }
  return Out;
}

void WriteOverlay(const std::string& FileName, const TImage& Rgba, const TGrayscaleBitmap& Mask,
                  const std::vector<TCliMarker>& Markers) {
  WritePngFile(FileName, DrawOverlay(Rgba, Mask, Markers), pcFast);
}

void WriteCutout(const std::string& FileName, const TImage& Rgba, const TGrayscaleBitmap& Mask) {
  TImage Cut;
  // Unassociated alpha matches the unpremultiplied colours copied from Rgba.
  Cut.Allocate(Rgba.Width(), Rgba.Height(), icRGB, id8Bits, iaUnassociated);
  for (int32_t Y = 0; Y < Rgba.Height(); ++Y) {
    const uint8_t* S = Rgba.Row(Y);
    const uint8_t* M = Mask.Address(0, Y);
    uint8_t* D = Cut.Row(Y);
    for (int32_t X = 0; X < Rgba.Width(); ++X, S += 4, D += 4) {
      D[0] = S[0];
      D[1] = S[1];
      D[2] = S[2];
      // Only alpha is scaled by the mask: alpha 255 with mask 128 gives 128, and mask 0 makes the
      // pixel fully transparent.
      D[3] = static_cast<uint8_t>(uint32_t(S[3]) * M[X] / 255);
    }
  }
  WritePngFile(FileName, Cut);
}

void WriteWordBitmap(const std::string& FileName, const TWordGrayscaleBitmap& Bitmap) {
  TImage Image;
  Image.Allocate(Bitmap.Width(), Bitmap.Height(), icGray, id16Bits, iaNone);
  for (int32_t Y = 0; Y < Bitmap.Height(); ++Y)
    std::memcpy(Image.Row16(Y), Bitmap.Address(0, Y), 2 * static_cast<size_t>(Bitmap.Width()));
  WritePngFile(FileName, Image);
}

void WriteRegions(const std::string& FileName, const TIntegerGrayscaleBitmap& Regions) {
  std::string Data;
  // The exact size: 8 header bytes plus 4 per pixel, so 32 bytes for a 3 × 2 map.
  Data.reserve(8 + 4 * static_cast<size_t>(Regions.Width()) * static_cast<size_t>(Regions.Height()));
  AppendLe32(Data, Regions.Width());
  AppendLe32(Data, Regions.Height());
  for (int32_t Y = 0; Y < Regions.Height(); ++Y) {
    const int32_t* Row = Regions.Address(0, Y);
    for (int32_t X = 0; X < Regions.Width(); ++X) AppendLe32(Data, Row[X]);
  }
  WriteWholeFile(FileName, Data);
}

// Follows each region's list from GetFirstConnection through Next until -1. Region 0 linked to 3
// at level 12 and to 5 at level 7 gives "0: 3@12 5@7"; a region without links gives "0:".
std::string GraphText(const TRegionList& Graph) {
  std::string S = "regions ";
  AppendInt(S, Graph.RegionCount());
  S += " connections ";
  AppendInt(S, Graph.ConnectionCount());
  S += '\n';
  for (int32_t R = 0; R < Graph.RegionCount(); ++R) {
    AppendInt(S, R);
    S += ':';
    for (int32_t C = Graph.GetFirstConnection(R); C != -1;) {
      const TRegionConnection Connection = Graph.GetConnection(C);
      S += ' ';
      AppendInt(S, Connection.Region);
      S += '@';
      AppendInt(S, Connection.Level);
      C = Connection.Next;
    }
    S += '\n';
  }
  return S;
}

std::string BoundaryText(const TPointList& Points) {
  std::string S;
  for (int32_t i = 0; i < Points.Count(); ++i) {
    const TPoint P = Points.GetPoint(i);
    AppendInt(S, P.X);
    S += ' ';
    AppendInt(S, P.Y);
    S += '\n';
  }
  return S;
}

std::string EdgesText(const TPointList& Edges) {
  std::string S;
  for (int32_t i = 0; i < Edges.Count(); ++i) {
    const TPoint P = Edges.GetPoint(i);
    const TPointSides Sides = Edges.GetSides(i);
    AppendInt(S, P.X);
    S += ' ';
    AppendInt(S, P.Y);
    S += ' ';
    // The letters keep the fixed order L R T B: left and top at (4, 7) give "4 7 LT", and an empty
    // set gives "4 7 -".
    if (Sides.Empty()) {
      S += '-';
    } else {
      if (Sides.Contains(psLeft)) S += 'L';
      if (Sides.Contains(psRight)) S += 'R';
      if (Sides.Contains(psTop)) S += 'T';
      if (Sides.Contains(psBottom)) S += 'B';
    }
    S += '\n';
  }
  return S;
}

void WriteGraph(const std::string& FileName, const TRegionList& Graph) { WriteWholeFile(FileName, GraphText(Graph)); }
void WriteBoundary(const std::string& FileName, const TPointList& Points) {
  WriteWholeFile(FileName, BoundaryText(Points));
}
void WriteEdges(const std::string& FileName, const TPointList& Edges) { WriteWholeFile(FileName, EdgesText(Edges)); }

}  // namespace varnix
