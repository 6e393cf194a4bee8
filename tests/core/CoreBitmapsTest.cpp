/*
 * Checks the bitmap classes: sizing and the inner row and column tables, errors for bad sizes and
 * failed allocation, each class's row layout, and the order in which neighbour functions list
 * pixels. It also covers clipped and float accessors, whole-image fill, clear, assign and mask,
 * and drawing onto a TPixelBitmap. Neighbour results are turned into coordinate lists and then
 * into text, so a failure prints both lists, and their order counts. Typed suites run the same
 * checks over every bitmap class or every grayscale class.
 */
#include "core/CoreBitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace varnix {
namespace {

// Copies the first Count entries of the coordinate array.
std::vector<TPoint> Points(const TPixelNeighbors& N) { return std::vector<TPoint>(N.Pixels, N.Pixels + N.Count); }

// The coordinates of neighbour addresses, from the buffer origin and the row layout.
template <class TNeighbors>
std::vector<TPoint> PointsOf(const TNeighbors& N, const void* Origin, ptrdiff_t RowSize, ptrdiff_t PixelSize) {
  std::vector<TPoint> R;
  for (int32_t I = 0; I < N.Count; ++I) {
    // Offset divided by RowSize gives Y, and the remainder divided by PixelSize gives X; e.g.
    // RowSize 4, PixelSize 1 and offset 9 give (1, 2).
    const ptrdiff_t Offset = reinterpret_cast<const uint8_t*>(N.Pixels[I]) - static_cast<const uint8_t*>(Origin);
    R.push_back(TPoint{static_cast<int32_t>(Offset % RowSize / PixelSize), static_cast<int32_t>(Offset / RowSize)});
  }
  return R;
}

// Order is kept, so two lists with the same points in another order compare unequal.
std::string Text(const std::vector<TPoint>& Ps) {
  std::string S;
  for (const TPoint& P : Ps) S += "(" + std::to_string(P.X) + "," + std::to_string(P.Y) + ")";
  return S;
}

// A grayscale bitmap that counts Resized calls.
class TCountingBitmap : public TGrayscaleBitmap {
 public:
  int ResizedCalls = 0;

 protected:
  // The base handler still runs, so the subclass adds only the count.
  void Resized() override {
    TGrayscaleBitmap::Resized();
    ++ResizedCalls;
  }
};

// ---- Size, buffers, row layout -------------------------------------------------------------

template <class T>
class AllBitmaps : public ::testing::Test {};
using BitmapTypes = ::testing::Types<TGrayscaleBitmap, TFloatGrayscaleBitmap, TWordGrayscaleBitmap,
                                     TIntegerGrayscaleBitmap, TColorBitmap, THSLColorBitmap, TFloatColorBitmap>;
TYPED_TEST_SUITE(AllBitmaps, BitmapTypes);

TYPED_TEST(AllBitmaps, NewBitmapIsEmptyAndResizeBuildsInnerTables) {
  TypeParam B;
  EXPECT_EQ(B.Width(), 0);
  EXPECT_EQ(B.Height(), 0);
  EXPECT_EQ(B.Bits(), nullptr);
  EXPECT_FALSE(B.ContainsPoint(TPoint{0, 0}));

  // Width and height are handled apart: the row table follows the height of 7 even though there
  // are no columns.
  B.Resize(0, 7);
  EXPECT_EQ(B.Bits(), nullptr) << "no buffer for a zero width";
  EXPECT_EQ(B.InnerRows().size(), 7u);
  EXPECT_TRUE(B.InnerColumns().empty());

  B.Resize(4, 3);
  ASSERT_NE(B.Bits(), nullptr);
  // Only columns with a neighbour on each side count as inner, so width 4 gives columns 1 and 2.
  EXPECT_EQ(B.InnerColumns(), (TBooleanArray{0, 1, 1, 0}));
  EXPECT_EQ(B.InnerRows(), (TBooleanArray{0, 1, 0}));
  // ContainsPoint accepts only 0 <= X < Width and 0 <= Y < Height.
  EXPECT_TRUE(B.ContainsPoint(TPoint{3, 2}));
  EXPECT_FALSE(B.ContainsPoint(TPoint{4, 2}));
  EXPECT_FALSE(B.ContainsPoint(TPoint{-1, 0}));
  EXPECT_FALSE(B.ContainsPoint(TPoint{0, 3}));

  B.SetWidth(2);
  EXPECT_EQ(B.Width(), 2);
  // With two columns, neither has neighbours on both sides, so both entries turn false.
  EXPECT_EQ(B.InnerColumns(), (TBooleanArray{0, 0}));
  B.SetHeight(1);
  EXPECT_EQ(B.Height(), 1);
  EXPECT_EQ(B.InnerRows(), (TBooleanArray{0}));
}

TYPED_TEST(AllBitmaps, NegativeOrUnaddressableSizeRaisesEBitmapErrorAndKeepsTheBitmap) {
  TypeParam B;
  B.Resize(3, 2);
  // A known byte pattern across the whole buffer shows below whether a rejected Resize touched the
  // content.
  std::memset(static_cast<void*>(B.Bits()), 0x5A, static_cast<size_t>(B.RowSize()) * 2);
  struct Case {
    int32_t W, H;
    const char* Message;
  };
  // Negative sizes and a size whose buffer cannot be addressed are all rejected before anything
  // changes.
  const Case Cases[] = {
      {-1, 5, "Invalid bitmap size -1 x 5"},
      {5, -2, "Invalid bitmap size 5 x -2"},
      {2147483647, 1, "Bitmap size 2147483647 x 1 is too large"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      B.Resize(C.W, C.H);
      ADD_FAILURE() << "no exception";
    } catch (const EBitmapError& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_STREQ(E.ClassName(), "EBitmapError");
    }
    EXPECT_EQ(B.Width(), 3);
    EXPECT_EQ(B.Height(), 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(B.Bits())[0], 0x5A) << "the old content stays";
  }
  // SetWidth goes through the same size check.
  EXPECT_THROW(B.SetWidth(-3), EBitmapError);
}

TYPED_TEST(AllBitmaps, FailedAllocationRaisesEOutOfMemoryAndLeavesAnEmptyBitmap) {
  // More than the 47-bit user address space of x86-64, so no overcommit policy can grant it.
  TypeParam B;
  B.Resize(2, 2);
  EXPECT_THROW(B.Resize(16000000, 16000000), EOutOfMemory);
  // Unlike a rejected size, a failed allocation does not keep the old 2 x 2 bitmap: the bitmap
  // ends empty.
  EXPECT_EQ(B.Width(), 0);
  EXPECT_EQ(B.Height(), 0);
  EXPECT_EQ(B.Bits(), nullptr);
  EXPECT_TRUE(B.InnerColumns().empty());
  B.Resize(3, 3);
  EXPECT_NE(B.Bits(), nullptr) << "the bitmap is usable again";
}

TEST(Bitmaps, RowSizesFollowEachClassLayout) {
  struct Case {
    int32_t Width, Gray, Color;
  };
  // Grayscale rows round the width up to a multiple of 4 bytes, e.g. width 5 gives 8. Colour rows
  // take 4 bytes a pixel rounded up to 16, e.g. width 5 gives 20, then 32.
  const Case Cases[] = {{1, 4, 16}, {3, 4, 16}, {4, 4, 16}, {5, 8, 32}, {8, 8, 32}, {9, 12, 48}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Width);
    TGrayscaleBitmap G;
    G.Resize(C.Width, 3);
    EXPECT_EQ(G.RowSize(), C.Gray);
    TColorBitmap Col;
    Col.Resize(C.Width, 3);
    EXPECT_EQ(Col.RowSize(), C.Color);
    EXPECT_EQ(Col.Bitmap()->RowBytes(), C.Color);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Col.Bits()) % 16, 0u);
    // Rows follow one another at RowSize intervals, so row 2 starts at twice RowSize.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Col.Address(0, 2)) - reinterpret_cast<uint8_t*>(Col.Bits()), 2 * C.Color);
    TWordGrayscaleBitmap W;
    W.Resize(C.Width, 3);
    TIntegerGrayscaleBitmap I;
    I.Resize(C.Width, 3);
    TFloatColorBitmap F;
    F.Resize(C.Width, 3);
    // Word, integer and float colour rows have no padding: each row is 2, 4 or 12 bytes a pixel
    // times the width.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(W.Address(0, 1)) - reinterpret_cast<uint8_t*>(W.Bits()), 2 * C.Width);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(I.Address(0, 1)) - reinterpret_cast<uint8_t*>(I.Bits()), 4 * C.Width);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(F.Address(0, 1)) - reinterpret_cast<uint8_t*>(F.Bits()), 12 * C.Width);
    for (int32_t Y = 0; Y < 3; ++Y) {
      // Rows() points at each row start; the word and integer pointers count in pixels, hence Y
      // times Width with no byte factor.
      EXPECT_EQ(G.Rows()[Y], G.Bits() + Y * C.Gray);
      EXPECT_EQ(W.Rows()[Y], W.Bits() + Y * C.Width);
      EXPECT_EQ(I.Rows()[Y], I.Bits() + Y * C.Width);
    }
  }
}

TEST(Bitmaps, ResizeToTheSameSizeKeepsPixelsAndSkipsResized) {
  TCountingBitmap B;
  B.Resize(5, 3);
  EXPECT_EQ(B.ResizedCalls, 1);
  B.SetPixel(4, 2, 77);
  // The same size again: no Resized call, and the pixel survives.
  B.Resize(5, 3);
  EXPECT_EQ(B.ResizedCalls, 1);
  EXPECT_EQ(B.GetPixel(4, 2), 77);
  B.Resize(5, 4);
  EXPECT_EQ(B.ResizedCalls, 2);
  EXPECT_EQ(B.Rows().size(), 4u);
  // A zero-width resize still changes the size and calls Resized, and Rows still gets 7 entries.
  B.Resize(0, 7);
  EXPECT_EQ(B.ResizedCalls, 3) << "Resized runs for an empty bitmap too";
  EXPECT_EQ(B.Rows().size(), 7u);

  // The colour bitmap is zero-filled on every real resize, so the loss is visible.
  TColorBitmap C;
  C.Resize(5, 3);
  C.SetPixel(1, 1, TColorPixel{1, 2, 3, 4});
  C.Resize(5, 3);
  EXPECT_EQ(C.GetPixel(1, 1), (TColorPixel{1, 2, 3, 4}));
  C.Resize(5, 4);
  EXPECT_EQ(C.GetPixel(1, 1), (TColorPixel{0, 0, 0, 0}));
}

// ---- Neighbour orders ----------------------------------------------------------------------

enum TNeighborFunction { nf4, nf8, nf8Minus4 };

TEST(Bitmaps, NeighbourOrdersAtInteriorAndBorder) {
  struct Case {
    const char* Name;
    int32_t W, H, X, Y;
    TNeighborFunction Fn;
    std::vector<TPoint> Expected;
  };
  // Interior 8-neighbours come in raster order; at a border each row lists the vertical neighbour
  // first, then left, then right. For example, (1, 0) in 3 x 3 gives (0, 0), (2, 0), then (1, 1),
  // (0, 1), (2, 1).
  const Case Cases[] = {
      {"1x1 4", 1, 1, 0, 0, nf4, {}},
      {"1x1 8", 1, 1, 0, 0, nf8, {}},
      {"1x1 diagonals", 1, 1, 0, 0, nf8Minus4, {}},
      {"2x2 corner 8", 2, 2, 0, 0, nf8, {{1, 0}, {0, 1}, {1, 1}}},
      {"2x2 corner 4", 2, 2, 1, 1, nf4, {{1, 0}, {0, 1}}},
      {"2x2 corner diagonals", 2, 2, 1, 0, nf8Minus4, {{0, 1}}},
      {"3x3 interior 8 is raster order", 3, 3, 1, 1, nf8,
       {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
      {"3x3 top edge 8", 3, 3, 1, 0, nf8, {{0, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}}},
      {"4x3 bottom edge 8: vertical leads its row", 4, 3, 1, 2, nf8, {{1, 1}, {0, 1}, {2, 1}, {0, 2}, {2, 2}}},
      {"3x4 left edge 8", 3, 4, 0, 1, nf8, {{0, 0}, {1, 0}, {1, 1}, {0, 2}, {1, 2}}},
      {"3x3 interior 4", 3, 3, 1, 1, nf4, {{1, 0}, {0, 1}, {2, 1}, {1, 2}}},
      {"3x3 corner 4", 3, 3, 2, 2, nf4, {{2, 1}, {1, 2}}},
      {"1x3 column 4", 1, 3, 0, 1, nf4, {{0, 0}, {0, 2}}},
      {"3x3 interior diagonals", 3, 3, 1, 1, nf8Minus4, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}},
      {"3x3 right edge diagonals", 3, 3, 2, 1, nf8Minus4, {{1, 0}, {1, 2}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGrayscaleBitmap B;
    B.Resize(C.W, C.H);
    // The enum picks which of the three coordinate functions is under test.
    const TPixelNeighbors N = C.Fn == nf4   ? B.Get4ConnectedPixels(C.X, C.Y)
                              : C.Fn == nf8 ? B.Get8ConnectedPixels(C.X, C.Y)
                                            : B.Get8Minus4ConnectedPixels(C.X, C.Y);
    EXPECT_EQ(Text(Points(N)), Text(C.Expected));
  }
}

// Every pixel of small bitmaps against neighbours listed independently: the coordinate functions
// give exactly the neighbours inside, the pointer variants address the same pixels in N, W, E, S
// and (8-connected, everywhere) N, NW, NE, W, E, S, SW, SE order.
TEST(Bitmaps, NeighbourFunctionsCoverExactlyTheNeighboursInside) {
  // Single rows and columns make every pixel a border pixel; 1 x 1 has no neighbours at all.
  const TSize Sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 4}, {1, 4}, {4, 1}};
  for (const TSize& Size : Sizes) {
    TGrayscaleBitmap G;
    G.Resize(Size.cx, Size.cy);
    TIntegerGrayscaleBitmap I;
    I.Resize(Size.cx, Size.cy);
    TColorBitmap C;
    C.Resize(Size.cx, Size.cy);
    for (int32_t Y = 0; Y < Size.cy; ++Y)
      for (int32_t X = 0; X < Size.cx; ++X) {
        SCOPED_TRACE(std::to_string(Size.cx) + "x" + std::to_string(Size.cy) + " at " + Text({{X, Y}}));
        std::vector<TPoint> Four, Diagonal, Border8;
        for (int DY = -1; DY <= 1; ++DY)
          for (int DX = -1; DX <= 1; ++DX) {
            const TPoint P{X + DX, Y + DY};
            // The centre and points outside are skipped. Axis-aligned neighbours go to Four and
            // diagonals to Diagonal, both in raster order since DY and DX ascend.
            if ((DX == 0 && DY == 0) || !G.ContainsPoint(P)) continue;
            (DX == 0 || DY == 0 ? Four : Diagonal).push_back(P);
          }
        // N, W, E, S is raster order with the horizontal pair in the middle.
        std::vector<TPoint> Eight = Four;
        Eight.insert(Eight.end(), Diagonal.begin(), Diagonal.end());
        auto Less = [](TPoint A, TPoint B) { return A.Y != B.Y ? A.Y < B.Y : A.X < B.X; };
        // Sorting the union by Y, then X, gives the raster order expected for interior pixels.
        std::sort(Eight.begin(), Eight.end(), Less);
        for (int DY = -1; DY <= 1; ++DY) {
          // Each row: the vertical neighbour first, then left, then right.
          const int DXs[3] = {DY == 0 ? -1 : 0, DY == 0 ? 1 : -1, DY == 0 ? 99 : 1};
          for (int DX : DXs) {
            const TPoint P{X + DX, Y + DY};
            if (DX != 99 && G.ContainsPoint(P) && !(DX == 0 && DY == 0)) Border8.push_back(P);
          }
        }
        // Only pixels with all eight neighbours inside expect raster order from
        // Get8ConnectedPixels; the rest expect Border8.
        const bool Interior = X > 0 && Y > 0 && X < Size.cx - 1 && Y < Size.cy - 1;
        EXPECT_EQ(Text(Points(G.Get4ConnectedPixels(X, Y))), Text(Four));
        EXPECT_EQ(Text(Points(G.Get8Minus4ConnectedPixels(X, Y))), Text(Diagonal));
        EXPECT_EQ(Text(Points(G.Get8ConnectedPixels(X, Y))), Text(Interior ? Eight : Border8));

        // The pointer variants return addresses; PointsOf maps them back using each class's row
        // size and the pixel size in bytes, 1 for the byte grayscale and 4 for the integer and
        // colour bitmaps.
        EXPECT_EQ(Text(PointsOf(G.Get4ConnectedNeighbors(X, Y), G.Bits(), G.RowSize(), 1)), Text(Four));
        EXPECT_EQ(Text(PointsOf(G.Get8ConnectedNeighbors(X, Y), G.Bits(), G.RowSize(), 1)), Text(Border8));
        EXPECT_EQ(Text(PointsOf(I.Get4ConnectedNeighbors(X, Y), I.Bits(), I.RowSize(), 4)), Text(Four));
        EXPECT_EQ(Text(PointsOf(C.Get4ConnectedNeighbors(X, Y), C.Bits(), C.RowSize(), 4)), Text(Four));
      }
  }
}

// ---- Accessors -----------------------------------------------------------------------------

template <class T>
class GrayscaleBitmaps : public ::testing::Test {};
using GrayscaleTypes =
    ::testing::Types<TGrayscaleBitmap, TFloatGrayscaleBitmap, TWordGrayscaleBitmap, TIntegerGrayscaleBitmap>;
TYPED_TEST_SUITE(GrayscaleBitmaps, GrayscaleTypes);

TYPED_TEST(GrayscaleBitmaps, ClippedAccessorsRepeatTheEdgeOutward) {
  TypeParam B;
  B.Resize(4, 3);
  // Pixel values are 10 * Y + X + 1, so (0, 1) is 11, (2, 0) is 3, (1, 2) is 22 and (3, 2) is 24.
  for (int32_t Y = 0; Y < 3; ++Y)
    for (int32_t X = 0; X < 4; ++X) B.SetPixel(X, Y, static_cast<decltype(B.GetPixel(0, 0))>(10 * Y + X + 1));
  // Outside coordinates clamp to the nearest edge on each axis: (-3, 2) reads (0, 2) and (9, -4)
  // reads (3, 0).
  EXPECT_EQ(B.GetClippedValue(TPoint{-3, 2}), B.GetValue(TPoint{0, 2}));
  EXPECT_EQ(B.GetClippedValue(TPoint{9, -4}), B.GetPixel(3, 0));
  EXPECT_EQ(B.GetClippedValue(TPoint{2, 1}), B.GetPixel(2, 1));
  EXPECT_EQ(B.GetClippedFloatValue(B.Width() + 10, B.Height() + 10), 24.0f);
  EXPECT_EQ(B.GetClippedFloatValue(-1, 1), 11.0f);
  // The same reads through the abstract base reference take the virtual path and must agree.
  const TAbstractGrayscaleBitmap& Abstract = B;
  EXPECT_EQ(Abstract.GetFloatValue(1, 2), 22.0f);
  EXPECT_EQ(Abstract.GetClippedFloatValue(B.Width() + 10, B.Height() + 10), 24.0f);
  EXPECT_EQ(Abstract.GetClippedFloatValue(2, -5), 3.0f);
  B.SetValue(TPoint{1, 1}, 5);
  EXPECT_EQ(*B.Address(1, 1), 5);
}

TEST(Bitmaps, FloatValuesAndChannels) {
  TIntegerGrayscaleBitmap I;
  I.Resize(1, 1);
  I.SetPixel(0, 0, -7);
  // The integer bitmap keeps the sign in float form.
  EXPECT_EQ(I.GetFloatValue(0, 0), -7.0f);
  TWordGrayscaleBitmap W;
  W.Resize(1, 1);
  W.SetPixel(0, 0, 65535);
  // The word maximum converts to float exactly.
  EXPECT_EQ(W.GetFloatValue(0, 0), 65535.0f);

  TColorBitmap C;
  C.Resize(2, 1);
  C.SetPixel(1, 0, TColorPixel{10, 20, 30, 40});
  // GetFloatColor gives the first three channels, while GetFloatColorChannel also reaches the
  // fourth, here 40.
  EXPECT_EQ(C.GetFloatColor(1, 0), (TFloatColorPixel{10, 20, 30}));
  const float ColorChannels[4] = {10, 20, 30, 40};
  for (int32_t Ch = 0; Ch < 4; ++Ch) EXPECT_EQ(C.GetFloatColorChannel(1, 0, Ch), ColorChannels[Ch]);

  THSLColorBitmap H;
  H.Resize(2, 2);
  H.SetPixel(1, 1, THSLColorPixel{300, 128, 64});
  EXPECT_EQ(H.GetFloatColor(1, 1), (TFloatColorPixel{300, 128, 64}));
  const TAbstractColorBitmap& AbstractH = H;
  EXPECT_EQ(AbstractH.GetFloatColorChannel(1, 1, 0), 300.0f);
  EXPECT_EQ(AbstractH.GetFloatColorChannel(1, 1, 1), 128.0f);
  EXPECT_EQ(AbstractH.GetFloatColorChannel(1, 1, 2), 64.0f);
  EXPECT_EQ(AbstractH.GetFloatColorChannel(1, 1, 7), 64.0f) << "every other channel is L";

  TFloatColorBitmap F;
  F.Resize(3, 2);
  F.SetPixel(2, 1, TFloatColorPixel{1.5f, -2.5f, 3.25f});
  EXPECT_EQ(F.GetFloatColor(2, 1), (TFloatColorPixel{1.5f, -2.5f, 3.25f}));
  EXPECT_EQ(F.GetFloatColorChannel(2, 1, 1), -2.5f);
  EXPECT_EQ(F.GetFloatColorChannel(2, 1, 2), 3.25f);
}

// ---- Whole-image operations ----------------------------------------------------------------

std::vector<std::string> Picture(const TGrayscaleBitmap& B) {
  // '#' marks any non-zero pixel and '.' a zero, one string per row.
  std::vector<std::string> Rows;
  for (int32_t Y = 0; Y < B.Height(); ++Y) {
    std::string Row;
    for (int32_t X = 0; X < B.Width(); ++X) Row += B.GetPixel(X, Y) ? '#' : '.';
    Rows.push_back(Row);
  }
  return Rows;
}

TEST(GrayscaleBitmap, FillRectClipsToTheBitmap) {
  struct Case {
    TRect Rect;
    std::vector<std::string> Expected;
  };
  // Rect right and bottom are exclusive: Rect(1, 1, 4, 2) fills columns 1 to 3 of row 1 only. A
  // zero-width rectangle, one starting at the width and one wholly above and left fill nothing.
  const Case Cases[] = {
      {Rect(-5, -5, 2, 2), {"##...", "##...", ".....", "....."}},
      {Rect(3, 2, 99, 99), {".....", ".....", "...##", "...##"}},
      {Rect(1, 1, 4, 2), {".....", ".###.", ".....", "....."}},
      {Rect(2, 2, 2, 4), {".....", ".....", ".....", "....."}},
      {Rect(5, 0, 9, 4), {".....", ".....", ".....", "....."}},
      {Rect(-9, -9, -1, -1), {".....", ".....", ".....", "....."}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Expected));
    TGrayscaleBitmap B;
    B.Resize(5, 4);
    B.Clear();
    B.FillRect(C.Rect, 200);
    EXPECT_EQ(Picture(B), C.Expected);
    // Nothing but 0 and the fill value 200 may appear anywhere.
    for (int32_t Y = 0; Y < 4; ++Y)
      for (int32_t X = 0; X < 5; ++X) EXPECT_TRUE(B.GetPixel(X, Y) == 0 || B.GetPixel(X, Y) == 200);
  }
}

TEST(GrayscaleBitmap, ClearAndAssignCopyTheWholeBuffer) {
  TGrayscaleBitmap A;
  A.Resize(5, 3);
  // Width 5 gives 8-byte rows, so these bytes include the padding, and Clear must zero it too.
  std::memset(A.Bits(), 0xEE, static_cast<size_t>(A.RowSize()) * 3);
  A.Clear();
  for (int32_t I = 0; I < A.RowSize() * 3; ++I) ASSERT_EQ(A.Bits()[I], 0) << I;
  // A pattern over every byte, padding included, lets the memcmp below prove that Assign copies
  // the whole buffer.
  for (int32_t I = 0; I < A.RowSize() * 3; ++I) A.Bits()[I] = static_cast<uint8_t>(I * 7);

  TGrayscaleBitmap B;
  // B starts with another size, so Assign must take A's size as well.
  B.Resize(2, 9);
  B.Assign(&A);
  EXPECT_EQ(B.Width(), 5);
  EXPECT_EQ(B.Height(), 3);
  EXPECT_EQ(std::memcmp(A.Bits(), B.Bits(), static_cast<size_t>(A.RowSize()) * 3), 0);
  // Assigning a bitmap to itself leaves its content as it was.
  B.Assign(&B);
  EXPECT_EQ(B.GetPixel(4, 2), A.GetPixel(4, 2));

  TGrayscaleBitmap Empty;
  B.Assign(&Empty);
  EXPECT_EQ(B.Width(), 0);
  EXPECT_EQ(B.Bits(), nullptr);

  TFloatGrayscaleBitmap F;
  F.Resize(3, 2);
  F.SetPixel(2, 1, 4.5f);
  F.Clear();
  EXPECT_EQ(F.GetPixel(2, 1), 0.0f);
}

TEST(ColorBitmap, AssignTakesSizeAndContent) {
  TColorBitmap A;
  A.Resize(3, 2);
  A.SetPixel(2, 1, TColorPixel{1, 2, 3, 4});
  TColorBitmap B;
  B.Assign(&A);
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(B.Height(), 2);
  EXPECT_EQ(B.GetPixel(2, 1), (TColorPixel{1, 2, 3, 4}));
  EXPECT_NE(B.Bits(), A.Bits());
  EXPECT_EQ(B.Bitmap()->Width(), 3);
  EXPECT_EQ(B.Bitmap()->PixelFormat(), pf32bit);
  EXPECT_EQ(B.Bitmap()->AlphaFormat(), afPremultiplied);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(B.Bits()), B.Bitmap()->ScanLine(0));
}

TEST(ColorBitmap, MaskFadesOnlyTheOverlap) {
  TColorBitmap C;
  C.Resize(3, 3);
  for (int32_t Y = 0; Y < 3; ++Y)
    for (int32_t X = 0; X < 3; ++X) C.SetPixel(X, Y, TColorPixel{200, 100, 255, 200});
  TGrayscaleBitmap M;
  M.Resize(2, 2);
  M.SetPixel(0, 0, 128);
  M.SetPixel(1, 0, 255);
  M.SetPixel(0, 1, 0);
  M.SetPixel(1, 1, 1);
  C.Mask(&M);
  // A mask value m weighs (m + (m >> 7)) / 256, truncated. 128 gives 129, so 200 becomes 200 * 129
  // >> 8 = 100 and 255 becomes 128.
  EXPECT_EQ(C.GetPixel(0, 0), (TColorPixel{100, 50, 128, 100})) << "128 weighs 129 / 256";
  EXPECT_EQ(C.GetPixel(1, 0), (TColorPixel{200, 100, 255, 200})) << "255 keeps the pixel";
  EXPECT_EQ(C.GetPixel(0, 1), (TColorPixel{0, 0, 0, 0})) << "0 makes it transparent black";
  // A mask value of 1 weighs 1/256, and 255 * 1 >> 8 is 0, so this pixel goes fully black as well.
  EXPECT_EQ(C.GetPixel(1, 1), (TColorPixel{0, 0, 0, 0}));
  // The 2 x 2 mask reaches only columns and rows 0 and 1; row 2 and column 2 keep their colour.
  for (int32_t I = 0; I < 3; ++I) {
    EXPECT_EQ(C.GetPixel(2, I), (TColorPixel{200, 100, 255, 200}));
    EXPECT_EQ(C.GetPixel(I, 2), (TColorPixel{200, 100, 255, 200}));
  }
  // A mask larger than the bitmap touches nothing outside it.
  TColorBitmap Small;
  Small.Resize(1, 1);
  Small.SetPixel(0, 0, TColorPixel{200, 200, 200, 200});
  Small.Mask(&M);
  // Only the mask's (0, 0) overlaps: 200 * 129 >> 8 = 100 in each channel.
  EXPECT_EQ(Small.GetPixel(0, 0), (TColorPixel{100, 100, 100, 100}));
}

TEST(ColorBitmap, MaskIsExactForEveryByteAndMaskValueAndAssignMaskedMatchesIt) {
  // 256 x 256: byte value X in every channel (rotated per channel), mask value Y.
  TColorBitmap C;
  C.Resize(256, 256);
  TGrayscaleBitmap M;
  M.Resize(256, 256);
  for (int32_t Y = 0; Y < 256; ++Y)
    for (int32_t X = 0; X < 256; ++X) {
      C.SetPixel(X, Y, TColorPixel{uint8_t(X), uint8_t(255 - X), uint8_t(X ^ 0x5A), uint8_t((X * 7) & 255)});
      M.SetPixel(X, Y, uint8_t(Y));
    }
  TColorBitmap Faded;
  Faded.AssignMasked(&C, &M);
  TColorBitmap Expected;
  Expected.Assign(&C);
  Expected.Mask(&M);
  for (int32_t Y = 0; Y < 256; ++Y)
    for (int32_t X = 0; X < 256; ++X) {
      // The weight is Y for Y up to 127 and Y + 1 above that, so 255 weighs 256 and keeps each
      // byte unchanged.
      const uint32_t A = Y + (Y >> 7);
      const uint8_t* In = reinterpret_cast<const uint8_t*>(C.Address(X, Y));
      const uint8_t* Out = reinterpret_cast<const uint8_t*>(Expected.Address(X, Y));
      // All four channels, the fourth included, are scaled the same way and rounded down.
      for (int32_t Ch = 0; Ch < 4; ++Ch) ASSERT_EQ(Out[Ch], (In[Ch] * A) >> 8) << X << ", " << Y << " channel " << Ch;
      ASSERT_EQ(Faded.GetPixel(X, Y), Expected.GetPixel(X, Y)) << X << ", " << Y;
    }

  // A smaller mask: the rest is copied unchanged, as Assign then Mask leaves it.
  TGrayscaleBitmap Small;
  // This 100 x 30 mask covers only the top-left part of the 256 x 256 source.
  Small.Resize(100, 30);
  for (int32_t Y = 0; Y < 30; ++Y)
    for (int32_t X = 0; X < 100; ++X) Small.SetPixel(X, Y, uint8_t(X + Y));
  Faded.AssignMasked(&C, &Small);
  Expected.Assign(&C);
  Expected.Mask(&Small);
  for (int32_t Y = 0; Y < 256; ++Y)
    for (int32_t X = 0; X < 256; ++X) ASSERT_EQ(Faded.GetPixel(X, Y), Expected.GetPixel(X, Y)) << X << ", " << Y;
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// The colour at (X, Y) of a drawing target, as (R, G, B, A).
TColorPixel TargetPixel(const TPixelBitmap& B, int32_t X, int32_t Y) {
  const uint8_t* P = B.ScanLine(Y) + 4 * X;
  return TColorPixel{P[0], P[1], P[2], P[3]};
}

// Copies the four bytes of C into each pixel, in the order that TargetPixel reads them back.
void FillTarget(TPixelBitmap& B, TColorPixel C) {
  for (int32_t Y = 0; Y < B.Height(); ++Y)
    for (int32_t X = 0; X < B.Width(); ++X) std::memcpy(B.ScanLine(Y) + 4 * X, &C, 4);
}

constexpr TColorPixel White{255, 255, 255, 255};
constexpr TColorPixel Red{255, 0, 0, 255};

TEST(BitmapDrawing, ColorBitmapDrawsScaledAndByOffset) {
  TColorBitmap Source;
  Source.Resize(2, 2);
  Source.SetPixel(0, 0, {255, 0, 0, 255});
  Source.SetPixel(1, 0, {0, 255, 0, 255});
  Source.SetPixel(0, 1, {0, 0, 255, 255});
  Source.SetPixel(1, 1, {0, 0, 0, 0});  // transparent: the target shows through
  TPixelBitmap Target;
  Target.SetSize(6, 4);
  FillTarget(Target, White);
  // Each source pixel covers a 2 x 2 block of the 4 x 4 destination at x 2 to 5. The checked
  // pixels in each block still get the exact source colour under linear interpolation.
  Source.Draw(Target.DeviceContext(), Rect(0, 0, 2, 2), Rect(2, 0, 6, 4), bsLinearInterpolation);
  EXPECT_EQ(TargetPixel(Target, 1, 1), (TColorPixel{255, 255, 255, 255})) << "outside the destination";
  EXPECT_EQ(TargetPixel(Target, 2, 0), (TColorPixel{255, 0, 0, 255}));
  EXPECT_EQ(TargetPixel(Target, 3, 1), (TColorPixel{255, 0, 0, 255}));
  EXPECT_EQ(TargetPixel(Target, 5, 0), (TColorPixel{0, 255, 0, 255}));
  EXPECT_EQ(TargetPixel(Target, 2, 3), (TColorPixel{0, 0, 255, 255}));
  // (5, 3) comes from the transparent source pixel, so the white target shows.
  EXPECT_EQ(TargetPixel(Target, 5, 3), (TColorPixel{255, 255, 255, 255}));

  // The part whose top-left corner is (1, 0), unscaled, into a 1 x 2 rectangle.
  FillTarget(Target, White);
  Source.Draw(Target.DeviceContext(), Rect(0, 0, 1, 2), 1, 0);
  EXPECT_EQ(TargetPixel(Target, 0, 0), (TColorPixel{0, 255, 0, 255}));
  EXPECT_EQ(TargetPixel(Target, 0, 1), (TColorPixel{255, 255, 255, 255}));

  // Changes through Bits show in the next drawing.
  Source.SetPixel(0, 0, {10, 20, 30, 255});
  // The pixel changed since the last Draw shows up at the target's (0, 0).
  Source.Draw(Target.DeviceContext());
  EXPECT_EQ(TargetPixel(Target, 0, 0), (TColorPixel{10, 20, 30, 255}));

  TColorBitmap Empty;
  Empty.Draw(Target.DeviceContext());  // draws nothing, touches nothing
}

TEST(BitmapDrawing, GrayscaleBitmapDrawsAsOpaqueGray) {
  TGrayscaleBitmap Mask;
  Mask.Resize(2, 1);
  Mask.SetPixel(0, 0, 0);
  Mask.SetPixel(1, 0, 200);
  TPixelBitmap Target;
  Target.SetSize(4, 2);
  FillTarget(Target, Red);
  // The 2 x 1 mask doubles to 4 x 2, and each value v shows as (v, v, v, 255), so 0 is opaque
  // black rather than transparent.
  Mask.Draw(Target.DeviceContext(), Rect(0, 0, 2, 1), Rect(0, 0, 4, 2));
  EXPECT_EQ(TargetPixel(Target, 1, 1), (TColorPixel{0, 0, 0, 255}));
  EXPECT_EQ(TargetPixel(Target, 2, 0), (TColorPixel{200, 200, 200, 255}));
  // A source rectangle reaching outside the mask leaves that part of the target alone.
  FillTarget(Target, Red);
  // Source columns 1 to 2 scale by 2. Column 1 fills target columns 0 and 1 with 200; column 2
  // lies outside the mask, so target columns 2 and 3 stay red.
  Mask.Draw(Target.DeviceContext(), Rect(1, 0, 3, 1), Rect(0, 0, 4, 1));
  EXPECT_EQ(TargetPixel(Target, 0, 0), (TColorPixel{200, 200, 200, 255}));
  EXPECT_EQ(TargetPixel(Target, 3, 0), (TColorPixel{255, 0, 0, 255}));
}

}  // namespace
}  // namespace varnix
