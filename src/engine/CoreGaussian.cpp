#include "engine/CoreGaussian.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/Numbers.h"
#include "core/CoreFilters.h"
#include "engine/ParallelLoops.h"
#include "engine/VectorMath.h"

namespace varnix {

namespace {

// Rows per worker below which a pass is not worth splitting.
constexpr int32_t MinRowsPerWorker = 32;

// Dest[i] := sum over k = -Radius ... Radius of Kernel[k] x Line[i + k], accumulated in single
// precision in increasing k (a correlation). Line must be readable from -Radius to
// Count - 1 + Radius. Sixteen outputs at a time (two eight-lane vectors), then eight: each lane
// performs the same sequence of operations as the scalar loop.
VARNIX_AVX2_CLONES
void ConvolveLine(const float* Line, int32_t Count, const float* Kernel, int32_t Radius, float* Dest) {
  int32_t I = 0;
  for (; I + 16 <= Count; I += 16) {
    TFloat8 S0 = {}, S1 = {};
    for (int32_t K = -Radius; K <= Radius; ++K) {
      TFloat8 Tap, A, B;
      Broadcast8(Tap, Kernel[K]);
      Load8(A, Line + I + K);
      Load8(B, Line + I + 8 + K);
      S0 = S0 + Tap * A;
      S1 = S1 + Tap * B;
    }
    Store8(Dest + I, S0);
    Store8(Dest + I + 8, S1);
  }
  for (; I + 8 <= Count; I += 8) {
    TFloat4 S0 = {}, S1 = {};
    for (int32_t K = -Radius; K <= Radius; ++K) {
      const TFloat4 Tap = Broadcast4(Kernel[K]);
      S0 = S0 + Tap * Load4(Line + I + K);
      S1 = S1 + Tap * Load4(Line + I + 4 + K);
    }
    Store4(Dest + I, S0);
    Store4(Dest + I + 4, S1);
  }
  for (; I < Count; ++I) {
    float S = 0;
    for (int32_t K = -Radius; K <= Radius; ++K) S = S + Kernel[K] * Line[I + K];
    Dest[I] = S;
  }
}

// For one output row: S[x] := sum over k of Kernel[k] x Rows[k][x] (Rows[k] being the source row
// at offset k, clamped into the image), then Dest[x] := Dest[x] + S[x]^2. Per pixel this is the
// column-wise correlation of a vertical pass with the edge rows repeated outward.
VARNIX_AVX2_CLONES
void ConvolveRowSqrAdd(const float* const* Rows, int32_t Width, const float* Kernel, int32_t Radius, float* Dest) {
  int32_t X = 0;
  for (; X + 16 <= Width; X += 16) {
    TFloat8 S0 = {}, S1 = {};
    for (int32_t K = -Radius; K <= Radius; ++K) {
      TFloat8 Tap, A, B;
      Broadcast8(Tap, Kernel[K]);
      Load8(A, Rows[K] + X);
      Load8(B, Rows[K] + X + 8);
      S0 = S0 + Tap * A;
      S1 = S1 + Tap * B;
    }
    TFloat8 D0, D1;
    Load8(D0, Dest + X);
    Load8(D1, Dest + X + 8);
    Store8(Dest + X, D0 + S0 * S0);
    Store8(Dest + X + 8, D1 + S1 * S1);
  }
  for (; X + 8 <= Width; X += 8) {
    TFloat4 S0 = {}, S1 = {};
    for (int32_t K = -Radius; K <= Radius; ++K) {
      const TFloat4 Tap = Broadcast4(Kernel[K]);
      S0 = S0 + Tap * Load4(Rows[K] + X);
      S1 = S1 + Tap * Load4(Rows[K] + X + 4);
    }
    Store4(Dest + X, Load4(Dest + X) + S0 * S0);
    Store4(Dest + X + 4, Load4(Dest + X + 4) + S1 * S1);
  }
  for (; X < Width; ++X) {
    float S = 0;
    for (int32_t K = -Radius; K <= Radius; ++K) S = S + Kernel[K] * Rows[K][X];
    Dest[X] = Dest[X] + S * S;
  }
}

// Reports the progress of a pass split between workers: every worker counts its finished lines,
// and worker 0 (the calling thread, the only one that may write the reporter) reports the total.
class TPassProgress {
 public:
  TPassProgress(TProgressReporter& Progress, int32_t Lines, float Start, float Span)
      : FProgress(Progress), FLines(Lines), FStart(Start), FSpan(Span) {}

  // Called after each line; answers false once the pass should stop.
  bool LineDone(int32_t Worker) {
    const int32_t Done = FDone.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Worker == 0) FProgress.Report(static_cast<float>(Done) * FSpan / static_cast<float>(FLines) + FStart);
    return !FProgress.Cancelled();
  }
  void Complete() { FProgress.Report(FSpan + FStart); }

 private:
  TProgressReporter& FProgress;
  std::atomic<int32_t> FDone{0};
  const int32_t FLines;
  const float FStart;
  const float FSpan;
};

}  // namespace

TGaussianGradientConverter::TGaussianGradientConverter(float Sigma) : FSigma(Sigma) {}

TGaussianGradientConverter::~TGaussianGradientConverter() = default;

bool TGaussianGradientConverter::GetInterface(const TGUID& IID, void** Obj) {
  return FindInterface<IColorToGradientConverter, IProgressReporter>(this, IID, Obj) ||
         TInterfacedObject::GetInterface(IID, Obj);
}

void TGaussianGradientConverter::GenerateKernels(TGaussianDerivative Derivative) {
  // 3 x Sigma, rounded with halves to even: Sigma 1.5 gives 4. The product is formed in double
  // precision, where it is exact; a single-precision product could itself round onto a half
  // (or off one) and move the radius.
  const double Sigma = FSigma;
  FRadius = CoreFilters::Limit(Round(3.0 * Sigma), 1, MaxGaussianRadius);
  TGaussianKernel G;
  double Sum = 0;
  for (int32_t I = -FRadius; I <= FRadius; ++I) {
    G[I] = static_cast<float>(std::exp(-static_cast<double>(I) * I / (2 * Sigma * Sigma)));
    Sum += G[I];
  }
  const double Scale = 1 / Sum;
  for (int32_t I = -FRadius; I <= FRadius; ++I) G[I] = static_cast<float>(G[I] * Scale);
  TGaussianKernel D;
  const double Factor = -1 / (Sigma * Sigma);
  for (int32_t I = -FRadius; I <= FRadius; ++I) D[I] = static_cast<float>(I * Factor * G[I]);
  if (Derivative == gdX) {
    FHorizontalKernel = D;
    FVerticalKernel = G;
  } else {
    FHorizontalKernel = G;
    FVerticalKernel = D;
  }
}

void TGaussianGradientConverter::Convolve(const TAbstractColorBitmap* Source, TFloatGrayscaleBitmap* SqX,
                                          TFloatGrayscaleBitmap* SqY, float EndProgress) {
  const int32_t Width = Source->Width();
  const int32_t Height = Source->Height();
  SqX->Resize(Width, Height);
  SqY->Resize(Width, Height);
  GenerateKernels(gdX);
  const int32_t Radius = FRadius;
  const int32_t Window = 2 * Radius + 1;
  // The derivative taps and the Gaussian taps (gdX: the derivative along rows, the Gaussian along
  // columns; gdY the other way round).
  const TGaussianKernel Derivative = FHorizontalKernel;
  const TGaussianKernel Gaussian = FVerticalKernel;
  const float* const D = Derivative.Center();
  const float* const G = Gaussian.Center();
  // The usual source is a L*a*b* float image, read directly; any other goes through its
  // channel accessor.
  const TFloatColorBitmap* FloatSource = dynamic_cast<const TFloatColorBitmap*>(Source);

  // One sweep down the rows does both passes of both derivatives for all three channels. Each
  // source row is split into its channels, in line buffers whose edge values repeat Radius times
  // outward, and filtered horizontally twice per channel, with the derivative and with the
  // Gaussian taps, into rings of the last 2 x Radius + 1 filtered rows. An output row then takes
  // its vertical taps from the rings (the edge rows repeated): the Gaussian over the
  // derivative-filtered rows for SqX, the derivative over the Gaussian-filtered rows for SqY,
  // each adding the three squared responses in channel order to a row that starts at 0. Every
  // pixel thus gets exactly the sums of a whole horizontal pass followed by a whole vertical pass
  // per channel and direction, without the intermediate image and with one read of the source.
  FProgress.StartAction(EndProgress, nullptr);
  TPassProgress Pass(FProgress, Height, 0.0f, 1.0f);
  ParallelSlices(Height, MinRowsPerWorker, [&](int32_t Worker, int32_t Begin, int32_t End) {
    std::vector<float> Buffers, Rings;
    const size_t LineLength = static_cast<size_t>(Width) + 2 * MaxGaussianRadius;
    const size_t RingSize = static_cast<size_t>(Window) * static_cast<size_t>(Width);
    GuardAllocation([&] {
      Buffers.resize(3 * LineLength);
      Rings.resize(2 * 3 * RingSize);
    });
    float* const Lines[3] = {Buffers.data() + MaxGaussianRadius, Buffers.data() + LineLength + MaxGaussianRadius,
                             Buffers.data() + 2 * LineLength + MaxGaussianRadius};
    // Ring K (0: filtered with the derivative taps, 1: with the Gaussian taps) of a channel.
    auto Filtered = [&](int32_t K, int32_t Channel, int32_t Row) {
      return Rings.data() + static_cast<size_t>(K * 3 + Channel) * RingSize +
             static_cast<size_t>(Row % Window) * static_cast<size_t>(Width);
    };
    int32_t NextRow = std::max(0, Begin - Radius);  // the next source row to filter horizontally
    const float* Rows[2 * MaxGaussianRadius + 1];
    for (int32_t Y = Begin; Y < End; ++Y) {
      for (const int32_t Last = std::min(Height - 1, Y + Radius); NextRow <= Last; ++NextRow) {
        if (FloatSource) {
          const float* S = reinterpret_cast<const float*>(FloatSource->Address(0, NextRow));
          float* const L0 = Lines[0];
          float* const L1 = Lines[1];
          float* const L2 = Lines[2];
          for (int32_t X = 0; X < Width; ++X) {
            L0[X] = S[3 * X];
            L1[X] = S[3 * X + 1];
            L2[X] = S[3 * X + 2];
          }
        } else {
          for (int32_t Channel = 0; Channel < 3; ++Channel)
            for (int32_t X = 0; X < Width; ++X) Lines[Channel][X] = Source->GetFloatColorChannel(X, NextRow, Channel);
        }
        for (int32_t Channel = 0; Channel < 3; ++Channel) {
          float* const Line = Lines[Channel];
          for (int32_t J = 1; J <= Radius; ++J) {
            Line[-J] = Line[0];
            Line[Width - 1 + J] = Line[Width - 1];
          }
          ConvolveLine(Line, Width, D, Radius, Filtered(0, Channel, NextRow));
          ConvolveLine(Line, Width, G, Radius, Filtered(1, Channel, NextRow));
        }
      }
      float* const DX = SqX->Address(0, Y);
      float* const DY = SqY->Address(0, Y);
      std::fill_n(DX, Width, 0.0f);
      std::fill_n(DY, Width, 0.0f);
      for (int32_t Channel = 0; Channel < 3; ++Channel) {
        for (int32_t K = -Radius; K <= Radius; ++K)
          Rows[K + Radius] = Filtered(0, Channel, CoreFilters::Limit(Y + K, 0, Height - 1));
        ConvolveRowSqrAdd(Rows + Radius, Width, G, Radius, DX);
      }
      for (int32_t Channel = 0; Channel < 3; ++Channel) {
        for (int32_t K = -Radius; K <= Radius; ++K)
          Rows[K + Radius] = Filtered(1, Channel, CoreFilters::Limit(Y + K, 0, Height - 1));
        ConvolveRowSqrAdd(Rows + Radius, Width, D, Radius, DY);
      }
      if (!Pass.LineDone(Worker)) return;
    }
  });
  // The kernels as the Y derivative leaves them.
  GenerateKernels(gdY);
  if (FProgress.Cancelled()) return;
  Pass.Complete();
}

void TGaussianGradientConverter::Convert(const TAbstractColorBitmap* Source, TWordGrayscaleBitmap* Gradient,
                                         TWordGrayscaleBitmap* XGradient, TWordGrayscaleBitmap* YGradient) {
  const int32_t Width = Source->Width();
  const int32_t Height = Source->Height();
  TOwned<TFloatGrayscaleBitmap> SqX(NewObject<TFloatGrayscaleBitmap>());
  TOwned<TFloatGrayscaleBitmap> SqY(NewObject<TFloatGrayscaleBitmap>());
  Convolve(Source, SqX.get(), SqY.get(), 0.8f);
  if (FProgress.Cancelled()) return;

  // The three maxima, each replaced only by a strictly greater value; maxima of slices combine
  // into the same values whatever the split.
  struct TMaxima {
    float X = 0, Y = 0, Sum = 0;
  };
  std::vector<TMaxima> Partial(MaxEngineThreads);
  ParallelSlices(Height, MinRowsPerWorker, [&](int32_t Worker, int32_t Begin, int32_t End) {
    TMaxima M;
    for (int32_t Y = Begin; Y < End; ++Y) {
      const float* PX = SqX->Address(0, Y);
      const float* PY = SqY->Address(0, Y);
      for (int32_t X = 0; X < Width; ++X) {
        if (PX[X] > M.X) M.X = PX[X];
        if (PY[X] > M.Y) M.Y = PY[X];
        const float S = PX[X] + PY[X];
        if (S > M.Sum) M.Sum = S;
      }
    }
    Partial[static_cast<size_t>(Worker)] = M;
  });
  TMaxima Max;
  for (const TMaxima& M : Partial) {
    if (M.X > Max.X) Max.X = M.X;
    if (M.Y > Max.Y) Max.Y = M.Y;
    if (M.Sum > Max.Sum) Max.Sum = M.Sum;
  }

  FProgress.StartAction(1.0f, nullptr);
  // A maximum of 0 means that every value of that output is 0; the scale 0 writes zeros.
  const float Top = static_cast<float>(FRange - 1);
  const float ScaleX = Max.X > 0 ? Top / std::sqrt(Max.X) : 0.0f;
  const float ScaleY = Max.Y > 0 ? Top / std::sqrt(Max.Y) : 0.0f;
  const float ScaleSum = Max.Sum > 0 ? Top / std::sqrt(Max.Sum) : 0.0f;
  Gradient->Resize(Width, Height);
  XGradient->Resize(Width, Height);
  YGradient->Resize(Width, Height);

  TPassProgress Pass(FProgress, Height, 0.0f, 1.0f);
  ParallelSlices(Height, MinRowsPerWorker, [&](int32_t Worker, int32_t Begin, int32_t End) {
    for (int32_t Y = Begin; Y < End; ++Y) {
      const float* PX = SqX->Address(0, Y);
      const float* PY = SqY->Address(0, Y);
      uint16_t* G = Gradient->Address(0, Y);
      uint16_t* GX = XGradient->Address(0, Y);
      uint16_t* GY = YGradient->Address(0, Y);
      // Four pixels at a time: every lane takes the same single-precision square root, product
      // and rounding as the one-pixel loop (the values lie in 0 ... 65535, where the inline
      // rounding is exact).
      int32_t X = 0;
      for (; X + 4 <= Width; X += 4) {
        const TFloat4 VX = Load4(PX + X);
        const TFloat4 VY = Load4(PY + X);
        StoreRoundedWords4(GX + X, Sqrt4(VX) * Broadcast4(ScaleX));
        StoreRoundedWords4(GY + X, Sqrt4(VY) * Broadcast4(ScaleY));
        StoreRoundedWords4(G + X, Sqrt4(VX + VY) * Broadcast4(ScaleSum));
      }
      for (; X < Width; ++X) {
        GX[X] = static_cast<uint16_t>(Round(std::sqrt(PX[X]) * ScaleX));
        GY[X] = static_cast<uint16_t>(Round(std::sqrt(PY[X]) * ScaleY));
        G[X] = static_cast<uint16_t>(Round(std::sqrt(PX[X] + PY[X]) * ScaleSum));
      }
      if (!Pass.LineDone(Worker)) return;
    }
  });
  // Worker 0 may finish before the others; once every row is written the pass has ended.
  if (!FProgress.Cancelled()) Pass.Complete();
}

}  // namespace varnix
