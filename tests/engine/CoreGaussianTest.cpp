/*
 * Tests the Gaussian gradient converter, which turns a three-channel float image into three 16-bit
 * images: the combined gradient magnitude and its X and Y parts, each scaled so its largest value
 * is 65535. Most tests build a seeded random image, run Convert and compare the bytes with
 * ReferenceConvert, a slow scalar version that takes its kernels from the same converter class, so
 * only the convolution code differs. Further cases check the kernel radius and taps, equal bytes
 * with one and two workers, flat and step images, the range, the progress and cancellation.
 */
#include "engine/CoreGaussian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "EngineTestUtils.h"
#include "common/Numbers.h"

namespace varnix {
namespace {

using test::TThreadCountScope;

// A fixed seed makes each image reproducible; the first channel is drawn from [0, 100), the other
// two from [-80, 80).
TOwned<TFloatColorBitmap> RandomLab(int32_t Width, int32_t Height, uint32_t Seed) {
  TOwned<TFloatColorBitmap> B(NewObject<TFloatColorBitmap>());
  B->Resize(Width, Height);
  std::mt19937 Random(Seed);
  std::uniform_real_distribution<float> L(0, 100), AB(-80, 80);
  for (int32_t Y = 0; Y < Height; ++Y)
    for (int32_t X = 0; X < Width; ++X) B->SetPixel(X, Y, TFloatColorPixel{L(Random), AB(Random), AB(Random)});
  return B;
}

// Holds the three outputs in the order Convert takes them: combined, X, Y.
struct TGradients {
  TOwned<TWordGrayscaleBitmap> G{NewObject<TWordGrayscaleBitmap>()};
  TOwned<TWordGrayscaleBitmap> X{NewObject<TWordGrayscaleBitmap>()};
  TOwned<TWordGrayscaleBitmap> Y{NewObject<TWordGrayscaleBitmap>()};
};

// Tests that pass no sigma use 1.5, which gives a kernel radius of 4.
TGradients Convert(const TAbstractColorBitmap& Source, float Sigma = 1.5f) {
  TGradients R;
  InterfacePtr<IColorToGradientConverter> C(NewObject<TGaussianGradientConverter>(Sigma));
  C->Convert(&Source, R.G.get(), R.X.get(), R.Y.get());
  return R;
}

// The conversion written out step by step, one line at a time with padded line buffers and the
// vertical pass column by column: what the optimised converter must reproduce bit for bit.
std::vector<std::vector<uint16_t>> ReferenceConvert(const TFloatColorBitmap& Source, float Sigma) {
  const int32_t W = Source.Width(), H = Source.Height();
  // The raw pointer reaches the kernel methods, and Keep holds the object for as long as they are
  // used.
  TGaussianGradientConverter* Kernels = NewObject<TGaussianGradientConverter>(Sigma);
  InterfacePtr<IColorToGradientConverter> Keep(Kernels);
  std::vector<float> Sq[2];
  // Dir 0 builds the gdX kernels and Dir 1 the gdY ones; Sq[Dir] sums the squared response over
  // the three channels.
  for (int32_t Dir = 0; Dir < 2; ++Dir) {
    Kernels->GenerateKernels(Dir == 0 ? gdX : gdY);
    const int32_t R = Kernels->Radius();
    Sq[Dir].assign(static_cast<size_t>(W) * H, 0.0f);
    std::vector<float> Inter(static_cast<size_t>(W) * H);
    // 50 spare slots on each side hold the padding, enough for the largest radius, 50; for 37 x 23
    // the buffer has 137 floats and Line starts at index 50.
    std::vector<float> Buffer(static_cast<size_t>(std::max(W, H)) + 100);
    float* Line = Buffer.data() + 50;
    for (int32_t C = 0; C < 3; ++C) {
      for (int32_t Y = 0; Y < H; ++Y) {
        for (int32_t X = 0; X < W; ++X) Line[X] = Source.GetFloatColorChannel(X, Y, C);
        // Pads by repeating the first and last pixel R times.
        for (int32_t J = 1; J <= R; ++J) Line[-J] = Line[0], Line[W - 1 + J] = Line[W - 1];
        for (int32_t I = 0; I < W; ++I) {
          float S = 0;
          // Sums in float, tap by tap from -R to R; the exact comparisons make this order of
          // additions part of the expected result.
          for (int32_t K = -R; K <= R; ++K) S = S + Kernels->HorizontalKernel()[K] * Line[I + K];
          Inter[static_cast<size_t>(Y) * W + I] = S;
        }
      }
      // The vertical pass filters the row results column by column.
      for (int32_t X = 0; X < W; ++X) {
        for (int32_t Y = 0; Y < H; ++Y) Line[Y] = Inter[static_cast<size_t>(Y) * W + X];
        for (int32_t J = 1; J <= R; ++J) Line[-J] = Line[0], Line[H - 1 + J] = Line[H - 1];
        for (int32_t I = 0; I < H; ++I) {
          float S = 0;
          for (int32_t K = -R; K <= R; ++K) S = S + Kernels->VerticalKernel()[K] * Line[I + K];
          float& D = Sq[Dir][static_cast<size_t>(I) * W + X];
          D = D + S * S;
        }
      }
    }
  }
  // Each output is scaled by its own maximum over the whole image.
  float MaxX = 0, MaxY = 0, MaxSum = 0;
  for (size_t I = 0; I < Sq[0].size(); ++I) {
    MaxX = std::max(MaxX, Sq[0][I]);
    MaxY = std::max(MaxY, Sq[1][I]);
    MaxSum = std::max(MaxSum, Sq[0][I] + Sq[1][I]);
  }
  // A maximum of 0 (a flat image) gives scale 0 instead of dividing by zero. With Max 4, the scale
  // is 65535 / 2 = 32767.5, and a pixel whose sum is 4 maps to 2 x 32767.5 = 65535.
  auto Scale = [](float Max) { return Max > 0 ? 65535.0f / std::sqrt(Max) : 0.0f; };
  const float SX = Scale(MaxX), SY = Scale(MaxY), SS = Scale(MaxSum);
  std::vector<std::vector<uint16_t>> Out(3, std::vector<uint16_t>(Sq[0].size()));
  for (size_t I = 0; I < Sq[0].size(); ++I) {
    // The largest value scales to exactly 65535, so every cast fits in 16 bits.
    Out[0][I] = static_cast<uint16_t>(Round(std::sqrt(Sq[0][I] + Sq[1][I]) * SS));
    Out[1][I] = static_cast<uint16_t>(Round(std::sqrt(Sq[0][I]) * SX));
    Out[2][I] = static_cast<uint16_t>(Round(std::sqrt(Sq[1][I]) * SY));
  }
  return Out;
}

// Flattens row by row, the same order ReferenceConvert uses.
std::vector<uint16_t> Values(const TWordGrayscaleBitmap& B) {
  std::vector<uint16_t> R;
  for (int32_t Y = 0; Y < B.Height(); ++Y)
    for (int32_t X = 0; X < B.Width(); ++X) R.push_back(B.GetPixel(X, Y));
  return R;
}

// The cases show a floor of 1 (sigma 0.1) and a cap of 50 (sigma 20, where 3 x sigma is 60).
TEST(GaussianGradientConverterTest, KernelRadiusFollowsSigma) {
  struct {
    float Sigma;
    int32_t Radius;
  } const Cases[] = {{1.5f, 4}, {1.0f, 3}, {0.1f, 1}, {20.0f, 50}, {2.0f, 6},
                     // 3 x Sigma is 2.50000012 and 3.49999988: a product rounded to single
                     // precision would land on the half and round to 2 and 4.
                     {0x1.aaaaacp-1f, 3}, {0x1.2aaaaap+0f, 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Sigma);
    InterfacePtr<IColorToGradientConverter> Keep;
    TGaussianGradientConverter* Conv = NewObject<TGaussianGradientConverter>(C.Sigma);
    Keep = Conv;
    Conv->GenerateKernels(gdX);
    EXPECT_EQ(Conv->Radius(), C.Radius);
  }
}

// With sigma 1.5 the radius is 4, so the taps run from -4 to 4 and index 5 must read 0.
TEST(GaussianGradientConverterTest, GaussianTapsSumToOneAndDerivativeIsAntisymmetric) {
  TGaussianGradientConverter* Conv = NewObject<TGaussianGradientConverter>(1.5f);
  InterfacePtr<IColorToGradientConverter> Keep(Conv);
  Conv->GenerateKernels(gdX);
  const TGaussianKernel D = Conv->HorizontalKernel();
  const TGaussianKernel G = Conv->VerticalKernel();
  double Sum = 0;
  for (int32_t I = -4; I <= 4; ++I) Sum += G[I];
  EXPECT_NEAR(Sum, 1.0, 1e-6);
  EXPECT_EQ(D[0], 0.0f);
  for (int32_t I = 1; I <= 4; ++I) {
    EXPECT_EQ(D[-I], -D[I]);
    EXPECT_GT(D[-I], 0.0f);  // the correlation answers a rising ramp negatively
  }
  EXPECT_EQ(G[5], 0.0f);
  EXPECT_EQ(D[-5], 0.0f);
  // gdY swaps the kernels: the smoothing taps become horizontal and the derivative taps vertical.
  Conv->GenerateKernels(gdY);
  EXPECT_EQ(Conv->HorizontalKernel()[2], G[2]);
  EXPECT_EQ(Conv->VerticalKernel()[2], D[2]);
}

// A 1 x 1 image has every tap read from padding.
TEST(GaussianGradientConverterTest, MatchesTheLineByLineComputationExactly) {
  // Odd sizes exercise the vector loops' scalar tails; a column image the padded edges.
  struct {
    int32_t W, H;
    float Sigma;
  } const Cases[] = {{37, 23, 1.5f}, {3, 40, 1.5f}, {64, 17, 1.0f}, {1, 1, 1.5f}, {20, 9, 3.3f}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << " x " << C.H << " sigma " << C.Sigma);
    TOwned<TFloatColorBitmap> Lab = RandomLab(C.W, C.H, 7);
    const auto Expected = ReferenceConvert(*Lab, C.Sigma);
    TGradients R = Convert(*Lab, C.Sigma);
    EXPECT_EQ(Values(*R.G), Expected[0]);
    EXPECT_EQ(Values(*R.X), Expected[1]);
    EXPECT_EQ(Values(*R.Y), Expected[2]);
  }
}

// The result is also compared with the reference, so both runs must be equal and also correct.
TEST(GaussianGradientConverterTest, ParallelAndSerialRunsGiveTheSameBytes) {
  // Every pass of this size is split between two workers.
  TOwned<TFloatColorBitmap> Lab = RandomLab(301, 257, 3);
  auto Run = [&](int32_t Threads) {
    TThreadCountScope Scope(Threads);
    TGaussianGradientConverter* Conv = NewObject<TGaussianGradientConverter>(1.5f);
    InterfacePtr<IColorToGradientConverter> C(Conv);
    TGradients R;
    C->Convert(Lab.get(), R.G.get(), R.X.get(), R.Y.get());
    // The final pass reports its end whichever worker finishes last.
    EXPECT_FLOAT_EQ(Conv->GetProgress(), 1.0f);
    return std::vector<std::vector<uint16_t>>{Values(*R.G), Values(*R.X), Values(*R.Y)};
  };
  const auto Serial = Run(1);
  const auto Parallel = Run(2);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Serial[static_cast<size_t>(I)], Parallel[static_cast<size_t>(I)]) << "output " << I;
  // This holds only if neither worker count changes the order of additions.
  EXPECT_EQ(Serial, ReferenceConvert(*Lab, 1.5f));
}

// The colour step lies between x 9 and x 10, so one of those two pixels carries the image maximum
// and scales to 65535; x 0 and x 19 lie more than the radius of 4 away and stay near 0.
TEST(GaussianGradientConverterTest, VerticalStepEdgePeaksAtTheStep) {
  TOwned<TFloatColorBitmap> Lab(NewObject<TFloatColorBitmap>());
  Lab->Resize(20, 5);
  for (int32_t Y = 0; Y < 5; ++Y)
    for (int32_t X = 0; X < 20; ++X)
      Lab->SetPixel(X, Y, X < 10 ? TFloatColorPixel{50, 0, 0} : TFloatColorPixel{80, 10, -10});
  TGradients R = Convert(*Lab);
  for (int32_t Y = 0; Y < 5; ++Y) {
    EXPECT_EQ(std::max(R.X->GetPixel(9, Y), R.X->GetPixel(10, Y)), 65535);
    EXPECT_EQ(std::max(R.G->GetPixel(9, Y), R.G->GetPixel(10, Y)), 65535);
    EXPECT_LT(R.X->GetPixel(0, Y), 100);
    EXPECT_LT(R.G->GetPixel(19, Y), 100);
  }
}

// Every maximum is 0, so the scale is 0 and every output is 0.
TEST(GaussianGradientConverterTest, AllZeroImageGivesZeroOutputs) {
  TOwned<TFloatColorBitmap> Lab(NewObject<TFloatColorBitmap>());
  Lab->Resize(12, 7);
  for (int32_t Y = 0; Y < 7; ++Y)
    for (int32_t X = 0; X < 12; ++X) Lab->SetPixel(X, Y, TFloatColorPixel{0, 0, 0});
  TGradients R = Convert(*Lab);
  ASSERT_EQ(R.G->Width(), 12);
  ASSERT_EQ(R.G->Height(), 7);
  for (const TWordGrayscaleBitmap* B : {R.G.get(), R.X.get(), R.Y.get()})
    for (uint16_t V : Values(*B)) ASSERT_EQ(V, 0);
}

// Each output must equal the reference and hold one value throughout.
TEST(GaussianGradientConverterTest, UniformImageGivesOneValuePerOutput) {
  // Whatever tiny response the single-precision sums leave, every pixel gets the same one.
  TOwned<TFloatColorBitmap> Lab(NewObject<TFloatColorBitmap>());
  Lab->Resize(19, 11);
  for (int32_t Y = 0; Y < 11; ++Y)
    for (int32_t X = 0; X < 19; ++X) Lab->SetPixel(X, Y, TFloatColorPixel{53.2f, 17.9f, -41.3f});
  TGradients R = Convert(*Lab);
  const auto Expected = ReferenceConvert(*Lab, 1.5f);
  int32_t Output = 0;
  for (const TWordGrayscaleBitmap* B : {R.G.get(), R.X.get(), R.Y.get()}) {
    const std::vector<uint16_t> V = Values(*B);
    EXPECT_EQ(V, Expected[static_cast<size_t>(Output++)]);
    EXPECT_EQ(std::count(V.begin(), V.end(), V[0]), static_cast<std::ptrdiff_t>(V.size()));
  }
}

// The range is the 65536 levels of a 16-bit output, the same before and after a conversion.
TEST(GaussianGradientConverterTest, RangeAndProgress) {
  TGaussianGradientConverter* Conv = NewObject<TGaussianGradientConverter>(1.5f);
  InterfacePtr<IColorToGradientConverter> C(Conv);
  EXPECT_EQ(C->GetRange(), 65536);
  TOwned<TFloatColorBitmap> Lab = RandomLab(10, 10, 1);
  TGradients R;
  C->Convert(Lab.get(), R.G.get(), R.X.get(), R.Y.get());
  EXPECT_EQ(C->GetRange(), 65536);
  EXPECT_FLOAT_EQ(Conv->GetProgress(), 1.0f);
}

// The outputs are first filled with a 3 x 2 pattern of 777 so any write to them would show.
TEST(GaussianGradientConverterTest, CancelledBeforeTheConvolutionsLeavesOutputsUntouched) {
  TGaussianGradientConverter* Conv = NewObject<TGaussianGradientConverter>(1.5f);
  InterfacePtr<IColorToGradientConverter> C(Conv);
  TGradients R;
  for (TWordGrayscaleBitmap* B : {R.G.get(), R.X.get(), R.Y.get()}) {
    B->Resize(3, 2);
    for (int32_t Y = 0; Y < 2; ++Y)
      for (int32_t X = 0; X < 3; ++X) B->SetPixel(X, Y, 777);
  }
  // The cancel is set before Convert, so the conversion must stop before it resizes or writes any
  // output.
  Conv->Cancel();
  TOwned<TFloatColorBitmap> Lab = RandomLab(40, 30, 2);
  C->Convert(Lab.get(), R.G.get(), R.X.get(), R.Y.get());
  for (const TWordGrayscaleBitmap* B : {R.G.get(), R.X.get(), R.Y.get()}) {
    EXPECT_EQ(B->Width(), 3);
    for (uint16_t V : Values(*B)) EXPECT_EQ(V, 777);
  }
  EXPECT_LE(Conv->GetProgress(), 0.4f);
}

}  // namespace
}  // namespace varnix
