#include "refine/CoreAntiAliasing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "common/Numbers.h"
#include "core/CoreFilters.h"
#include "engine/ParallelLoops.h"
#include "engine/VectorMath.h"

namespace varnix {

namespace {

constexpr int32_t CellSize = 16;

// Below these sizes the passes over whole bitmaps and over the points run on one worker: starting
// a second would cost more than it saves.
constexpr int64_t MinParallelPixels = 1 << 18;
constexpr int32_t MinParallelPoints = 1024;

// Dest := Source (size and content), the rows copied in bands by the engine's workers.
void CopyBitmap(const TGrayscaleBitmap* Source, TGrayscaleBitmap* Dest) {
  if (Source == Dest) return;
  Dest->Resize(Source->Width(), Source->Height());
  const int32_t Height = Source->Height();
  const size_t RowSize = static_cast<size_t>(Source->RowSize());
  if (RowSize == 0 || Height == 0) return;
  const int32_t Workers = static_cast<int64_t>(Source->Width()) * Height < MinParallelPixels ? 1 : EngineThreadCount();
  ParallelSlices(Height, Height / Workers, [&](int32_t, int32_t Begin, int32_t End) {
    std::memcpy(Dest->Bits() + RowSize * static_cast<size_t>(Begin), Source->Bits() + RowSize * static_cast<size_t>(Begin),
                RowSize * static_cast<size_t>(End - Begin));
  });
}

// A value stored into a byte pixel is the low byte of the rounded value. The smoothing passes
// only round weighted sums of bytes, which lie in 0 ... 256.
inline uint8_t RoundByte(float Value) { return static_cast<uint8_t>(static_cast<int32_t>(RoundHalfEven(Value))); }

// Copies the 64 bytes at Source to Dest and returns a bit per byte, bit C set where Source[C]
// differs from Source[C - 1]. REQUIRES: Source[-1 ... 63] readable.
inline uint64_t CopyBytes64WithChanges(const uint8_t* Source, uint8_t* Dest) {
  uint64_t Bits = 0;
#if defined(__SSE2__)
  for (int32_t K = 0; K < 4; ++K) {
    __m128i Left, Here;
    std::memcpy(&Left, Source + 16 * K - 1, sizeof(Left));
    std::memcpy(&Here, Source + 16 * K, sizeof(Here));
    std::memcpy(Dest + 16 * K, &Here, sizeof(Here));
    const uint32_t Equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Left, Here)));
    Bits |= static_cast<uint64_t>(~Equal & 0xFFFFu) << (16 * K);
  }
#else
  for (int32_t C = 0; C < 64; ++C) {
    Dest[C] = Source[C];
    Bits |= static_cast<uint64_t>(Source[C] != Source[C - 1]) << C;
  }
#endif
  return Bits;
}

// Whether the N bytes from P all equal V; eight at a time.
bool AllBytesEqual(const uint8_t* P, int32_t N, uint8_t V) {
  const uint64_t Pattern = 0x0101010101010101ull * V;
  int32_t I = 0;
  for (; I + 8 <= N; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, P + I, sizeof(Word));
    if (Word != Pattern) return false;
  }
  for (; I < N; ++I)
    if (P[I] != V) return false;
  return true;
}

}  // namespace

// ---- TGaussianAntiAliasing -----------------------------------------------------------------

TGaussianAntiAliasing::TGaussianAntiAliasing(TGaussianAntiAliasingMethod Method)
    : FCells(NewObject<TGrayscaleBitmap>()),
      FMethod(Method),
      FEdgeMask(NewObject<TGrayscaleBitmap>()),
      FSigmaX(NewObject<TGrayscaleBitmap>()),
      FSigmaY(NewObject<TGrayscaleBitmap>()),
      FTemp(NewObject<TGrayscaleBitmap>()) {}

TGaussianAntiAliasing::~TGaussianAntiAliasing() = default;

bool TGaussianAntiAliasing::GetInterface(const TGUID& IID, void** Obj) {
  return FindInterface<IAntiAliasing, IProgressReporter>(this, IID, Obj) || TOwnedObject::GetInterface(IID, Obj);
}

float TGaussianAntiAliasing::GetSigmaScaling() const {
  switch (FMethod) {
    case gaMedium:
      return 0.5f;
    case gaVerySoft:
      return 2.0f;
    default:
      return 1.0f;
  }
}

TGaussianDistribution TGaussianAntiAliasing::EstimateDistribution(const TGrayscaleBitmap* Mask,
                                                                  const TWordGrayscaleBitmap* Gradient, int32_t X,
                                                                  int32_t Y, int32_t DX, int32_t DY) {
  TGaussianDistribution Result;
  auto M = [&](int32_t K) { return Mask->GetClippedValue(TPoint{X + K * DX, Y + K * DY}); };
  auto G = [&](int32_t K) { return static_cast<double>(Gradient->GetClippedFloatValue(X + K * DX, Y + K * DY)); };
  const uint8_t A = M(-1);
  const uint8_t B = M(1);
  if (A == B) return Result;  // no edge across the pixel along this axis

  // The long window when the mask is constant on both sides over it, else the short one.
  int32_t Index = 1;
  bool Consistent = true;
  for (int32_t K = 2; K <= EstimationSizes[1] && Consistent; ++K) Consistent = M(-K) == A && M(K) == B;
  if (!Consistent) {
    Index = 0;
    Consistent = M(-2) == A && M(2) == B;
  }
  const int32_t N = EstimationSizes[Index];

  // First moment of the gradient profile, each side made non-increasing away from the pixel by
  // a running minimum.
  const double Center = G(0);
  double L = Center, R = Center, S = Center, M1 = 0;
  for (int32_t K = 1; K <= N; ++K) {
    L = std::min(L, G(-K));
    R = std::min(R, G(K));
    M1 = M1 + K * (R - L);
    S = S + L + R;
  }
  if (S <= 0) return Result;
  Result.Mean = static_cast<float>(M1 / S);
  if (Consistent) {
    L = Center;
    R = Center;
    double M2 = 0;
    for (int32_t K = 1; K <= N; ++K) {
      L = std::min(L, G(-K));
      R = std::min(R, G(K));
      M2 = M2 + static_cast<double>(K * K) * (L + R);
    }
    Result.Sigma = static_cast<float>(M2 / S);
  }
  CorrectDistribution(Index, Result);
  Result.Sigma = std::clamp(Result.Sigma, 0.0f, 8.0f);
  Result.Mean = std::clamp(Result.Mean, -0.5f, 0.5f);
  Result.Valid = true;
  return Result;
}

void TGaussianAntiAliasing::CorrectDistribution(int32_t SizeIndex, TGaussianDistribution& Distribution) {
  const double* C = CalculatedSigmaValues[SizeIndex];
  const double* A = ActualSigmaValues;
  const double* F = MeanCorrectionValues[SizeIndex];
  const double Measured = Distribution.Sigma;
  int32_t I;
  double T;
  if (C[0] >= Measured) {
    I = 1;
    T = 0;
  } else {
    I = 10;
    T = 1;
    for (int32_t J = 1; J <= 10; ++J)
      if (C[J] > Measured) {
        I = J;
        T = (Measured - C[J - 1]) / (C[J] - C[J - 1]);
        break;
      }
  }
  Distribution.Sigma = static_cast<float>(A[I - 1] + (A[I] - A[I - 1]) * T);
  Distribution.Mean = static_cast<float>(Distribution.Mean * (F[I - 1] + (F[I] - F[I - 1]) * T));
}

int32_t TGaussianAntiAliasing::CalculateCenterValue(const TGrayscaleBitmap* Bitmap, TPoint P, float Offset, int32_t DX,
                                                    int32_t DY) {
  const int32_t A = Bitmap->GetClippedValue(TPoint{P.X - DX, P.Y - DY});
  const int32_t B = Bitmap->GetClippedValue(TPoint{P.X + DX, P.Y + DY});
  return A + Round(static_cast<float>(B - A) * Offset);
}

void TGaussianAntiAliasing::SetSigmaValues(TGrayscaleBitmap* Bitmap, TPoint P, float Sigma, int32_t DX, int32_t DY) {
  SetSigmaValuesInRows(Bitmap, P, Sigma, DX, DY, 0, Bitmap->Height());
}

void TGaussianAntiAliasing::SetSigmaValuesInRows(TGrayscaleBitmap* Bitmap, TPoint P, float Sigma, int32_t DX, int32_t DY,
                                                 int32_t RowBegin, int32_t RowEnd) {
  // (Steps along a row never leave P's row; steps down a column leave the rows at once.)
  if (DY == 0 && (P.Y < RowBegin || P.Y >= RowEnd)) return;
  const int32_t R = Round(3.0f * Sigma);
  int32_t First = -R, Last = R;
  if (DY > 0) {
    First = std::max(First, RowBegin - P.Y);
    Last = std::min(Last, RowEnd - 1 - P.Y);
  }
  if (First > Last) return;
  const uint8_t V = static_cast<uint8_t>(Round(Sigma * 31.875f));
  for (int32_t K = First; K <= Last; ++K) {
    const TPoint Q{P.X + K * DX, P.Y + K * DY};
    if (!Bitmap->ContainsPoint(Q) || Q.Y < RowBegin || Q.Y >= RowEnd) continue;
    uint8_t* Pixel = Bitmap->Address(Q.X, Q.Y);
    if (*Pixel < V) *Pixel = V;
  }
}

void TGaussianAntiAliasing::CalculateKernel(float Sigma, TGaussianKernel& Kernel, int32_t& Radius) {
  const float S = std::min(Sigma, 8.0f);
  Radius = Round(3.0f * S);
  const double Width = std::max(static_cast<double>(S), 0.01);
  const double C = -0.5 / (Width * Width);
  double Sum = 0;
  for (int32_t K = -Radius; K <= Radius; ++K) {
    Kernel[K] = static_cast<float>(std::exp(static_cast<double>(K * K) * C));
    Sum += Kernel[K];
  }
  const double Scale = 1 / Sum;
  for (int32_t K = -Radius; K <= Radius; ++K) Kernel[K] = static_cast<float>(Kernel[K] * Scale);
}

void TGaussianAntiAliasing::TouchCells(TPoint P, int32_t CellRowBegin, int32_t CellRowEnd) {
  const int32_t CX = P.X / CellSize;
  const int32_t CY = P.Y / CellSize;
  const int32_t Top = std::max(CY - 1, CellRowBegin);
  const int32_t Bottom = std::min(CY + 2, CellRowEnd);
  if (Top < Bottom) FCells->FillRect(TRect{CX - 1, Top, CX + 2, Bottom}, 1);
}

void TGaussianAntiAliasing::InitializeBitmaps(const TGrayscaleBitmap* Mask, const TWordGrayscaleBitmap* XGradient,
                                              const TWordGrayscaleBitmap* YGradient, const TPointList* Points) {
  const int32_t Width = Mask->Width();
  const int32_t Height = Mask->Height();
  FCells->Resize((Width + CellSize - 1) / CellSize, (Height + CellSize - 1) / CellSize);
  FCells->Clear();
  FEdgeMask->Resize(Width, Height);
  FSigmaX->Resize(Width, Height);
  FSigmaY->Resize(Width, Height);
  const bool Soften = FMethod >= gaMedium;
  // What each point gives, worked out first and applied in list order afterwards.
  struct TPointResult {
    float SigmaX, SigmaY;  // the widths to spread along each axis
    uint8_t Value;         // the corrected value
  };
  const int32_t Count = Points->Count();
  std::vector<TPointResult> Results;
  GuardAllocation([&] { Results.resize(static_cast<size_t>(Count)); });
  // Every read goes to Mask, never to EdgeMask, so the points can be estimated in any order, and
  // the workers do it while they copy the mask into EdgeMask and clear the width maps, each a
  // band of rows (the layouts of Mask and EdgeMask are the same).
  const bool Small = static_cast<int64_t>(Width) * Height < MinParallelPixels && Count < MinParallelPoints;
  const int32_t Workers = Small ? 1 : EngineThreadCount();
  ParallelSlices(Workers, 1, [&](int32_t, int32_t Begin, int32_t End) {
    const int32_t RowsBegin = static_cast<int32_t>(static_cast<int64_t>(Height) * Begin / Workers);
    const int32_t RowsEnd = static_cast<int32_t>(static_cast<int64_t>(Height) * End / Workers);
    const size_t Offset = static_cast<size_t>(RowsBegin) * static_cast<size_t>(FEdgeMask->RowSize());
    const size_t Length = static_cast<size_t>(RowsEnd - RowsBegin) * static_cast<size_t>(FEdgeMask->RowSize());
    if (Length > 0) {
      std::memcpy(FEdgeMask->Bits() + Offset, Mask->Bits() + Offset, Length);
      std::memset(FSigmaX->Bits() + Offset, 0, Length);
      std::memset(FSigmaY->Bits() + Offset, 0, Length);
    }
    const int32_t PointsBegin = static_cast<int32_t>(static_cast<int64_t>(Count) * Begin / Workers);
    const int32_t PointsEnd = static_cast<int32_t>(static_cast<int64_t>(Count) * End / Workers);
    for (int32_t I = PointsBegin; I < PointsEnd; ++I) {
      const TPoint P = Points->GetPoint(I);
      const TGaussianDistribution DX = EstimateDistribution(Mask, XGradient, P.X, P.Y, 1, 0);
      const TGaussianDistribution DY = EstimateDistribution(Mask, YGradient, P.X, P.Y, 0, 1);
      const float GX = DX.Valid ? XGradient->GetFloatValue(P.X, P.Y) : 0.0f;
      const float GY = DY.Valid ? YGradient->GetFloatValue(P.X, P.Y) : 0.0f;
      float WX = 0, WY = 0;
      if (GX + GY > 0) {
        WX = GX / (GX + GY);
        WY = GY / (GX + GY);
      }
      const int32_t CX = CalculateCenterValue(Mask, P, 0.5f - DX.Mean, 1, 0);
      const int32_t CY = CalculateCenterValue(Mask, P, 0.5f - DY.Mean, 0, 1);
      int32_t V = Round(static_cast<float>(CX) * WX + static_cast<float>(CY) * WY);
      if (FMethod == gaNone) V = V < 128 ? 0 : 255;
      Results[static_cast<size_t>(I)] = TPointResult{WX * DX.Sigma, WY * DY.Sigma, static_cast<uint8_t>(V)};
    }
  });
  // The results in list order. Every write either sets a value or raises one to a maximum, so
  // the workers can each take a band of whole cell rows and apply, in list order, the part of
  // every point's writes that falls inside it.
  const int32_t CellRows = FCells->Height();
  const int32_t ApplyWorkers = Small || !Soften ? 1 : std::min(EngineThreadCount(), std::max(CellRows, 1));
  ParallelSlices(ApplyWorkers, 1, [&](int32_t, int32_t Begin, int32_t End) {
    const int32_t CellBegin = static_cast<int32_t>(static_cast<int64_t>(CellRows) * Begin / ApplyWorkers);
    const int32_t CellEnd = static_cast<int32_t>(static_cast<int64_t>(CellRows) * End / ApplyWorkers);
    const int32_t RowBegin = CellBegin * CellSize;
    const int32_t RowEnd = std::min(CellEnd * CellSize, Height);
    for (int32_t I = 0; I < Count; ++I) {
      const TPoint P = Points->GetPoint(I);
      const TPointResult& R = Results[static_cast<size_t>(I)];
      if (P.Y >= RowBegin && P.Y < RowEnd) FEdgeMask->SetValue(P, R.Value);
      if (Soften) {
        SetSigmaValuesInRows(FSigmaX.get(), P, R.SigmaX, 1, 0, RowBegin, RowEnd);
        SetSigmaValuesInRows(FSigmaY.get(), P, R.SigmaY, 0, 1, RowBegin, RowEnd);
        TouchCells(P, CellBegin, CellEnd);
      }
    }
  });
}

void TGaussianAntiAliasing::AntialiasEdges(const TGrayscaleBitmap* Mask, ISelectionGradient* Gradient,
                                           const TPointList* Points) {
  InitializeBitmaps(Mask, Gradient->GetXGradient(), Gradient->GetYGradient(), Points);
}

void TGaussianAntiAliasing::SoftenEdges(TGrayscaleBitmap* Result) {
  if (FMethod == gaNone || FMethod == gaSharp) {
    CopyBitmap(FEdgeMask.get(), Result);
    return;
  }
  BlurSigmaBitmap(FSigmaX.get(), 0);
  BlurSigmaBitmap(FSigmaY.get(), 1);
  FProgress.StartAction(1.0f, nullptr);
  BlurSelection(Result);
  FProgress.Finish();
}

void TGaussianAntiAliasing::AntiAlias(const TGrayscaleBitmap* Mask, ISelectionGradient* Gradient, TGrayscaleBitmap* Result,
                                      const TPointList* Points) {
  AntialiasEdges(Mask, Gradient, Points);
  SoftenEdges(Result);
}

void TGaussianAntiAliasing::ConvolveTouchedCells(TGaussianConvolveProc Proc) {
  const int32_t Columns = FCells->Width();
  const int32_t Rows = FCells->Height();
  const int32_t Width = FCurrent->Width();
  const int32_t Height = FCurrent->Height();
  // Cell rows are independent (each pass reads one bitmap and writes another, or writes only
  // pixels it never reads), so the workers take them in any order; only worker 0 reports.
  std::atomic<int32_t> RowsDone{0};
  ParallelIndices(Rows, [&](int32_t Worker, int32_t CY) {
    const uint8_t* Cell = FCells->Address(0, CY);
    for (int32_t CX = 0; CX < Columns; ++CX)
      if (Cell[CX] == 1)
        (this->*Proc)(TRect{CellSize * CX, CellSize * CY, std::min(CellSize * CX + CellSize, Width),
                            std::min(CellSize * CY + CellSize, Height)});
    const int32_t Done = RowsDone.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Worker == 0) FProgress.Report(static_cast<float>(Done) / static_cast<float>(Rows));
    return !FProgress.Cancelled();
  });
  if (Rows > 0) FProgress.Report(static_cast<float>(RowsDone.load()) / static_cast<float>(Rows));
}

void TGaussianAntiAliasing::BlurSigmaBitmap(TGrayscaleBitmap* Bitmap, int32_t Index) {
  CalculateKernel(2.0f, FKernel, FKernelRadius);
  FCurrent = Bitmap;
  // The horizontal pass writes Temp inside the touched cells; the vertical pass reads Temp there
  // and the map itself elsewhere, and writes the map inside the touched cells only. That gives
  // the same values as copying the map into Temp before the horizontal pass and Temp back into
  // the map after it, without the two whole-image copies.
  FTemp->Resize(Bitmap->Width(), Bitmap->Height());
  FProgress.StartAction((static_cast<float>(Index) + 0.5f) * 0.3f, nullptr);
  ConvolveTouchedCells(&TGaussianAntiAliasing::ConvolveHor);
  // Temp is complete in every touched cell only when the pass was not cancelled.
  if (FProgress.Cancelled()) return;
  FProgress.StartAction(static_cast<float>(Index + 1) * 0.3f, nullptr);
  ConvolveTouchedCells(&TGaussianAntiAliasing::ConvolveVer);
}

void TGaussianAntiAliasing::ConvolveHor(const TRect& R) {
  const int32_t Width = FCurrent->Width();
  const int32_t KR = FKernelRadius;
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    const uint8_t* S = FCurrent->Address(0, Y);
    uint8_t* D = FTemp->Address(0, Y);
    int32_t X = R.Left;
    while (X < R.Right) {
      if (X - KR >= 0 && X + 3 + KR <= Width - 1 && X + 4 <= R.Right) {
        // Four pixels whose taps need no clamping.
        if (AllBytesEqual(S + X - KR, 2 * KR + 4, 0)) {
          std::memset(D + X, 0, 4);
        } else {
          TFloat4 Sum = {};
          for (int32_t K = -KR; K <= KR; ++K) Sum = Sum + LoadBytes4(S + X + K) * Broadcast4(FKernel[K]);
          StoreRoundedBytes4(D + X, Sum);
        }
        X += 4;
        continue;
      }
      float Sum = 0;
      for (int32_t K = -KR; K <= KR; ++K)
        Sum = Sum + static_cast<float>(S[CoreFilters::Limit(X + K, 0, Width - 1)]) * FKernel[K];
      D[X] = RoundByte(Sum);
      ++X;
    }
  }
}

void TGaussianAntiAliasing::ConvolveVer(const TRect& R) {
  const int32_t Height = FCurrent->Height();
  const int32_t KR = FKernelRadius;
  const uint8_t* Rows[2 * TGaussianKernel::MaxRadius + 1];
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    // Inside touched cells the horizontally smoothed values are in Temp; elsewhere the map
    // itself still holds them unchanged.
    for (int32_t K = -KR; K <= KR; ++K) {
      const int32_t Row = CoreFilters::Limit(Y + K, 0, Height - 1);
      Rows[K + KR] = CellTouched(R.Left, Row) ? FTemp->Address(0, Row) : FCurrent->Address(0, Row);
    }
    uint8_t* D = FCurrent->Address(0, Y);
    int32_t X = R.Left;
    for (; X + 4 <= R.Right; X += 4) {
      uint32_t Any = 0;
      for (int32_t K = 0; K <= 2 * KR; ++K) {
        uint32_t Word;
        std::memcpy(&Word, Rows[K] + X, sizeof(Word));
        Any |= Word;
      }
      if (Any == 0) {
        std::memset(D + X, 0, 4);
        continue;
      }
      TFloat4 Sum = {};
      for (int32_t K = -KR; K <= KR; ++K) Sum = Sum + LoadBytes4(Rows[K + KR] + X) * Broadcast4(FKernel[K]);
      StoreRoundedBytes4(D + X, Sum);
    }
    for (; X < R.Right; ++X) {
      float Sum = 0;
      for (int32_t K = -KR; K <= KR; ++K) Sum = Sum + static_cast<float>(Rows[K + KR][X]) * FKernel[K];
      D[X] = RoundByte(Sum);
    }
  }
}

void TGaussianAntiAliasing::BlurSelection(TGrayscaleBitmap* Result) {
  CopyBitmap(FEdgeMask.get(), Result);
  FCurrent = Result;
  // The widths are bytes, so ConvolveSelection needs at most 256 different kernels.
  const float Scaling = GetSigmaScaling();
  GuardAllocation([&] { FSelectionKernels.assign(256, TSelectionKernel{}); });
  for (int32_t B = 0; B < 256; ++B) {
    TSelectionKernel& K = FSelectionKernels[static_cast<size_t>(B)];
    CalculateKernel(static_cast<float>(B) * Scaling * 8.0f / 255.0f, K.Kernel, K.Radius);
    float Sum = 0;
    for (int32_t I = -K.Radius; I <= K.Radius; ++I) Sum = Sum + K.Kernel[I] * 255.0f;
    K.FullSum = Sum;
  }
  ConvolveTouchedCells(&TGaussianAntiAliasing::ConvolveSelection);
}

float TGaussianAntiAliasing::SelectionInnerSum(int32_t X, int32_t Row, const TSelectionKernel& K) const {
  const uint8_t* E = FEdgeMask->Address(0, Row);
  const int32_t Width = FEdgeMask->Width();
  const int32_t R = K.Radius;
  float Sum = 0;
  if (X - R >= 0 && X + R < Width) {
    // A segment of one value sums to exactly what the loop would give: 0 for 0, the kernel's
    // precomputed sum for 255.
    const uint8_t First = E[X - R];
    if ((First == 0 || First == 255) && AllBytesEqual(E + X - R, 2 * R + 1, First)) return First == 0 ? 0.0f : K.FullSum;
    for (int32_t I = -R; I <= R; ++I) Sum = Sum + K.Kernel[I] * static_cast<float>(E[X + I]);
    return Sum;
  }
  for (int32_t I = -R; I <= R; ++I) Sum = Sum + K.Kernel[I] * static_cast<float>(E[CoreFilters::Limit(X + I, 0, Width - 1)]);
  return Sum;
}

void TGaussianAntiAliasing::ConvolveSelectionPixel(int32_t X, int32_t Y, int32_t Base, float* Memo, bool* Known,
                                                   int32_t& MemoWidth) {
  const uint8_t BX = FSigmaX->GetPixel(X, Y);
  const uint8_t BY = FSigmaY->GetPixel(X, Y);
  // Two widths of 0 are the single tap 1: the pixel keeps its EdgeMask value, which Result
  // already holds.
  if (BX == 0 && BY == 0) return;
  const int32_t Height = FEdgeMask->Height();
  const TSelectionKernel& KX = FSelectionKernels[BX];
  const TSelectionKernel& KY = FSelectionKernels[BY];
  if (BX != MemoWidth) {
    MemoWidth = BX;
    std::fill_n(Known, SelectionMemoSize, false);
  }
  float Sum = 0;
  for (int32_t J = -KY.Radius; J <= KY.Radius; ++J) {
    const int32_t Row = CoreFilters::Limit(Y + J, 0, Height - 1);
    const int32_t M = Row - Base;
    if (!Known[M]) {
      Memo[M] = SelectionInnerSum(X, Row, KX);
      Known[M] = true;
    }
    Sum = Sum + KY.Kernel[J] * Memo[M];
  }
  FCurrent->SetPixel(X, Y, RoundByte(Sum));
}

void TGaussianAntiAliasing::ConvolveSelection(const TRect& R) {
  const int32_t Width = FEdgeMask->Width();
  const int32_t Height = FEdgeMask->Height();
  constexpr int32_t MaxRadius = TGaussianKernel::MaxRadius;
  // Rows reach MaxRadius beyond the cell on each side.
  const int32_t Base = std::max(0, R.Top - MaxRadius);
  // Four neighbouring pixels of a row at a time, one per vector lane, each with its own kernels.
  // A lane runs through the taps of the widest kernel of the four; the taps of its own kernel
  // outside its radius are 0 (the kernels are kept with zeros there), and a product of 0 and a
  // finite value added to a sum leaves it unchanged, so every lane's sums take exactly the
  // values of the pixel's own loops, in the same order.
  //
  // The inner (horizontal) sums of a group of four columns are remembered by row for as long as
  // the next pixels down have the same four X widths.
  TFloat4 Memo4[SelectionMemoSize];
  bool Known4[SelectionMemoSize];
  float Memo[SelectionMemoSize];
  bool Known[SelectionMemoSize];
  TFloat4 TapsX[2 * MaxRadius + 1];
  TFloat4 TapsY[2 * MaxRadius + 1];
  // The part of EdgeMask the cell's unclamped inner sums read (the columns they reach, the rows of
  // the memo), copied together, and for each of its rows a bit per column that is set where the
  // value differs from the one to its left: a segment is of one value when none of its bits
  // after the first is set.
  constexpr int32_t WindowWidth = CellSize + 2 * MaxRadius;
  static_assert(WindowWidth <= 64, "a window row's change bits fit one 64-bit word");
  const int32_t WindowLeft = std::max(0, R.Left - MaxRadius);
  const int32_t WindowColumns = std::min(Width, R.Right + MaxRadius) - WindowLeft;
  const int32_t WindowEnd = std::min(Height, R.Bottom + MaxRadius);
  uint8_t Window[SelectionMemoSize][WindowWidth];
  uint64_t Changes[SelectionMemoSize];
  for (int32_t Row = Base; Row < WindowEnd; ++Row) {
    const uint8_t* const Source = FEdgeMask->Address(WindowLeft, Row);
    uint8_t* const W = Window[Row - Base];
    if (WindowLeft > 0 && WindowColumns == WindowWidth) {
      // (The bit of the first column compares it with the column before the window; no segment
      // begins before that column, so the bit is never looked at.)
      Changes[Row - Base] = CopyBytes64WithChanges(Source, W);
    } else {
      std::memcpy(W, Source, static_cast<size_t>(WindowColumns));
      uint64_t Bits = 0;
      for (int32_t C = 1; C < WindowColumns; ++C) Bits |= static_cast<uint64_t>(W[C] != W[C - 1]) << C;
      Changes[Row - Base] = Bits;
    }
  }
  int32_t X = R.Left;
  for (; X + 4 <= R.Right; X += 4) {
    uint32_t MemoWidths = 0;  // the four X widths whose sums Memo4 holds, when MemoValid
    bool MemoValid = false;
    for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
      const uint8_t* const BX = FSigmaX->Address(X, Y);
      const uint8_t* const BY = FSigmaY->Address(X, Y);
      uint32_t WidthsX, WidthsY;
      std::memcpy(&WidthsX, BX, 4);
      std::memcpy(&WidthsY, BY, 4);
      if ((WidthsX | WidthsY) == 0) continue;  // all four keep their EdgeMask values
      const TSelectionKernel* KX[4] = {&FSelectionKernels[BX[0]], &FSelectionKernels[BX[1]], &FSelectionKernels[BX[2]],
                                       &FSelectionKernels[BX[3]]};
      const TSelectionKernel* KY[4] = {&FSelectionKernels[BY[0]], &FSelectionKernels[BY[1]], &FSelectionKernels[BY[2]],
                                       &FSelectionKernels[BY[3]]};
      const int32_t RX = std::max(std::max(KX[0]->Radius, KX[1]->Radius), std::max(KX[2]->Radius, KX[3]->Radius));
      const int32_t RY = std::max(std::max(KY[0]->Radius, KY[1]->Radius), std::max(KY[2]->Radius, KY[3]->Radius));
      if (X - RX < 0 || X + 3 + RX > Width - 1) {
        // Taps that need clamping (near the left or right edge of the document): one pixel at a
        // time.
        MemoValid = false;
        for (int32_t L = 0; L < 4; ++L) {
          int32_t MemoWidth = -1;
          ConvolveSelectionPixel(X + L, Y, Base, Memo, Known, MemoWidth);
        }
        continue;
      }
      if (!MemoValid || WidthsX != MemoWidths) {
        MemoWidths = WidthsX;
        MemoValid = true;
        std::fill_n(Known4, SelectionMemoSize, false);
        for (int32_t I = -RX; I <= RX; ++I)
          TapsX[I + MaxRadius] = TFloat4{KX[0]->Kernel[I], KX[1]->Kernel[I], KX[2]->Kernel[I], KX[3]->Kernel[I]};
      }
      // The inner sums of the rows the vertical kernels reach (clamped rows repeat an end row).
      // Rows of one value are looked up; the others are summed four rows at a time, as four
      // independent sums.
      const int32_t Lowest = std::max(Y - RY, 0);
      const int32_t Highest = std::min(Y + RY, Height - 1);
      int32_t Pending[4];
      int32_t PendingCount = 0;
      auto SumPending = [&]() {
        const uint8_t* E[4];
        TFloat4 Inner[4] = {};
        for (int32_t K = 0; K < 4; ++K) E[K] = Window[Pending[K < PendingCount ? K : 0] - Base] + (X - WindowLeft);
        if (PendingCount == 4) {
          for (int32_t I = -RX; I <= RX; ++I) {
            const TFloat4 Tap = TapsX[I + MaxRadius];
            Inner[0] = Inner[0] + Tap * LoadBytes4(E[0] + I);
            Inner[1] = Inner[1] + Tap * LoadBytes4(E[1] + I);
            Inner[2] = Inner[2] + Tap * LoadBytes4(E[2] + I);
            Inner[3] = Inner[3] + Tap * LoadBytes4(E[3] + I);
          }
        } else {
          for (int32_t K = 0; K < PendingCount; ++K)
            for (int32_t I = -RX; I <= RX; ++I) Inner[K] = Inner[K] + TapsX[I + MaxRadius] * LoadBytes4(E[K] + I);
        }
        for (int32_t K = 0; K < PendingCount; ++K) {
          Memo4[Pending[K] - Base] = Inner[K];
          Known4[Pending[K] - Base] = true;
        }
        PendingCount = 0;
      };
      for (int32_t Row = Lowest; Row <= Highest; ++Row) {
        if (Known4[Row - Base]) continue;
        const int32_t Left = X - RX - WindowLeft;  // the segment's first column in the window
        const uint8_t First = Window[Row - Base][Left];
        const uint64_t Inside = ((uint64_t(1) << (2 * RX + 3)) - 1) << (Left + 1);  // its other columns
        if ((First == 0 || First == 255) && (Changes[Row - Base] & Inside) == 0) {
          // A segment of one value sums to what the loop would give: 0 for 0, each kernel's
          // precomputed sum for 255 (every lane's segment lies inside this one).
          Memo4[Row - Base] = First == 0 ? TFloat4{} : TFloat4{KX[0]->FullSum, KX[1]->FullSum, KX[2]->FullSum, KX[3]->FullSum};
          Known4[Row - Base] = true;
          continue;
        }
        Pending[PendingCount++] = Row;
        if (PendingCount == 4) SumPending();
      }
      if (PendingCount > 0) SumPending();
      for (int32_t J = -RY; J <= RY; ++J)
        TapsY[J + MaxRadius] = TFloat4{KY[0]->Kernel[J], KY[1]->Kernel[J], KY[2]->Kernel[J], KY[3]->Kernel[J]};
      TFloat4 Sum = {};
      for (int32_t J = -RY; J <= RY; ++J)
        Sum = Sum + TapsY[J + MaxRadius] * Memo4[CoreFilters::Limit(Y + J, 0, Height - 1) - Base];
      // A lane whose two widths are 0 computes its EdgeMask value (single taps 1), which Result
      // already holds.
      StoreRoundedBytes4(FCurrent->Address(X, Y), Sum);
    }
  }
  // Columns left over at the right edge of the document.
  for (; X < R.Right; ++X) {
    int32_t MemoWidth = -1;
    for (int32_t Y = R.Top; Y < R.Bottom; ++Y) ConvolveSelectionPixel(X, Y, Base, Memo, Known, MemoWidth);
  }
}

// ---- TSimpleAntiAliasing -------------------------------------------------------------------

bool TSimpleAntiAliasing::GetInterface(const TGUID& IID, void** Obj) {
  return FindInterface<IAntiAliasing>(this, IID, Obj) || TInterfacedObject::GetInterface(IID, Obj);
}

uint8_t TSimpleAntiAliasing::CalculateSqValue(const TGrayscaleBitmap* Mask, const TWordGrayscaleBitmap* Gradient, TPoint A,
                                              TPoint P, TPoint B) {
  const double GA = Gradient->GetValue(A);
  const double GP = Gradient->GetValue(P);
  const double GB = Gradient->GetValue(B);
  const int32_t MA = Mask->GetValue(A);
  const int32_t MB = Mask->GetValue(B);
  // The parabola through the three samples, A at -1, P at 0, B at +1.
  const double Curvature = (GA + GB) * 0.5 - GP;
  const double Slope = (GB - GA) * 0.5;
  if (Curvature == 0) return static_cast<uint8_t>((MA + MB) / 2);
  const double T = -Slope / (2 * Curvature);
  if (T <= -0.5) return static_cast<uint8_t>(MB);
  if (T >= 0.5) return static_cast<uint8_t>(MA);
  return static_cast<uint8_t>(Round(MA * (0.5 + T) + MB * (0.5 - T)));
}

void TSimpleAntiAliasing::AntiAlias(const TGrayscaleBitmap* Mask, ISelectionGradient* Gradient, TGrayscaleBitmap* Result,
                                    const TPointList* Points) {
  Result->Assign(Mask);
  const TWordGrayscaleBitmap* G = Gradient->GetGradient();
  const int32_t Width = Mask->Width();
  const int32_t Height = Mask->Height();
  for (int32_t I = 0; I < Points->Count(); ++I) {
    const TPoint P = Points->GetPoint(I);
    const bool InnerX = P.X > 0 && P.X < Width - 1;
    const bool InnerY = P.Y > 0 && P.Y < Height - 1;
    const TPoint L = InnerX ? TPoint{P.X - 1, P.Y} : P;
    const TPoint R = InnerX ? TPoint{P.X + 1, P.Y} : P;
    const TPoint T = InnerY ? TPoint{P.X, P.Y - 1} : P;
    const TPoint B = InnerY ? TPoint{P.X, P.Y + 1} : P;
    const int32_t ML = Mask->GetValue(L), MR = Mask->GetValue(R), MT = Mask->GetValue(T), MB = Mask->GetValue(B);
    if (MT == MB && ML == MR) {
      Result->SetValue(P, static_cast<uint8_t>((MT + ML) / 2));
      continue;
    }
    bool Horizontal;
    if (MT == MB) {
      Horizontal = true;
    } else if (ML == MR) {
      Horizontal = false;
    } else {
      const int32_t GP = G->GetValue(P), GL = G->GetValue(L), GR = G->GetValue(R), GT = G->GetValue(T),
                    GB = G->GetValue(B);
      const bool RidgeH = GL < GP && GR < GP;
      const bool RidgeV = GT < GP && GB < GP;
      if (RidgeH && RidgeV) {
        const int32_t DH = std::abs(GL - GP) + std::abs(GR - GP);
        const int32_t DV = std::abs(GT - GP) + std::abs(GB - GP);
        Horizontal = DH > DV;
      } else {
        Horizontal = RidgeH;
      }
    }
    Result->SetValue(P, Horizontal ? CalculateSqValue(Mask, G, L, P, R) : CalculateSqValue(Mask, G, T, P, B));
  }
}

}  // namespace varnix
