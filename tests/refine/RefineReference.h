// The Gaussian anti-aliasing written out plainly, one pixel at a time, on plain arrays: the
// reference its optimised passes are compared with. In the smoothing passes the accumulator type
// is a parameter, so that a test can also show that its fixture would notice a change of
// precision.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/Numbers.h"
#include "core/CoreBitmaps.h"
#include "refine/CoreAntiAliasing.h"

namespace varnix::test {

// Stores pixels row-major at index Y*W+X. Y is widened to size_t before multiplying so large
// images do not overflow int32_t. Clamped repeats the border pixel, so (-3, 2) reads (0, 2).
template <class TValue>
struct TPlain {
  int32_t W = 0, H = 0;
  std::vector<TValue> V;
  TValue& At(int32_t X, int32_t Y) { return V[static_cast<size_t>(Y) * W + X]; }
  TValue At(int32_t X, int32_t Y) const { return V[static_cast<size_t>(Y) * W + X]; }
  TValue Clamped(int32_t X, int32_t Y) const { return At(std::clamp(X, 0, W - 1), std::clamp(Y, 0, H - 1)); }
  bool Contains(int32_t X, int32_t Y) const { return X >= 0 && Y >= 0 && X < W && Y < H; }
};
using TPlainBytes = TPlain<uint8_t>;
using TPlainWords = TPlain<uint16_t>;

// Copies any bitmap that has Width, Height and GetPixel. The element type is GetPixel's return
// type with reference and const removed, so byte bitmaps give TPlainBytes and 16-bit ones give
// TPlainWords.
template <class TBitmap>
auto Plain(const TBitmap& B) {
  TPlain<std::remove_cv_t<std::remove_reference_t<decltype(B.GetPixel(0, 0))>>> R;
  R.W = B.Width();
  R.H = B.Height();
  for (int32_t Y = 0; Y < B.Height(); ++Y)
    for (int32_t X = 0; X < B.Width(); ++X) R.V.push_back(B.GetPixel(X, Y));
  return R;
}

using TKernel = TGaussianAntiAliasing::TGaussianKernel;

// Stage 1 of one axis, the moments in double precision.
inline TGaussianDistribution ReferenceEstimate(const TPlainBytes& Mask, const TPlainWords& G, int32_t X, int32_t Y,
                                               int32_t DX, int32_t DY) {
  // When the mask is equal on both sides of the pixel, the default-constructed distribution is
  // returned unchanged.
  TGaussianDistribution D;
  // M and Gv read the mask and the gradient K steps along the axis (DX, DY) from the pixel, with
  // clamping at the border.
  auto M = [&](int32_t K) { return Mask.Clamped(X + K * DX, Y + K * DY); };
  auto Gv = [&](int32_t K) { return static_cast<double>(static_cast<float>(G.Clamped(X + K * DX, Y + K * DY))); };
  const uint8_t A = M(-1), B = M(1);
  if (A == B) return D;
  // Index 1 uses a window of 5 and needs the mask to stay A for 5 steps on one side and B for 5
  // steps on the other. Otherwise Index 0 uses a window of 2, and the second moment is computed
  // only if those 2 steps match.
  int32_t Index = 1;
  bool Consistent = true;
  for (int32_t K = 2; K <= 5; ++K)
    if (M(-K) != A || M(K) != B) Consistent = false;
  if (!Consistent) {
    Index = 0;
    Consistent = M(-2) == A && M(2) == B;
  }
  const int32_t N = Index == 1 ? 5 : 2;
  // L and R are running minima going outwards from the centre, so each side's profile can only
  // fall. S starts with the centre value and adds both sides at each step, while M1 weights the
  // right-minus-left difference by the distance.
  double L = Gv(0), R = Gv(0), S = Gv(0), M1 = 0;
  for (int32_t K = 1; K <= N; ++K) {
    L = std::min(L, Gv(-K));
    R = std::min(R, Gv(K));
    M1 = M1 + K * (R - L);
    S = S + L + R;
  }
  // Every minimum is at most the centre gradient, which is at least 0. So S is zero exactly when
  // the centre gradient is zero, and then no estimate is made.
  if (S <= 0) return D;
  D.Mean = static_cast<float>(M1 / S);
  if (Consistent) {
    L = R = Gv(0);
    double M2 = 0;
    for (int32_t K = 1; K <= N; ++K) {
      L = std::min(L, Gv(-K));
      R = std::min(R, Gv(K));
      M2 = M2 + K * K * (L + R);
    }
    // When the neighbourhood is not consistent, Sigma keeps its default and only the mean is
    // estimated.
    D.Sigma = static_cast<float>(M2 / S);
  }
  // After the correction for the window, Sigma is clamped to 0..8 and Mean to -0.5..0.5.
  TGaussianAntiAliasing::CorrectDistribution(Index, D);
  D.Sigma = std::clamp(D.Sigma, 0.0f, 8.0f);
  D.Mean = std::clamp(D.Mean, -0.5f, 0.5f);
  D.Valid = true;
  return D;
}

struct TReferenceEdges {
  TPlainBytes EdgeMask, SigmaX, SigmaY, Cells;
};

// Stage 1: the corrected boundary values, the width maps and the touched cells.
inline TReferenceEdges ReferenceAntialiasEdges(const TPlainBytes& Mask, const TPlainWords& GX, const TPlainWords& GY,
                                               const std::vector<TPoint>& Points, TGaussianAntiAliasingMethod Method) {
  TReferenceEdges R;
  R.EdgeMask = Mask;
  // The width maps start at zero. Cells has one byte per 16 x 16 block, rounded up, so a width of
  // 600 gives (600+15)/16 = 38 columns.
  R.SigmaX = R.SigmaY = TPlainBytes{Mask.W, Mask.H, std::vector<uint8_t>(Mask.V.size(), 0)};
  R.Cells = TPlainBytes{(Mask.W + 15) / 16, (Mask.H + 15) / 16, {}};
  R.Cells.V.assign(static_cast<size_t>(R.Cells.W) * R.Cells.H, 0);
  // Interpolates between the mask values on the two sides of P. With A=0, B=200 and Offset 0.5 it
  // gives 100.
  auto Center = [&](TPoint P, float Offset, int32_t DX, int32_t DY) {
    const int32_t A = Mask.Clamped(P.X - DX, P.Y - DY), B = Mask.Clamped(P.X + DX, P.Y + DY);
    return A + Round(static_cast<float>(B - A) * Offset);
  };
  // Stores the width as a byte where 31.875 maps a Sigma of 8 to 255, and writes it up to 3 Sigma
  // on each side. Sigma 2 gives V=64 over 13 pixels. std::max keeps the wider value where spreads
  // overlap.
  auto Spread = [](TPlainBytes& Map, TPoint P, float Sigma, int32_t DX, int32_t DY) {
    const int32_t Reach = Round(3 * Sigma);
    const uint8_t V = static_cast<uint8_t>(Round(Sigma * 31.875f));
    for (int32_t K = -Reach; K <= Reach; ++K)
      if (Map.Contains(P.X + K * DX, P.Y + K * DY))
        Map.At(P.X + K * DX, P.Y + K * DY) = std::max(Map.At(P.X + K * DX, P.Y + K * DY), V);
  };
  for (const TPoint& P : Points) {
    const TGaussianDistribution DX = ReferenceEstimate(Mask, GX, P.X, P.Y, 1, 0);
    const TGaussianDistribution DY = ReferenceEstimate(Mask, GY, P.X, P.Y, 0, 1);
    // Each axis adds weight only if its estimate is valid. Gx=30 and Gy=10 give Wx 0.75 and Wy
    // 0.25. When neither axis counts, both weights are 0 and the pixel becomes 0.
    const float Gx = DX.Valid ? static_cast<float>(GX.At(P.X, P.Y)) : 0.0f;
    const float Gy = DY.Valid ? static_cast<float>(GY.At(P.X, P.Y)) : 0.0f;
    const float Wx = Gx + Gy > 0 ? Gx / (Gx + Gy) : 0.0f, Wy = Gx + Gy > 0 ? Gy / (Gx + Gy) : 0.0f;
    const int32_t Cx = Center(P, 0.5f - DX.Mean, 1, 0), Cy = Center(P, 0.5f - DY.Mean, 0, 1);
    int32_t V = Round(static_cast<float>(Cx) * Wx + static_cast<float>(Cy) * Wy);
    if (Method == gaNone) V = V < 128 ? 0 : 255;
    R.EdgeMask.At(P.X, P.Y) = static_cast<uint8_t>(V);
    // Only gaMedium and the softer methods record widths and mark the 3 x 3 cells around the
    // pixel's cell, clipped to the grid. gaNone and gaSharp stop at the edge values.
    if (Method >= gaMedium) {
      Spread(R.SigmaX, P, Wx * DX.Sigma, 1, 0);
      Spread(R.SigmaY, P, Wy * DY.Sigma, 0, 1);
      for (int32_t CY = P.Y / 16 - 1; CY <= P.Y / 16 + 1; ++CY)
        for (int32_t CX = P.X / 16 - 1; CX <= P.X / 16 + 1; ++CX)
          if (R.Cells.Contains(CX, CY)) R.Cells.At(CX, CY) = 1;
    }
  }
  return R;
}

// Visits every pixel of each marked cell, with cells taken row by row. The last cells are cut at W
// and H, so with W=600 column 37 covers X 592..599.
template <class F>
void ForTouchedCells(const TPlainBytes& Cells, int32_t W, int32_t H, F&& Body) {
  for (int32_t CY = 0; CY < Cells.H; ++CY)
    for (int32_t CX = 0; CX < Cells.W; ++CX)
      if (Cells.At(CX, CY) == 1)
        for (int32_t Y = 16 * CY; Y < std::min(16 * CY + 16, H); ++Y)
          for (int32_t X = 16 * CX; X < std::min(16 * CX + 16, W); ++X) Body(X, Y);
}

// Stage 2, the smoothing of one width map: horizontally into a copy, then vertically back.
template <class TSum>
void ReferenceBlurSigma(TPlainBytes& Map, const TPlainBytes& Cells) {
  // Every width map is smoothed with the same kernel, of sigma 2, indexed from -R to R.
  TKernel K;
  int32_t R;
  TGaussianAntiAliasing::CalculateKernel(2.0f, K, R);
  // Pixels outside the touched cells keep their values, and neighbours read from them enter the
  // sums unsmoothed.
  TPlainBytes Temp = Map;
  ForTouchedCells(Cells, Map.W, Map.H, [&](int32_t X, int32_t Y) {
    TSum S = 0;
    for (int32_t I = -R; I <= R; ++I) S = S + static_cast<TSum>(Map.Clamped(X + I, Y)) * K[I];
    Temp.At(X, Y) = static_cast<uint8_t>(Round(S));
  });
  Map = Temp;
  ForTouchedCells(Cells, Map.W, Map.H, [&](int32_t X, int32_t Y) {
    TSum S = 0;
    for (int32_t I = -R; I <= R; ++I) S = S + static_cast<TSum>(Temp.Clamped(X, Y + I)) * K[I];
    Map.At(X, Y) = static_cast<uint8_t>(Round(S));
  });
}

// Stage 2, the blur of the edge mask with the two widths of each pixel (maps already smoothed);
// TSum is the precision of the outer (vertical) sum, TInnerSum that of the inner ones.
template <class TSum, class TInnerSum = TSum>
TPlainBytes ReferenceBlurSelection(const TPlainBytes& Edge, const TPlainBytes& SX, const TPlainBytes& SY,
                                   const TPlainBytes& Cells, float Scaling) {
  // Reads always come from Edge and writes go to Result, so already blurred pixels never feed into
  // their neighbours' sums.
  TPlainBytes Result = Edge;
  ForTouchedCells(Cells, Edge.W, Edge.H, [&](int32_t X, int32_t Y) {
    // Turns the stored byte back into a width: 255 means 8 times Scaling, and 64 with Scaling 1
    // gives about 2.01.
    const float SigmaX = static_cast<float>(SX.At(X, Y)) * Scaling * 8 / 255;
    const float SigmaY = static_cast<float>(SY.At(X, Y)) * Scaling * 8 / 255;
    TKernel KX, KY;
    int32_t RX, RY;
    TGaussianAntiAliasing::CalculateKernel(SigmaX, KX, RX);
    TGaussianAntiAliasing::CalculateKernel(SigmaY, KY, RY);
    TSum Sum = 0;
    // The kernel changes from pixel to pixel, so the whole 2D window is summed here instead of
    // running two separate passes.
    for (int32_t J = -RY; J <= RY; ++J) {
      TInnerSum Inner = 0;
      for (int32_t I = -RX; I <= RX; ++I) Inner = Inner + KX[I] * static_cast<TInnerSum>(Edge.Clamped(X + I, Y + J));
      Sum = Sum + KY[J] * static_cast<TSum>(Inner);
    }
    Result.At(X, Y) = static_cast<uint8_t>(Round(Sum));
  });
  return Result;
}

}  // namespace varnix::test
