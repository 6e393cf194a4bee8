#include "engine/CoreWatershed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineTestUtils.h"

namespace varnix {
namespace {

using test::MaskRow;
using test::Points;
using test::TThreadCountScope;
using test::WordRow;

// The over-segmentation of a gradient, with the sort it needs.
struct TSegmentation {
  TOwned<TPixelSorter> Sorter{NewObject<TPixelSorter>()};
  TOwned<TPixelIterator> Iterator;
  TOwned<TIntegerGrayscaleBitmap> Labels{NewObject<TIntegerGrayscaleBitmap>()};
  TOwned<TRegionList> Regions{NewObject<TRegionList>()};
  TOwned<TSoilleWatershed> Watershed{NewObject<TSoilleWatershed>()};

  explicit TSegmentation(const TWordGrayscaleBitmap& Gradient) {
    Sorter->Sort(&Gradient, 65536);
    Iterator.reset(NewObject<TPixelIterator>(Sorter.get()));
    Watershed->CalculateWatershed(&Gradient, Iterator.get(), Labels.get(), Regions.get());
  }

  std::vector<int32_t> Row(int32_t Y = 0) const {
    std::vector<int32_t> R;
    for (int32_t X = 0; X < Labels->Width(); ++X) R.push_back(Labels->GetPixel(X, Y));
    return R;
  }

  // "r: n@level ..." per region, connections in list order.
  std::string Graph() const {
    std::string S;
    for (int32_t R = 0; R < Regions->RegionCount(); ++R) {
      S += std::to_string(R) + ":";
      for (int32_t C = Regions->GetFirstConnection(R); C != -1;) {
        const TRegionConnection Conn = Regions->GetConnection(C);
        S += " " + std::to_string(Conn.Region) + "@" + std::to_string(Conn.Level);
        C = Conn.Next;
      }
      S += "\n";
    }
    return S;
  }
};

TEST(SoilleWatershedTest, OneRowCases) {
  struct {
    const char* Name;
    std::initializer_list<uint16_t> Gradient;
    std::vector<int32_t> Labels;
    const char* Graph;
  } const Cases[] = {
      // The iterator meets x 3 before x 0; both level-1 pixels are in the first wave.
      {"4x1", {0, 1, 1, 0}, {1, 1, 0, 0}, "0:\n1:\n"},
      // The middle pixel is reached in the second wave from both sides and joins region 0.
      {"5x1", {0, 1, 1, 1, 0}, {1, 1, 0, 0, 0}, "0: 1@1\n1: 0@1\n"},
      {"constant", {4, 4, 4, 4}, {0, 0, 0, 0}, "0:\n"},
      {"1x1", {9}, {0}, "0:\n"},
      {"two basins", {0, 5, 9, 5, 0, 3, 7, 3, 0}, {2, 2, 1, 1, 1, 1, 0, 0, 0}, "0: 1@7\n1: 2@9 0@7\n2: 1@9\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwned<TWordGrayscaleBitmap> G = WordRow(C.Gradient);
    TSegmentation S(*G);
    EXPECT_EQ(S.Row(), C.Labels);
    EXPECT_EQ(S.Graph(), C.Graph);
    EXPECT_FLOAT_EQ(S.Watershed->GetProgress(), 1.0f);
  }
}

TEST(SoilleWatershedTest, EmptyGradientGivesEmptyResult) {
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  TSegmentation S(*G);
  EXPECT_EQ(S.Labels->Width(), 0);
  EXPECT_EQ(S.Labels->Height(), 0);
  EXPECT_EQ(S.Regions->RegionCount(), 0);
}

TEST(SoilleWatershedTest, NoisyImageLabelsEveryPixelWithConnectedRegions) {
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  G->Resize(61, 47);
  std::mt19937 Random(5);
  for (int32_t Y = 0; Y < 47; ++Y)
    for (int32_t X = 0; X < 61; ++X) G->SetPixel(X, Y, static_cast<uint16_t>(Random() % 40));
  TSegmentation S(*G);
  EXPECT_EQ(S.Watershed->Processed(), 61 * 47);
  std::vector<int32_t> Size(static_cast<size_t>(S.Regions->RegionCount()));
  for (int32_t Y = 0; Y < 47; ++Y)
    for (int32_t X = 0; X < 61; ++X) {
      const int32_t L = S.Labels->GetPixel(X, Y);
      ASSERT_GE(L, 0);
      ASSERT_LT(L, S.Regions->RegionCount());
      ++Size[static_cast<size_t>(L)];
    }
  for (int32_t R = 0; R < S.Regions->RegionCount(); ++R) ASSERT_GT(Size[static_cast<size_t>(R)], 0) << R;
  // Every adjacency is stored in both lists with the same level.
  for (int32_t R = 0; R < S.Regions->RegionCount(); ++R)
    for (int32_t C = S.Regions->GetFirstConnection(R); C != -1;) {
      const TRegionConnection Conn = S.Regions->GetConnection(C);
      bool Back = false;
      for (int32_t D = S.Regions->GetFirstConnection(Conn.Region); D != -1;) {
        const TRegionConnection B = S.Regions->GetConnection(D);
        Back = Back || (B.Region == R && B.Level == Conn.Level);
        D = B.Next;
      }
      ASSERT_TRUE(Back) << R << " -> " << Conn.Region;
      C = Conn.Next;
    }
}

// The over-segmentation written out as the level-by-level walk of the iterator, with Connect for
// every meeting: what the optimised implementation must reproduce, labels and lists alike.
TSegmentation ReferenceSegmentation(const TWordGrayscaleBitmap& Gradient, std::vector<int32_t>& Labels) {
  TSegmentation S(Gradient);  // only its sorter, iterator and region list are reused
  const int32_t W = Gradient.Width(), H = Gradient.Height();
  TRegionList& Regions = *S.Regions;
  Regions.Clear();
  Labels.assign(static_cast<size_t>(W) * H, -2);
  std::vector<uint8_t> Flags(Labels.size(), 0);
  TPointQueue Queue;
  auto At = [&](TPoint P) -> int32_t& { return Labels[static_cast<size_t>(P.Y) * W + P.X]; };
  auto FlagAt = [&](TPoint P) -> uint8_t& { return Flags[static_cast<size_t>(P.Y) * W + P.X]; };
  TPixelIterator& It = *S.Iterator;
  It.Reset(0);
  while (!It.Done()) {
    const int32_t Level = It.Level();
    while (!It.Done() && It.Level() == Level) {
      const TPoint P = It.Position();
      At(P) = -3;
      const TPixelNeighbors N = Gradient.Get4ConnectedPixels(P.X, P.Y);
      for (int32_t I = 0; I < N.Count; ++I)
        if (At(N.Pixels[I]) >= 0) {
          FlagAt(P) = 1;
          Queue.Add(P);
          break;
        }
      It.Advance();
    }
    uint8_t Current = 1, Next = 2;
    Queue.Add(TPoint{-1, -1});
    for (;;) {
      TPoint P = Queue.RetrieveFirst();
      if (P.X == -1) {
        if (Queue.Empty()) break;
        Queue.Add(TPoint{-1, -1});
        Current = Next;
        Next = static_cast<uint8_t>(Current % 3 + 1);
        P = Queue.RetrieveFirst();
      }
      int32_t L = At(P);
      const TPixelNeighbors N = Gradient.Get4ConnectedPixels(P.X, P.Y);
      for (int32_t I = 0; I < N.Count; ++I) {
        const TPoint Q = N.Pixels[I];
        const uint8_t F = FlagAt(Q);
        const int32_t LQ = At(Q);
        if (F != Current && F != Next && LQ >= 0) {
          if (L == -3) {
            L = LQ;
          } else if (L != LQ) {
            Regions.Connect(L, LQ, Level);
            L = std::min(L, LQ);
          }
        } else if (LQ == -3 && F == 0) {
          FlagAt(Q) = Next;
          Queue.Add(Q);
        }
      }
      At(P) = L;
    }
    It.Reset(Level);
    while (!It.Done() && It.Level() == Level) {
      const TPoint P = It.Position();
      FlagAt(P) = 0;
      if (At(P) == -3) {
        const int32_t R = Regions.AddRegion();
        At(P) = R;
        Queue.Add(P);
        while (!Queue.Empty()) {
          const TPoint Q0 = Queue.RetrieveFirst();
          const TPixelNeighbors N = Gradient.Get4ConnectedPixels(Q0.X, Q0.Y);
          for (int32_t I = 0; I < N.Count; ++I)
            if (At(N.Pixels[I]) == -3) {
              Queue.Add(N.Pixels[I]);
              At(N.Pixels[I]) = R;
            }
        }
      }
      It.Advance();
    }
  }
  return S;
}

TEST(SoilleWatershedTest, MatchesTheLevelByLevelWalk) {
  // Noise over few levels makes plateaus, ties and many meetings; the second image is smoother.
  struct {
    int32_t W, H, Levels;
  } const Cases[] = {{61, 47, 6}, {80, 50, 300}, {1, 30, 3}, {30, 1, 3}, {2, 2, 2}, {6, 5, 4}, {13, 9, 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << " x " << C.H << ", " << C.Levels << " levels");
    TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
    G->Resize(C.W, C.H);
    std::mt19937 Random(C.Levels);
    for (int32_t Y = 0; Y < C.H; ++Y)
      for (int32_t X = 0; X < C.W; ++X)
        G->SetPixel(X, Y, static_cast<uint16_t>((Random() % C.Levels) * 200 + (X * Y) % 7));
    std::vector<int32_t> Expected;
    const TSegmentation Reference = ReferenceSegmentation(*G, Expected);
    const TSegmentation S(*G);
    std::vector<int32_t> Actual;
    for (int32_t Y = 0; Y < C.H; ++Y)
      for (int32_t V : S.Row(Y)) Actual.push_back(V);
    EXPECT_EQ(Actual, Expected);
    EXPECT_EQ(S.Graph(), Reference.Graph());
    EXPECT_TRUE(S.Iterator->Done());
  }
}

TEST(SoilleWatershedTest, ParallelAndSerialRunsGiveTheSameLabels) {
  // Tall enough for the final pass over the label image to be split between two workers, and
  // noisy enough for the basins to meet many times more often than the region list's second
  // thread can hold meetings waiting.
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  G->Resize(160, 600);
  std::mt19937 Random(8);
  for (int32_t Y = 0; Y < 600; ++Y)
    for (int32_t X = 0; X < 160; ++X) G->SetPixel(X, Y, static_cast<uint16_t>((Random() % 9) * 100 + (X + Y) % 5));
  auto Run = [&](int32_t Threads) {
    TThreadCountScope Scope(Threads);
    const TSegmentation S(*G);
    std::vector<int32_t> Labels;
    for (int32_t Y = 0; Y < 600; ++Y)
      for (int32_t V : S.Row(Y)) Labels.push_back(V);
    return std::make_pair(Labels, S.Graph());
  };
  const auto Serial = Run(1);
  const auto Parallel = Run(2);
  EXPECT_EQ(Serial.first, Parallel.first);
  EXPECT_EQ(Serial.second, Parallel.second);
}

TEST(CompactRegionGraphTest, CopiesEveryListInOrder) {
  TOwned<TRegionList> Regions(NewObject<TRegionList>());
  for (int32_t R = 0; R < 40; ++R) Regions->AddRegion();
  std::mt19937 Random(2);
  for (int32_t I = 0; I < 300; ++I) {
    const int32_t A = static_cast<int32_t>(Random() % 40), B = static_cast<int32_t>(Random() % 40);
    // Mostly symmetric adjacencies, now and then a one-way connection.
    if (I % 17 == 0)
      Regions->AddConnection(A, B, I);
    else
      Regions->Connect(A, B, I);
  }
  TOwned<TCompactRegionGraph> Graph(NewObject<TCompactRegionGraph>());
  Graph->Build(*Regions);
  ASSERT_EQ(Graph->RegionCount(), 40);
  for (int32_t R = 0; R < 40; ++R) {
    std::vector<std::pair<int32_t, int32_t>> Expected, Actual;
    for (int32_t C = Regions->GetFirstConnection(R); C != -1;) {
      const TRegionConnection Conn = Regions->GetConnection(C);
      Expected.push_back({Conn.Region, Conn.Level});
      C = Conn.Next;
    }
    for (const auto* C = Graph->Begin(R); C != Graph->End(R); ++C) Actual.push_back({C->Region, C->Level});
    EXPECT_EQ(Actual, Expected) << "region " << R;
  }
}

// Numbered by place: blocks of 32 x 32 pixels row by row, in each the order in which regions first
// appear. Region 4 fills the upper half of the first block and region 1 its lower half; region 2
// the two columns of the second block; region 0 the last row. Row by row the order would be
// 4, 2, 1, 0; by blocks it is 4, 1, 2, 0.
TEST(CompactRegionGraphTest, NumbersRegionsByBlocksAndKeepsEveryList) {
  TOwned<TIntegerGrayscaleBitmap> Bitmap(NewObject<TIntegerGrayscaleBitmap>());
  Bitmap->Resize(34, 33);
  for (int32_t Y = 0; Y < 33; ++Y)
    for (int32_t X = 0; X < 34; ++X) Bitmap->SetPixel(X, Y, Y == 32 ? 0 : (X >= 32 ? 2 : (Y < 16 ? 4 : 1)));
  TOwned<TRegionList> Regions(NewObject<TRegionList>());
  for (int32_t R = 0; R < 5; ++R) Regions->AddRegion();  // region 3 has no pixels
  Regions->Connect(4, 1, 10);
  Regions->Connect(4, 2, 20);
  Regions->Connect(1, 2, 30);
  Regions->Connect(0, 1, 40);
  Regions->Connect(2, 0, 50);
  Regions->Connect(3, 0, 60);
  TOwned<TCompactRegionGraph> Graph(NewObject<TCompactRegionGraph>());
  Graph->Build(*Regions, *Bitmap);
  ASSERT_EQ(Graph->RegionCount(), 5);
  const std::vector<int32_t> Expected = {3, 1, 2, 4, 0};  // Number(r) for r = 0 ... 4
  for (int32_t R = 0; R < 5; ++R) EXPECT_EQ(Graph->Number(R), Expected[static_cast<size_t>(R)]) << R;
  EXPECT_EQ(Graph->Number(-2), -2) << "values that are no region stay as they are";
  // Every list, in the graph's numbers, in its order (newest first).
  for (int32_t R = 0; R < 5; ++R) {
    std::vector<std::pair<int32_t, int32_t>> Want, Got;
    for (int32_t C = Regions->GetFirstConnection(R); C != -1;) {
      const TRegionConnection Conn = Regions->GetConnection(C);
      Want.push_back({Graph->Number(Conn.Region), Conn.Level});
      C = Conn.Next;
    }
    for (const auto* C = Graph->Begin(Graph->Number(R)); C != Graph->End(Graph->Number(R)); ++C)
      Got.push_back({C->Region, C->Level});
    EXPECT_EQ(Got, Want) << "region " << R;
  }
  // The runs in the graph's numbers.
  TOwned<TRegionRuns> Runs(NewObject<TRegionRuns>());
  Runs->Build(*Bitmap, Graph.get());
  EXPECT_EQ(Runs->Numbering(), Graph.get());
  ASSERT_EQ(Runs->RowBegin(1) - Runs->RowBegin(0), 2);
  EXPECT_EQ(Runs->Region(0), Graph->Number(4));
  EXPECT_EQ(Runs->Region(1), Graph->Number(2));
  EXPECT_EQ(Runs->Region(Runs->RowBegin(32)), Graph->Number(0));
}

TEST(RegionRunsTest, RowsOfRunsRebuildTheBitmap) {
  // Blocks of a few regions with noise make runs of every length, also at the ends of rows that
  // are not whole groups of four pixels; the tall image is built in two bands of rows.
  struct {
    int32_t W, H, Regions;
  } const Cases[] = {{1, 5, 3}, {3, 4, 2}, {5, 3, 4}, {17, 9, 3}, {37, 600, 5}, {64, 20, 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << " x " << C.H);
    TOwned<TIntegerGrayscaleBitmap> Bitmap(NewObject<TIntegerGrayscaleBitmap>());
    Bitmap->Resize(C.W, C.H);
    std::mt19937 Random(static_cast<uint32_t>(C.W * 7 + C.H));
    for (int32_t Y = 0; Y < C.H; ++Y)
      for (int32_t X = 0; X < C.W; ++X)
        Bitmap->SetPixel(X, Y, Random() % 5 == 0 ? static_cast<int32_t>(Random() % 100000) : (X / 6 + Y / 4) % C.Regions);
    for (int32_t Threads : {1, 2}) {
      TThreadCountScope Scope(Threads);
      TOwned<TRegionRuns> Runs(NewObject<TRegionRuns>());
      Runs->Build(*Bitmap);
      ASSERT_EQ(Runs->Width(), C.W);
      ASSERT_EQ(Runs->Height(), C.H);
      for (int32_t Y = 0; Y < C.H; ++Y) {
        std::vector<int32_t> Row, Expected;
        for (int64_t Run = Runs->RowBegin(Y); Run < Runs->RowBegin(Y + 1); ++Run) {
          ASSERT_GE(Runs->Length(Run), 1);
          // Runs are maximal: a run never continues the region of the one before it.
          if (Run > Runs->RowBegin(Y)) {
            ASSERT_NE(Runs->Region(Run), Runs->Region(Run - 1));
          }
          Row.insert(Row.end(), static_cast<size_t>(Runs->Length(Run)), Runs->Region(Run));
        }
        for (int32_t X = 0; X < C.W; ++X) Expected.push_back(Bitmap->GetPixel(X, Y));
        ASSERT_EQ(Row, Expected) << "row " << Y;
      }
    }
  }
  // A stretch longer than 65535 pixels is split into runs of at most that length.
  TOwned<TIntegerGrayscaleBitmap> Wide(NewObject<TIntegerGrayscaleBitmap>());
  Wide->Resize(70000, 2);
  for (int32_t X = 0; X < 70000; ++X) {
    Wide->SetPixel(X, 0, 7);
    Wide->SetPixel(X, 1, X < 3 ? 1 : 2);
  }
  TOwned<TRegionRuns> Runs(NewObject<TRegionRuns>());
  Runs->Build(*Wide);
  ASSERT_EQ(Runs->RowBegin(1), 2);
  EXPECT_EQ(Runs->Region(0), 7);
  EXPECT_EQ(Runs->Length(0), 65535);
  EXPECT_EQ(Runs->Region(1), 7);
  EXPECT_EQ(Runs->Length(1), 70000 - 65535);
  ASSERT_EQ(Runs->RowBegin(2), 5);
  EXPECT_EQ(Runs->Region(2), 1);
  EXPECT_EQ(Runs->Length(2), 3);
  EXPECT_EQ(Runs->Region(3), 2);
  EXPECT_EQ(Runs->Length(3), 65535);
  EXPECT_EQ(Runs->Region(4), 2);
  EXPECT_EQ(Runs->Length(4), 69997 - 65535);
}

// ---- Region watershed ----------------------------------------------------------------------

TEST(RegionFloodQueueTest, ItemsComeOutInThePriorityPixelQueueOrder) {
  // Few levels make many ties, whose order only the exact heap rules decide; removals are mixed
  // with additions as in a flood, and the queue is cleared and reused once.
  struct {
    const char* Name;
    uint32_t Levels;  // 0: any 32-bit level
  } const Cases[] = {{"three levels", 3}, {"forty levels", 40}, {"any level", 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::mt19937 Random(C.Levels + 1);
    TPriorityPixelQueue Reference;
    TRegionFloodQueue Queue;
    for (int32_t Round = 0; Round < 2; ++Round) {
      for (int32_t Step = 0; Step < 30000; ++Step) {
        if (Queue.Empty() || Random() % 5 < 3) {
          const int32_t Level = C.Levels ? static_cast<int32_t>(Random() % C.Levels) - 1 : static_cast<int32_t>(Random());
          const int32_t Region = static_cast<int32_t>(Random() & 0x7FFFFFFF);
          const bool Object = Random() % 2 == 0;
          Reference.Add(Level, TPoint{Object ? 1 : 0, Region});
          Queue.Add(Level, Region, Object);
        } else {
          ASSERT_EQ(Queue.RegionAt(0), Reference.Items()[0].Point.Y);
          int32_t RefLevel, Level, Region;
          TPoint RefItem;
          bool Object;
          Reference.RetrieveMinimum(RefLevel, RefItem);
          Queue.RetrieveMinimum(Level, Region, Object);
          ASSERT_EQ(Level, RefLevel) << "step " << Step;
          ASSERT_EQ(Region, RefItem.Y) << "step " << Step;
          ASSERT_EQ(Object, RefItem.X == 1) << "step " << Step;
        }
        ASSERT_EQ(Queue.Count(), Reference.Count());
      }
      // Drained in the first round, cleared with items left in the second.
      if (Round == 0) {
        while (!Queue.Empty()) {
          int32_t RefLevel, Level, Region;
          TPoint RefItem;
          bool Object;
          Reference.RetrieveMinimum(RefLevel, RefItem);
          Queue.RetrieveMinimum(Level, Region, Object);
          ASSERT_EQ(Level, RefLevel);
          ASSERT_EQ(Region, RefItem.Y);
        }
        ASSERT_TRUE(Reference.Empty());
      } else {
        Queue.Clear();
        EXPECT_TRUE(Queue.Empty());
      }
    }
  }
}

struct TMarker {
  int32_t X, Y;
  uint8_t Label;
};

struct TRegionResult {
  std::vector<uint8_t> Mask;
  std::vector<TPoint> Edges;
};

TRegionResult RunRegionWatershed(const TWordGrayscaleBitmap& Gradient, std::initializer_list<TMarker> Markers) {
  TSegmentation S(Gradient);
  TOwned<TRegionWatershed> W(NewObject<TRegionWatershed>());
  for (const TMarker& M : Markers) W->DefineMarker(TPoint{M.X, M.Y}, M.Label);
  TOwned<TGrayscaleBitmap> Mask(NewObject<TGrayscaleBitmap>());
  TOwned<TPointList> Edges(NewObject<TPointList>());
  W->CalculateWatershed(S.Labels.get(), &Gradient, S.Regions.get(), Mask.get(), Edges.get());
  // Unreached and split regions are never taken from the queue, so the count may stay short.
  EXPECT_LE(W->Processed(), W->Total());
  TRegionResult R;
  for (int32_t Y = 0; Y < Mask->Height(); ++Y)
    for (uint8_t V : MaskRow(*Mask, Y)) R.Mask.push_back(V);
  R.Edges = Points(*Edges);
  return R;
}

TEST(RegionWatershedTest, OneRowCases) {
  const std::initializer_list<uint16_t> TwoBasins = {0, 5, 9, 5, 0, 3, 7, 3, 0};
  struct {
    const char* Name;
    std::initializer_list<uint16_t> Gradient;
    std::initializer_list<TMarker> Markers;
    std::vector<uint8_t> Mask;
    std::vector<TPoint> Edges;
  } const Cases[] = {
      // Region 1 is reached from the background over level 7 before the object reaches it
      // over level 9.
      {"object left, background right", TwoBasins, {{0, 0, 255}, {8, 0, 0}}, {255, 255, 0, 0, 0, 0, 0, 0, 0}, {{2, 0}}},
      // Both markers in region 2: split pixel by pixel; the neighbour region is queued from the
      // background pixel at its gradient 5.
      {"collision", TwoBasins, {{0, 0, 255}, {1, 0, 0}}, {255, 0, 0, 0, 0, 0, 0, 0, 0}, {{1, 0}}},
      {"two object markers in one region", TwoBasins, {{0, 0, 255}, {1, 0, 255}, {8, 0, 0}},
       {255, 255, 0, 0, 0, 0, 0, 0, 0}, {{2, 0}}},
      {"only object markers", TwoBasins, {{4, 0, 255}}, {255, 255, 255, 255, 255, 255, 255, 255, 255}, {}},
      // The two regions of (0, 1, 1, 0) are not connected: the right one is never reached.
      {"unconnected region", {0, 1, 1, 0}, {{0, 0, 255}}, {255, 255, 0, 0}, {{2, 0}}},
      {"marker outside the image", TwoBasins, {{-10, 0, 255}, {30, 5, 0}}, {255, 255, 0, 0, 0, 0, 0, 0, 0}, {{2, 0}}},
      {"no markers", TwoBasins, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwned<TWordGrayscaleBitmap> G = WordRow(C.Gradient);
    const TRegionResult R = RunRegionWatershed(*G, C.Markers);
    EXPECT_EQ(R.Mask, C.Mask);
    EXPECT_EQ(R.Edges, C.Edges);
  }
}

TEST(RegionWatershedTest, ClampedMarkerActsAtTheNearestEdgePixel) {
  // Two vertical basins; a background marker at (-10, 5) is a marker at (0, 5).
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  G->Resize(5, 6);
  const uint16_t Row[5] = {0, 4, 9, 4, 0};
  for (int32_t Y = 0; Y < 6; ++Y)
    for (int32_t X = 0; X < 5; ++X) G->SetPixel(X, Y, Row[X]);
  const TRegionResult Outside = RunRegionWatershed(*G, {{4, 0, 255}, {-10, 5, 0}});
  const TRegionResult Inside = RunRegionWatershed(*G, {{4, 0, 255}, {0, 5, 0}});
  EXPECT_EQ(Outside.Mask, Inside.Mask);
  EXPECT_EQ(Outside.Edges, Inside.Edges);
  EXPECT_EQ(Outside.Mask[0], 0);
  EXPECT_EQ(Outside.Mask[4], 255);
}

TEST(RegionWatershedTest, EmptyImageWithMarkersDoesNothing) {
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  const TRegionResult R = RunRegionWatershed(*G, {{0, 0, 255}, {3, 3, 0}});
  EXPECT_TRUE(R.Mask.empty());
  EXPECT_TRUE(R.Edges.empty());
}

TEST(RegionWatershedTest, ProgressCountsRegionsAndRows) {
  // Three regions in one row: PerRow = 0.6 rounded = 1, so the total is 1 x 1 + 3.
  TOwned<TWordGrayscaleBitmap> G = WordRow({0, 5, 9, 5, 0, 3, 7, 3, 0});
  TSegmentation S(*G);
  TOwned<TRegionWatershed> W(NewObject<TRegionWatershed>());
  W->DefineMarker(TPoint{0, 0}, 255);
  W->DefineMarker(TPoint{8, 0}, 0);
  TOwned<TGrayscaleBitmap> Mask(NewObject<TGrayscaleBitmap>());
  TOwned<TPointList> Edges(NewObject<TPointList>());
  W->CalculateWatershed(S.Labels.get(), G.get(), S.Regions.get(), Mask.get(), Edges.get());
  EXPECT_EQ(W->Total(), 4);
  EXPECT_EQ(W->Processed(), 4);
  EXPECT_FLOAT_EQ(W->GetProgress(), 1.0f);
}

// The region watershed written out as the flood and the output pass describe it, on the
// linked region lists and serially: what the compact graph and the row bands must reproduce.
TRegionResult ReferenceRegionWatershed(const TIntegerGrayscaleBitmap& RegionBitmap, const TWordGrayscaleBitmap& Gradient,
                                       const TRegionList& Regions, const std::vector<TMarker>& Markers) {
  constexpr uint8_t Collision = 128;
  const int32_t W = RegionBitmap.Width(), H = RegionBitmap.Height(), N = Regions.RegionCount();
  std::vector<uint8_t> Labels(static_cast<size_t>(N) + 2, 0);
  std::vector<int32_t> Levels(static_cast<size_t>(N), 0x7FFFFFFF);
  std::vector<uint8_t> Mask(static_cast<size_t>(W) * H, 0);
  Labels[static_cast<size_t>(N)] = 0;
  Labels[static_cast<size_t>(N) + 1] = 255;
  TPriorityPixelQueue Queue;
  TPointQueue PixelQueue;
  bool Filled = false;
  auto RegionAt = [&](TPoint P) { return RegionBitmap.GetPixel(P.X, P.Y); };
  auto MaskAt = [&](TPoint P) -> uint8_t& { return Mask[static_cast<size_t>(P.Y) * W + P.X]; };
  auto LabelRegion = [&](uint8_t Label) { return Label == 0 ? N : N + 1; };
  auto Clamped = [&](const TMarker& M) { return TPoint{std::clamp(M.X, 0, W - 1), std::clamp(M.Y, 0, H - 1)}; };
  auto AddToQueue = [&](int32_t Level, int32_t From, int32_t R) {
    if (Levels[static_cast<size_t>(R)] > Level) {
      Queue.Add(Level, TPoint{From, R});
      Levels[static_cast<size_t>(R)] = Level;
    }
  };
  auto Resolve = [&](int32_t R) {
    if (!Filled) {
      std::fill(Mask.begin(), Mask.end(), Collision);
      Filled = true;
    }
    Levels[static_cast<size_t>(R)] = -1;
    Labels[static_cast<size_t>(R)] = Collision;
    for (const TMarker& M : Markers) {
      const TPoint P = Clamped(M);
      if (RegionAt(P) != R) continue;
      MaskAt(P) = M.Label;
      PixelQueue.Add(P);
    }
    while (!PixelQueue.Empty()) {
      const TPoint P = PixelQueue.RetrieveFirst();
      const uint8_t Lab = MaskAt(P);
      const TPixelNeighbors Nb = RegionBitmap.Get4ConnectedPixels(P.X, P.Y);
      for (int32_t I = 0; I < Nb.Count; ++I) {
        const TPoint Q = Nb.Pixels[I];
        if (RegionAt(Q) == R) {
          if (MaskAt(Q) == Collision) {
            MaskAt(Q) = Lab;
            PixelQueue.Add(Q);
          }
        } else {
          AddToQueue(Gradient.GetPixel(P.X, P.Y), LabelRegion(Lab), RegionAt(Q));
        }
      }
    }
  };
  for (const TMarker& M : Markers) {
    const int32_t R = RegionAt(Clamped(M));
    if (Levels[static_cast<size_t>(R)] == 0 && Labels[static_cast<size_t>(R)] != M.Label) {
      Resolve(R);
    } else {
      if (Labels[static_cast<size_t>(R)] != Collision) Labels[static_cast<size_t>(R)] = M.Label;
      AddToQueue(0, LabelRegion(M.Label), R);
    }
  }
  while (!Queue.Empty()) {
    int32_t Level;
    TPoint Item;
    Queue.RetrieveMinimum(Level, Item);
    const int32_t R = Item.Y;
    if (Levels[static_cast<size_t>(R)] < 0) continue;
    Levels[static_cast<size_t>(R)] = -1;
    Labels[static_cast<size_t>(R)] = Labels[static_cast<size_t>(Item.X)];
    for (int32_t C = Regions.GetFirstConnection(R); C != -1;) {
      const TRegionConnection Conn = Regions.GetConnection(C);
      AddToQueue(std::max(Conn.Level, Level), R, Conn.Region);
      C = Conn.Next;
    }
  }
  TRegionResult Result;
  auto LabelOf = [&](TPoint P) {
    const uint8_t L = Labels[static_cast<size_t>(RegionAt(P))];
    return L == Collision ? MaskAt(P) : L;
  };
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      const uint8_t Lab = LabelOf(TPoint{X, Y});
      const TPixelNeighbors Nb = RegionBitmap.Get4ConnectedPixels(X, Y);
      for (int32_t I = 0; I < Nb.Count; ++I)
        if (LabelOf(Nb.Pixels[I]) > Lab) {
          Result.Edges.push_back(TPoint{X, Y});
          break;
        }
      MaskAt(TPoint{X, Y}) = Lab;
    }
  Result.Mask = Mask;
  return Result;
}

TEST(RegionWatershedTest, MatchesTheFloodOverTheRegionListsInSerialAndParallel) {
  // Blocks of one level with a little noise make regions of a few dozen pixels, so markers of
  // both kinds a pixel apart often share one and are split; the images are tall enough for the
  // output pass to run as two row bands, and some pairs straddle the band boundary.
  struct {
    const char* Name;
    int32_t W, H, Noise;
  } const Cases[] = {{"blocks", 70, 160, 2}, {"fine noise", 90, 150, 40}, {"one plateau", 30, 140, 1},
                     {"narrow", 5, 150, 3}, {"odd width", 33, 130, 5}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
    G->Resize(C.W, C.H);
    std::mt19937 Random(static_cast<uint32_t>(C.W));
    std::vector<uint16_t> Blocks(64);
    for (uint16_t& B : Blocks) B = static_cast<uint16_t>(Random() % 12 * 300);
    for (int32_t Y = 0; Y < C.H; ++Y)
      for (int32_t X = 0; X < C.W; ++X)
        G->SetPixel(X, Y, static_cast<uint16_t>(Blocks[static_cast<size_t>((X / 9 + Y / 7 * 3) % 64)] + Random() % C.Noise));
    std::vector<TMarker> Markers;
    for (int32_t I = 0; I < 24; ++I) {
      const int32_t X = static_cast<int32_t>(Random() % static_cast<uint32_t>(C.W - 1));
      const int32_t Y = I < 6 ? C.H / 2 - 1 : static_cast<int32_t>(Random() % static_cast<uint32_t>(C.H - 1));
      const bool Across = I < 6;  // a vertical pair across the band boundary
      Markers.push_back(TMarker{X, Y, static_cast<uint8_t>(I % 2 ? 255 : 0)});
      Markers.push_back(TMarker{Across ? X : X + 1, Across ? Y + 1 : Y, static_cast<uint8_t>(I % 2 ? 0 : 255)});
    }
    Markers.push_back(TMarker{-5, C.H + 3, 255});  // clamped into the corner
    // A marker of another label: the output compares labels as unsigned bytes.
    Markers.push_back(TMarker{C.W / 2, 3, 100});

    TSegmentation S(*G);
    // The split path must be exercised: some region holds markers of both kinds.
    std::map<int32_t, int32_t> Kinds;
    for (const TMarker& M : Markers)
      Kinds[S.Labels->GetPixel(std::clamp(M.X, 0, C.W - 1), std::clamp(M.Y, 0, C.H - 1))] |= M.Label ? 2 : 1;
    int32_t Split = 0;
    for (const auto& K : Kinds) Split += K.second == 3;
    ASSERT_GT(Split, 0);

    // The same markers without the ones that would split a region (the output pass has a
    // quicker way when no region is split).
    std::vector<TMarker> Unsplit;
    std::map<int32_t, uint8_t> First;
    for (const TMarker& M : Markers) {
      const int32_t R = S.Labels->GetPixel(std::clamp(M.X, 0, C.W - 1), std::clamp(M.Y, 0, C.H - 1));
      if (First.emplace(R, M.Label).first->second == M.Label) Unsplit.push_back(M);
    }

    // With the compact graph, numbered by place as the manager builds it, and the runs of the
    // region bitmap in its numbers, as the selector passes them; with a graph that keeps the
    // regions' numbers and runs to match; with runs whose numbers do not match the graph (they
    // must be ignored); and without (the watershed builds its own graph and reads the bitmap).
    TOwned<TCompactRegionGraph> Graph(NewObject<TCompactRegionGraph>());
    Graph->Build(*S.Regions, *S.Labels);
    TOwned<TRegionRuns> Runs(NewObject<TRegionRuns>());
    Runs->Build(*S.Labels, Graph.get());
    TOwned<TCompactRegionGraph> PlainGraph(NewObject<TCompactRegionGraph>());
    PlainGraph->Build(*S.Regions);
    TOwned<TRegionRuns> PlainRuns(NewObject<TRegionRuns>());
    PlainRuns->Build(*S.Labels);
    enum TPrepared { pNone, pByPlace, pPlain, pMismatched };
    const char* const PreparedNames[] = {"nothing given", "graph by place and its runs", "plain graph and runs",
                                         "graph by place and plain runs"};
    for (const std::vector<TMarker>* Set : {&Markers, &Unsplit}) {
      const TRegionResult Expected = ReferenceRegionWatershed(*S.Labels, *G, *S.Regions, *Set);
      for (const auto& [Threads, Prepared] : {std::pair{1, pNone}, std::pair{2, pNone}, std::pair{1, pByPlace}, std::pair{2, pByPlace},
                                              std::pair{2, pPlain}, std::pair{2, pMismatched}}) {
        SCOPED_TRACE(testing::Message() << (Set == &Markers ? "with splits, " : "without splits, ") << Threads << " thread(s), "
                                        << PreparedNames[Prepared]);
        TThreadCountScope Scope(Threads);
        TOwned<TRegionWatershed> W(NewObject<TRegionWatershed>());
        if (Prepared != pNone) {
          W->SetCompactGraph(Prepared == pPlain ? PlainGraph.get() : Graph.get());
          W->SetRegionRuns(Prepared == pByPlace ? Runs.get() : PlainRuns.get());
        }
        for (const TMarker& M : *Set) W->DefineMarker(TPoint{M.X, M.Y}, M.Label);
        TOwned<TGrayscaleBitmap> Mask(NewObject<TGrayscaleBitmap>());
        TOwned<TPointList> Edges(NewObject<TPointList>());
        W->CalculateWatershed(S.Labels.get(), G.get(), S.Regions.get(), Mask.get(), Edges.get());
        std::vector<uint8_t> Actual;
        for (int32_t Y = 0; Y < C.H; ++Y)
          for (uint8_t V : MaskRow(*Mask, Y)) Actual.push_back(V);
        EXPECT_EQ(Actual, Expected.Mask);
        EXPECT_EQ(Points(*Edges), Expected.Edges);
        EXPECT_FALSE(Expected.Edges.empty());
      }
    }
  }
}

// ---- Pixel watersheds ----------------------------------------------------------------------

template <class TWatershed>
TRegionResult RunPixelWatershed(const TWordGrayscaleBitmap& Gradient, std::initializer_list<TMarker> Markers) {
  TOwned<TPixelSorter> Sorter(NewObject<TPixelSorter>());
  Sorter->Sort(&Gradient, 65536);
  TOwned<TPixelIterator> Iterator(NewObject<TPixelIterator>(Sorter.get()));
  InterfacePtr<IWatershed> W(NewObject<TWatershed>());
  for (const TMarker& M : Markers) W->DefineMarker(TPoint{M.X, M.Y}, M.Label);
  TOwned<TGrayscaleBitmap> Mask(NewObject<TGrayscaleBitmap>());
  TOwned<TPointList> Edges(NewObject<TPointList>());
  W->SetEdgePointList(Edges.get());
  W->CalculateWatershed(const_cast<TWordGrayscaleBitmap*>(&Gradient), Iterator.get(), Mask.get());
  TRegionResult R;
  for (int32_t Y = 0; Y < Mask->Height(); ++Y)
    for (uint8_t V : MaskRow(*Mask, Y)) R.Mask.push_back(V);
  R.Edges = Points(*Edges);
  return R;
}

TEST(PixelWatershedTest, OneRowCases) {
  struct {
    const char* Name;
    std::initializer_list<uint16_t> Gradient;
    std::vector<uint8_t> Simple;
    std::vector<TPoint> SimpleEdges;
    std::vector<uint8_t> Fast;
    std::vector<TPoint> FastEdges;
  } const Cases[] = {
      // The simple flood's edge keeps the label of the side that queued it first; the fast
      // watershed's edge is always background.
      {"two basins", {0, 5, 9, 5, 0, 3, 7, 3, 0}, {255, 255, 255, 0, 0, 0, 0, 0, 0}, {{2, 0}}, {255, 255, 0, 0, 0, 0, 0, 0, 0}, {{2, 0}}},
      {"ridge", {1, 2, 3, 4, 5, 4, 3, 2, 1}, {255, 255, 255, 255, 255, 0, 0, 0, 0}, {{4, 0}}, {255, 255, 255, 255, 0, 0, 0, 0, 0}, {{4, 0}}},
      // The fast watershed's basins x 2 and x 4 merge at level 2 (x 2's set into x 4's); at level
      // 3 that set joins the background, so x 2, which still carries its own region number,
      // must read background, and x 1 is where the object meets it.
      {"merged basins", {0, 3, 1, 2, 1, 3, 0}, {255, 255, 255, 255, 0, 0, 0}, {{3, 0}}, {255, 0, 0, 0, 0, 0, 0}, {{1, 0}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOwned<TWordGrayscaleBitmap> G = WordRow(C.Gradient);
    const int32_t Last = G->Width() - 1;
    const TRegionResult S = RunPixelWatershed<TSimpleWatershed>(*G, {{0, 0, 255}, {Last, 0, 0}});
    EXPECT_EQ(S.Mask, C.Simple);
    EXPECT_EQ(S.Edges, C.SimpleEdges);
    const TRegionResult F = RunPixelWatershed<TFastWatershed>(*G, {{0, 0, 255}, {Last, 0, 0}});
    EXPECT_EQ(F.Mask, C.Fast);
    EXPECT_EQ(F.Edges, C.FastEdges);
  }
}

TEST(PixelWatershedTest, FastWatershedWithObjectMarkersOnlySelectsEverything) {
  TOwned<TWordGrayscaleBitmap> G(NewObject<TWordGrayscaleBitmap>());
  G->Resize(7, 5);
  std::mt19937 Random(11);
  for (int32_t Y = 0; Y < 5; ++Y)
    for (int32_t X = 0; X < 7; ++X) G->SetPixel(X, Y, static_cast<uint16_t>(Random() % 50));
  const TRegionResult F = RunPixelWatershed<TFastWatershed>(*G, {{3, 2, 255}});
  EXPECT_EQ(F.Mask, std::vector<uint8_t>(35, 255));
  EXPECT_TRUE(F.Edges.empty());
}

TEST(PixelWatershedTest, SimpleWatershedLeavesUnreachedPixelsBackground) {
  // Without markers nothing floods; the mask is cleared rather than left as it was.
  TOwned<TWordGrayscaleBitmap> G = WordRow({3, 1, 4, 1, 5});
  const TRegionResult S = RunPixelWatershed<TSimpleWatershed>(*G, {});
  EXPECT_EQ(S.Mask, std::vector<uint8_t>(5, 0));
  // A marker outside the image seeds nothing.
  const TRegionResult Outside = RunPixelWatershed<TSimpleWatershed>(*G, {{9, 0, 255}});
  EXPECT_EQ(Outside.Mask, std::vector<uint8_t>(5, 0));
}

}  // namespace
}  // namespace varnix
