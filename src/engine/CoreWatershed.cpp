#include "engine/CoreWatershed.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/Numbers.h"
#include "core/CoreFilters.h"
#include "engine/MemoryHints.h"
#include "engine/ParallelLoops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnix {

namespace {

// Rows per worker below which the output pass of the region watershed is not split.
constexpr int32_t MinOutputRowsPerWorker = 64;

// The unordered pairs of regions connected so far. Each pair is kept with its smaller region, in
// a list of eight per region (32 bytes, half a cache line: one fetch brings the whole list); a
// region with more partners keeps the rest in an open-addressing hash set.
class TPairSet {
 public:
  TPairSet() {
    std::fill_n(FRecent, 1 << RecentBits, Empty);
    Rehash(1 << 12);
  }
  // Fetches the partner list of the pair {A, B} ahead of an Insert. (Inlined by force: a function
  // that only prefetches counts as one without effects, and the compiler drops calls to it.)
  __attribute__((always_inline)) void Prefetch(int32_t A, int32_t B) const {
    const size_t Smaller = static_cast<size_t>(std::min(A, B));
    if (Smaller < FPartners.size()) __builtin_prefetch(&FPartners[Smaller]);
  }
  // Adds {A, B}; answers whether it was new.
  bool Insert(int32_t A, int32_t B) {
    if (A > B) std::swap(A, B);
    // The pixels along one border meet the same pair again and again: a small table of pairs
    // seen lately answers most of them without touching the partner lists. A pair in it is in the
    // set (nothing is ever removed), so it is not new.
    const uint64_t Key = static_cast<uint64_t>(static_cast<uint32_t>(A)) << 32 | static_cast<uint32_t>(B);
    uint64_t& Recent = FRecent[(Key * 0x9E3779B97F4A7C15ull) >> (64 - RecentBits)];
    if (Recent == Key) return false;
    Recent = Key;
    if (static_cast<size_t>(A) >= FPartners.size())
      GuardAllocation([&] { FPartners.resize(std::max<size_t>(2 * FPartners.size(), static_cast<size_t>(A) + 4096)); });
    TPartners& List = FPartners[static_cast<size_t>(A)];
    for (int32_t I = 0; I < TPartners::Capacity; ++I) {
      if (List.Partner[I] == B) return false;
      if (List.Partner[I] == -1) {
        List.Partner[I] = B;
        return true;
      }
    }
    for (size_t I = Slot(Key);; I = (I + 1) & FMask) {
      if (FSlots[I] == Key) return false;
      if (FSlots[I] == Empty) {
        FSlots[I] = Key;
        if (++FCount * 2 > FSlots.size()) Rehash(2 * FSlots.size());
        return true;
      }
    }
  }

 private:
  // Up to eight partners, in insertion order; -1 marks a free place.
  struct alignas(32) TPartners {
    static constexpr int32_t Capacity = 8;
    int32_t Partner[Capacity] = {-1, -1, -1, -1, -1, -1, -1, -1};
  };
  static constexpr uint64_t Empty = ~uint64_t(0);
  static constexpr int32_t RecentBits = 10;
  // Pairs inserted lately, by a hash of the pair; Empty where there is none (no pair has
  // A = B = -1).
  uint64_t FRecent[1 << RecentBits];
  size_t Slot(uint64_t Key) const { return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> 20) & FMask; }
  void Rehash(size_t Size) {
    std::vector<uint64_t> Old = GuardAllocation([&] { return std::vector<uint64_t>(Size, Empty); });
    Old.swap(FSlots);
    FMask = Size - 1;
    for (uint64_t Key : Old)
      if (Key != Empty) {
        size_t I = Slot(Key);
        while (FSlots[I] != Empty) I = (I + 1) & FMask;
        FSlots[I] = Key;
      }
  }
  std::vector<TPartners> FPartners;
  std::vector<uint64_t> FSlots;
  size_t FMask = 0;
  size_t FCount = 0;
};

// The region list's side of the over-segmentation, fed with events in the order the walk over
// the levels meets them: a level begins, two basins meet (the pair as the walk finds it: the
// pixel's label so far, then the neighbour's), a new region is made. The walk itself only labels
// pixels; the pair set and the list are kept here, on a second core when there is one (see
// TPipeline). The list gets the same calls in the same order either way.
class TRegionRecorder {
  // Tags in the upper half of an event; labels are far below them.
  static constexpr uint32_t RegionTag = 0xFFFFFFFE;
  static constexpr uint32_t LevelTag = 0xFFFFFFFF;

 public:
  static constexpr uint64_t NewRegion = uint64_t(RegionTag) << 32;

  explicit TRegionRecorder(TRegionList* Regions) : FRegions(Regions) {}

  static uint64_t Level(int32_t H) { return uint64_t(LevelTag) << 32 | static_cast<uint32_t>(H); }
  static uint64_t Meeting(int32_t Label, int32_t Other) {
    return static_cast<uint64_t>(static_cast<uint32_t>(Label)) << 32 | static_cast<uint32_t>(Other);
  }
  // Fetches what a meeting a few events ahead will touch: the pair's partner list and, in case
  // the pair is new, where both regions' connection lists begin.
  __attribute__((always_inline)) void Prefetch(uint64_t Event) const {
    const uint32_t A = static_cast<uint32_t>(Event >> 32);
    if (A >= RegionTag) return;
    const uint32_t B = static_cast<uint32_t>(Event);
    FConnected.Prefetch(static_cast<int32_t>(A), static_cast<int32_t>(B));
    const std::vector<int32_t>& First = FRegions->FirstConnections();
    if (A < First.size() && B < First.size()) {
      __builtin_prefetch(First.data() + A, 1);
      __builtin_prefetch(First.data() + B, 1);
    }
  }

  void Apply(uint64_t Event) {
    const uint32_t A = static_cast<uint32_t>(Event >> 32);
    const int32_t B = static_cast<int32_t>(static_cast<uint32_t>(Event));
    if (A < RegionTag) {
      // Connect(A, B, level) for a pair not connected before: both directed connections.
      if (FConnected.Insert(static_cast<int32_t>(A), B)) {
        FRegions->AddConnection(static_cast<int32_t>(A), B, FLevel);
        FRegions->AddConnection(B, static_cast<int32_t>(A), FLevel);
      }
    } else if (A == RegionTag) {
      FRegions->AddRegion();
    } else {
      FLevel = B;
    }
  }

 private:
  TRegionList* FRegions;
  TPairSet FConnected;
  int32_t FLevel = 0;
};

// The working cells of the over-segmentation, laid out in blocks of 4 x 4 pixels: a block is one
// 64-byte cache line, so a pixel and its neighbours above and below usually share a line, as
// pixels along a contour of one level do, where in row order every neighbour above or below is a
// line of its own. The image lies inside a border of at least one cell on every side that is
// never processed, so no neighbour needs a bounds test. A cell is addressed by its index; its
// neighbours follow from the index alone.
class TCellGrid {
 public:
  TCellGrid(int32_t Width, int32_t Height) : FRowStride((Width + 2 + 3) / 4 * 16), FBlockRows((Height + 2 + 3) / 4) {
    // The neighbours of a cell by its place in the block (index & 15): inside the block, or across
    // into the block to the side, above or below.
    for (int32_t P = 0; P < 16; ++P) {
      FOffsets[P][0] = (P & 12) != 0 ? -4 : -(FRowStride - 12);  // above
      FOffsets[P][1] = (P & 3) != 0 ? -1 : -13;                 // left
      FOffsets[P][2] = (P & 3) != 3 ? 1 : 13;                   // right
      FOffsets[P][3] = (P & 12) != 12 ? 4 : FRowStride - 12;    // below
    }
  }

  // The number of cells, the border's included.
  static int64_t CellCount(int32_t Width, int32_t Height) {
    return static_cast<int64_t>((Height + 2 + 3) / 4) * ((Width + 2 + 3) / 4) * 16;
  }
  int64_t CellCount() const { return static_cast<int64_t>(FBlockRows) * FRowStride; }

  // The offsets of the neighbours above, left, right and below of cell I.
  const int32_t* Neighbors(int32_t I) const { return FOffsets[I & 15]; }
  // The cells of image row Y: pixel X is cell RowBase(Y) + ColumnOffset(X).
  int32_t RowBase(int32_t Y) const { return ((Y + 1) >> 2) * FRowStride + (((Y + 1) & 3) << 2); }
  static int32_t ColumnOffset(int32_t X) { return ((X + 1) >> 2) * 16 + ((X + 1) & 3); }

 private:
  int32_t FRowStride;  // cells per row of blocks
  int32_t FBlockRows;
  int32_t FOffsets[16][4];
};

// The mark in an entry of the pixel order of a pixel with a 4-neighbour on a lower level.
constexpr int32_t LowerNeighbor = INT32_MIN;

// The cell indices of all pixels ordered as a TPixelIterator on a sort of the gradient delivers
// them: by increasing level and, within a level, from the highest pixel index to the lowest.
// First[v] is where level v begins in Order, First[v + 1] where it ends. A counting sort reads
// the gradient in sequence instead of following the sorter's per-pixel links, so the pixels of a
// level come out of one array and their cells can be fetched ahead. Bands of rows are counted and
// placed by the engine's workers: within a level the bands' pixels follow each other from the
// lowest band of the image to the highest, each band's from its end to its start, which is the
// order of one pass from the last pixel to the first.
void SortCellsByLevel(const TWordGrayscaleBitmap* Gradient, const TCellGrid& Grid, int32_t* Order,
                      std::vector<int32_t>& First) {
  constexpr int32_t Levels = 65536;
  const int32_t Width = Gradient->Width();
  const int32_t Height = Gradient->Height();
  const int32_t Bands = std::max(1, std::min(EngineThreadCount(), Height / 64));
  auto BandRows = [&](int32_t B) { return static_cast<int32_t>(static_cast<int64_t>(Height) * B / Bands); };
  std::vector<std::vector<int32_t>> Count(static_cast<size_t>(Bands));
  GuardAllocation([&] {
    for (std::vector<int32_t>& C : Count) C.assign(Levels, 0);
    First.assign(Levels + 1, 0);
  });
  ParallelSlices(Bands, 1, [&](int32_t, int32_t Begin, int32_t End) {
    for (int32_t B = Begin; B < End; ++B) {
      int32_t* const C = Count[static_cast<size_t>(B)].data();
      for (int32_t Y = BandRows(B); Y < BandRows(B + 1); ++Y) {
        const uint16_t* G = Gradient->Address(0, Y);
        for (int32_t X = 0; X < Width; ++X) ++C[G[X]];
      }
    }
  });
  // Each band's place within every level: after the bands below it in the image.
  for (int32_t V = 0; V < Levels; ++V) {
    int32_t Position = First[static_cast<size_t>(V)];
    for (int32_t B = Bands - 1; B >= 0; --B) {
      int32_t& C = Count[static_cast<size_t>(B)][static_cast<size_t>(V)];
      const int32_t N = C;
      C = Position;
      Position += N;
    }
    First[static_cast<size_t>(V) + 1] = Position;
  }
  ParallelSlices(Bands, 1, [&](int32_t, int32_t Begin, int32_t End) {
    for (int32_t B = Begin; B < End; ++B) {
      int32_t* const Next = Count[static_cast<size_t>(B)].data();
      for (int32_t Y = BandRows(B + 1) - 1; Y >= BandRows(B); --Y) {
        const uint16_t* G = Gradient->Address(0, Y);
        const uint16_t* Up = Y > 0 ? Gradient->Address(0, Y - 1) : G;
        const uint16_t* Down = Y < Height - 1 ? Gradient->Address(0, Y + 1) : G;
        const int32_t Base = Grid.RowBase(Y);
        for (int32_t X = Width - 1; X >= 0; --X) {
          const uint16_t V = G[X];
          // Whether a 4-neighbour lies on a lower level (a pixel's own value never is).
          const bool Lower = Up[X] < V || (X > 0 && G[X - 1] < V) || (X < Width - 1 && G[X + 1] < V) || Down[X] < V;
          Order[Next[V]++] = (Base + TCellGrid::ColumnOffset(X)) | (Lower ? LowerNeighbor : 0);
        }
      }
    }
  });
}

}  // namespace

// ---- TSoilleWatershed ----------------------------------------------------------------------

void TSoilleWatershed::TCellQueue::Grow() {
  const size_t Size = FCells.size();
  std::vector<int32_t> Larger;
  GuardAllocation([&] { Larger.resize(std::max<size_t>(2 * Size, 4096)); });
  for (size_t I = 0; I < Size; ++I) Larger[I] = FCells[(FHead + I) & FMask];
  FTail = FTail - FHead;
  FHead = 0;
  FCells.swap(Larger);
  FMask = FCells.size() - 1;
}

TSoilleWatershed::TSoilleWatershed() = default;

TSoilleWatershed::~TSoilleWatershed() = default;

namespace {

// The working cell of a pixel during the over-segmentation: its label plus 3 in bits 0-27
// (LabelMask 0, LabelInit 1, region r r + 3) and its wave flag in bits 28-29. Label and flag
// share one word so that every neighbour costs one memory access. The border cells read as
// LabelInit without a flag, which no step ever takes or changes, just as no step looks beyond the
// image.
constexpr int32_t CellLabelBits = 0x0FFFFFFF;
constexpr int32_t CellFlagShift = 28;
constexpr int32_t CellMask = 0;  // LabelMask, no flag
constexpr int32_t CellInit = 1;  // LabelInit, no flag
constexpr int32_t MaxCellPixels = CellLabelBits - 3;

inline int32_t CellLabel(int32_t Cell) { return (Cell & CellLabelBits) - 3; }
inline bool CellHasRegion(int32_t Cell) { return (Cell & CellLabelBits) >= 3; }
inline int32_t CellFlag(int32_t Cell) { return Cell >> CellFlagShift; }
inline int32_t MakeCell(int32_t Label, int32_t Flag) { return (Label + 3) | (Flag << CellFlagShift); }

// The cell queue's mark between two distance waves.
constexpr int32_t WaveSeparator = -1;

}  // namespace

void TSoilleWatershed::CalculateWatershed(const TWordGrayscaleBitmap* Gradient, TPixelIterator* Iterator,
                                          TIntegerGrayscaleBitmap* Labels, TRegionList* Regions) {
  Regions->Clear();
  const int32_t Width = Gradient->Width();
  const int32_t Height = Gradient->Height();
  const int64_t PixelCount = static_cast<int64_t>(Width) * Height;
  if (PixelCount == 0 || PixelCount > MaxCellPixels || TCellGrid::CellCount(Width, Height) > INT32_MAX) {
    Labels->Resize(Width, Height);
    if (PixelCount == 0) return;
    throw EBitmapError("An image of " + std::to_string(Width) + " x " + std::to_string(Height) +
                       " pixels is too large to segment");
  }
  // The label image gets its memory only at the end, once the pixel order is gone: the three
  // arrays of four bytes a pixel are never all there at once.
  Labels->Resize(0, 0);
  FLabels = Labels;
  Start(static_cast<int32_t>(PixelCount));

  const TCellGrid Grid(Width, Height);
  TLargeBlock CellBlock(static_cast<size_t>(Grid.CellCount()) * sizeof(int32_t));
  int32_t* const C = static_cast<int32_t*>(CellBlock.Data());
  Initialize(C, Grid.CellCount());

  // The cells in the order the iterator delivers the pixels (Iterator walks a sort of Gradient).
  // Both passes over a level read this order; the iterator is left where the level-by-level walk
  // would leave it.
  TLargeBlock OrderBlock(static_cast<size_t>(PixelCount) * sizeof(int32_t));
  int32_t* const Order = static_cast<int32_t*>(OrderBlock.Data());
  std::vector<int32_t> First;
  SortCellsByLevel(Gradient, Grid, Order, First);

  TCellQueue& Queue = FQueue;
  Queue.Clear();
  TRegionRecorder Recorder(Regions);
  TPipeline<TRegionRecorder> Events(Recorder);
  int32_t RegionCount = 0;
  constexpr int32_t PrefetchDistance = 16;
  // Fetches the cells of I and of its four neighbours. (Inlined by force, as TPairSet::Prefetch.)
  auto PrefetchCells = [&](int32_t I) __attribute__((always_inline)) {
    const int32_t* N = Grid.Neighbors(I);
    __builtin_prefetch(C + I, 1);
    __builtin_prefetch(C + I + N[0], 1);
    __builtin_prefetch(C + I + N[1], 1);
    __builtin_prefetch(C + I + N[2], 1);
    __builtin_prefetch(C + I + N[3], 1);
  };

  int32_t H = 0;
  for (; H < 65536 && !Cancelled() && !Events.Failed(); ++H) {
    const int32_t LevelBegin = First[static_cast<size_t>(H)];
    const int32_t LevelEnd = First[static_cast<size_t>(H) + 1];
    if (LevelBegin == LevelEnd) continue;
    int32_t Labelled = 0;
    Events.Push(TRegionRecorder::Level(H));

    // Phase 1: mask the level; pixels next to an existing basin form the first wave. Those are
    // the pixels with a 4-neighbour on a lower level: every pixel of the levels done has a region
    // and no other pixel has one, so the sort has found them already.
    for (int32_t K = LevelBegin; K < LevelEnd; ++K) {
      if (K + PrefetchDistance < LevelEnd) __builtin_prefetch(C + (Order[K + PrefetchDistance] & ~LowerNeighbor), 1);
      const int32_t I = Order[K] & ~LowerNeighbor;
      const bool Touches = (Order[K] & LowerNeighbor) != 0;
      C[I] = MakeCell(LabelMask, Touches ? 1 : 0);
      if (Touches) Queue.Add(I);
    }

    // Phase 2: grow the basins into the level one distance wave at a time. Pixels of the current
    // wave are no source, so a pixel takes its region only from pixels strictly nearer to the
    // region's older pixels.
    int32_t Current = 1;
    int32_t Next = 2;
    Queue.Add(WaveSeparator);
    for (;;) {
      int32_t I = Queue.RetrieveFirst();
      if (I == WaveSeparator) {
        if (Queue.Empty()) break;
        Queue.Add(WaveSeparator);
        Current = Next;
        Next = Current % 3 + 1;
        I = Queue.RetrieveFirst();
      }
      // Fetch ahead along the queue: the cells around a pixel a few places back.
      const int32_t Ahead = Queue.Peek(2 * PrefetchDistance);
      if (Ahead >= 0) PrefetchCells(Ahead);
      int32_t Lab = CellLabel(C[I]);
      // Inlined by force: as a call (four per pixel) it costs about a tenth of the run.
      auto Visit = [&](int32_t Q) __attribute__((always_inline)) {
        const int32_t Cell = C[Q];
        const int32_t FQ = CellFlag(Cell);
        const int32_t LQ = CellLabel(Cell);
        if (FQ != Current && FQ != Next && LQ >= 0) {
          if (Lab == LabelMask) {
            Lab = LQ;
          } else if (Lab != LQ) {
            Events.Push(TRegionRecorder::Meeting(Lab, LQ));
            Lab = std::min(Lab, LQ);
          }
        } else if (LQ == LabelMask && FQ == 0) {
          C[Q] = MakeCell(LabelMask, Next);
          Queue.Add(Q);
        }
      };
      // The neighbours above, left, right, below.
      const int32_t* N = Grid.Neighbors(I);
      Visit(I + N[0]);
      Visit(I + N[1]);
      Visit(I + N[2]);
      Visit(I + N[3]);
      // The flag stays until phase 3.
      C[I] = MakeCell(Lab, CellFlag(C[I]));
      ++Labelled;
    }

    // Phase 3: clear the level's flags; every plateau of the level that no basin reached
    // becomes one new region.
    for (int32_t K = LevelBegin; K < LevelEnd; ++K) {
      if (K + PrefetchDistance < LevelEnd) __builtin_prefetch(C + (Order[K + PrefetchDistance] & ~LowerNeighbor), 1);
      const int32_t I = Order[K] & ~LowerNeighbor;
      C[I] &= CellLabelBits;
      if (C[I] != CellMask) continue;
      const int32_t R = RegionCount++;
      Events.Push(TRegionRecorder::NewRegion);
      C[I] = MakeCell(R, 0);
      ++Labelled;
      Queue.Add(I);
      while (!Queue.Empty()) {
        const int32_t J = Queue.RetrieveFirst();
        // Masked neighbours keep their flags; the walk clears them when it gets there.
        auto Claim = [&](int32_t Q) {
          if ((C[Q] & CellLabelBits) != CellMask) return;
          Queue.Add(Q);
          C[Q] = MakeCell(R, CellFlag(C[Q]));
          ++Labelled;
        };
        const int32_t* N = Grid.Neighbors(J);
        Claim(J + N[0]);
        Claim(J + N[1]);
        Claim(J + N[2]);
        Claim(J + N[3]);
      }
    }
    // Counted once per level: the progress moves level by level.
    Process(Labelled);
  }

  // Every event applied (and the recorder's failure, if any, rethrown).
  Events.Finish();
  // Cells into labels; pixels of levels not processed (after a cancel) read LabelInit.
  OrderBlock = TLargeBlock();
  Labels->Resize(Width, Height);
  ParallelSlices(Height, 256, [&](int32_t, int32_t Begin, int32_t End) {
    for (int32_t Y = Begin; Y < End; ++Y) {
      const int32_t* Row = C + Grid.RowBase(Y);
      int32_t* Out = Labels->Address(0, Y);
      for (int32_t X = 0; X < Width; ++X) Out[X] = CellLabel(Row[TCellGrid::ColumnOffset(X)]);
    }
  });
  // Where the walk over the levels stopped: at the end, or at the first level not processed.
  Iterator->Reset(H);
}

void TSoilleWatershed::Initialize(int32_t* Cells, int64_t Count) {
  ParallelSlices(static_cast<int32_t>(Count / 16), 4096, [&](int32_t, int32_t Begin, int32_t End) {
    std::fill(Cells + static_cast<int64_t>(Begin) * 16, Cells + static_cast<int64_t>(End) * 16, CellInit);
  });
}

// ---- TCompactRegionGraph -------------------------------------------------------------------

namespace {

// The side of the square blocks in which the regions are numbered by place.
constexpr int32_t NumberingBlock = 32;

// Numbers[r] := the place of region r (0 ... RegionCount - 1) in the order of first appearance
// over the blocks of RegionBitmap (see TCompactRegionGraph::Build). Rows of blocks are scanned by
// the engine's workers, each listing the regions its rows show first; the lists are joined in row
// order. Regions that do not appear (none, when the bitmap is complete) follow in their own order.
void NumberRegionsByPlace(const TIntegerGrayscaleBitmap& RegionBitmap, int32_t RegionCount, std::vector<int32_t>& Numbers) {
  const int32_t Width = RegionBitmap.Width();
  const int32_t Height = RegionBitmap.Height();
  const int32_t BlockRows = (Height + NumberingBlock - 1) / NumberingBlock;
  std::vector<std::vector<int32_t>> Firsts(MaxEngineThreads);
  ParallelSlices(BlockRows, 8, [&](int32_t Worker, int32_t Begin, int32_t End) {
    std::vector<uint8_t> Seen;
    std::vector<int32_t>& List = Firsts[static_cast<size_t>(Worker)];
    GuardAllocation([&] { Seen.assign(static_cast<size_t>(RegionCount), 0); });
    for (int32_t BY = Begin; BY < End; ++BY) {
      const int32_t Top = BY * NumberingBlock;
      const int32_t Bottom = std::min(Top + NumberingBlock, Height);
      for (int32_t Left = 0; Left < Width; Left += NumberingBlock) {
        const int32_t Right = std::min(Left + NumberingBlock, Width);
        for (int32_t Y = Top; Y < Bottom; ++Y) {
          const int32_t* Row = RegionBitmap.Address(0, Y);
          for (int32_t X = Left; X < Right; ++X) {
            const uint32_t R = static_cast<uint32_t>(Row[X]);
            // A run of one region costs one comparison per pixel.
            if (X > Left && Row[X - 1] == Row[X]) continue;
            if (R >= static_cast<uint32_t>(RegionCount) || Seen[R]) continue;
            Seen[R] = 1;
            GuardAllocation([&] { List.push_back(static_cast<int32_t>(R)); });
          }
        }
      }
    }
  });
  GuardAllocation([&] { Numbers.assign(static_cast<size_t>(RegionCount), -1); });
  int32_t Next = 0;
  for (const std::vector<int32_t>& List : Firsts)
    for (int32_t R : List)
      if (Numbers[static_cast<size_t>(R)] < 0) Numbers[static_cast<size_t>(R)] = Next++;
  for (int32_t& N : Numbers)
    if (N < 0) N = Next++;
}

}  // namespace

void TCompactRegionGraph::Build(const TRegionList& Regions) {
  FNumbers.clear();
  Copy(Regions);
}

void TCompactRegionGraph::Build(const TRegionList& Regions, const TIntegerGrayscaleBitmap& RegionBitmap) {
  NumberRegionsByPlace(RegionBitmap, Regions.RegionCount(), FNumbers);
  Copy(Regions);
}

void TCompactRegionGraph::Copy(const TRegionList& Regions) {
  const int32_t N = Regions.RegionCount();
  const int32_t Count = Regions.ConnectionCount();
  const TRegionConnection* C = Regions.Connections().data();
  const int32_t* FirstConnection = Regions.FirstConnections().data();
  std::vector<int32_t> Owner;  // the graph's number of the region whose list holds each connection
  GuardAllocation([&] {
    Owner.assign(static_cast<size_t>(Count), -1);
    FFirst.assign(static_cast<size_t>(N) + 1, 0);
    FConnections.resize(static_cast<size_t>(Count));
  });
  // A list's head belongs to its region, and a connection's successor to the same region; a
  // successor always has a smaller index, so one pass downwards finds every owner.
  for (int32_t R = 0; R < N; ++R)
    if (FirstConnection[R] != -1) Owner[static_cast<size_t>(FirstConnection[R])] = Number(R);
  for (int32_t I = Count - 1; I >= 0; --I)
    if (C[I].Next != -1) Owner[static_cast<size_t>(C[I].Next)] = Owner[static_cast<size_t>(I)];
  for (int32_t I = 0; I < Count; ++I) ++FFirst[static_cast<size_t>(Owner[static_cast<size_t>(I)]) + 1];
  for (int32_t R = 0; R < N; ++R) FFirst[static_cast<size_t>(R) + 1] += FFirst[static_cast<size_t>(R)];
  // Newest first within each block, as the lists run.
  std::vector<int32_t> Fill(FFirst.begin(), FFirst.end() - 1);
  for (int32_t I = Count - 1; I >= 0; --I)
    FConnections[static_cast<size_t>(Fill[static_cast<size_t>(Owner[static_cast<size_t>(I)])]++)] =
        TConnection{C[I].Level, Number(C[I].Region)};
}

// ---- TRegionRuns ----------------------------------------------------------------------------

namespace {

// Calls Run(Region, Length) for the runs of one row of regions, left to right, a stretch of one
// region longer than 65535 pixels as several runs.
template <class F>
inline void ForEachRun(const int32_t* R, int32_t Width, F&& Run) {
  auto Emit = [&](int32_t Start, int32_t End) {
    for (; End - Start > 65535; Start += 65535) Run(R[Start], 65535);
    Run(R[Start], End - Start);
  };
  if (Width <= 0) return;
  int32_t Start = 0;  // where the current run began
  int32_t X = 1;
#if defined(__SSE2__)
  // Four pixels at a time, each compared with its left neighbour; a run ends before every pixel
  // that differs.
  for (; X + 4 <= Width; X += 4) {
    const __m128i Same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R + X)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + X - 1)));
    for (uint32_t Ends = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(Same))) ^ 0xFu; Ends != 0; Ends &= Ends - 1) {
      const int32_t At = X + __builtin_ctz(Ends);
      Emit(Start, At);
      Start = At;
    }
  }
#endif
  for (; X < Width; ++X)
    if (R[X] != R[X - 1]) {
      Emit(Start, X);
      Start = X;
    }
  Emit(Start, Width);
}

// The number of runs ForEachRun gives for a row of a width up to 65535 (no run is split): one
// more than the pixels that differ from their left neighbour.
inline int64_t CountRuns(const int32_t* R, int32_t Width) {
  if (Width <= 0) return 0;
  int64_t Count = 1;
  int32_t X = 1;
#if defined(__SSE2__)
  for (; X + 4 <= Width; X += 4) {
    const __m128i Same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R + X)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + X - 1)));
    Count += 4 - __builtin_popcount(static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(Same))));
  }
#endif
  for (; X < Width; ++X) Count += R[X] != R[X - 1];
  return Count;
}

}  // namespace

void TRegionRuns::Build(const TIntegerGrayscaleBitmap& RegionBitmap, const TCompactRegionGraph* Graph) {
  const int32_t Width = RegionBitmap.Width();
  const int32_t Height = RegionBitmap.Height();
  FWidth = Width;
  FNumbering = Graph;
  // The runs of every row are counted first, so that the rows can then be written straight to
  // their places, both passes in bands of rows.
  GuardAllocation([&] { FRowStart.assign(static_cast<size_t>(Height) + 1, 0); });
  ParallelSlices(Height, 256, [&](int32_t, int32_t Begin, int32_t End) {
    for (int32_t Y = Begin; Y < End; ++Y) {
      int64_t Count = 0;
      if (Width <= 65535)
        Count = CountRuns(RegionBitmap.Address(0, Y), Width);
      else
        ForEachRun(RegionBitmap.Address(0, Y), Width, [&](int32_t, int32_t) { ++Count; });
      FRowStart[static_cast<size_t>(Y) + 1] = Count;
    }
  });
  for (int32_t Y = 0; Y < Height; ++Y) FRowStart[static_cast<size_t>(Y) + 1] += FRowStart[static_cast<size_t>(Y)];
  GuardAllocation([&] {
    FRegions.resize(static_cast<size_t>(FRowStart.back()));
    FLengths.resize(static_cast<size_t>(FRowStart.back()));
  });
  ParallelSlices(Height, 256, [&](int32_t, int32_t Begin, int32_t End) {
    for (int32_t Y = Begin; Y < End; ++Y) {
      size_t Run = static_cast<size_t>(FRowStart[static_cast<size_t>(Y)]);
      ForEachRun(RegionBitmap.Address(0, Y), Width, [&](int32_t Region, int32_t Length) {
        FRegions[Run] = Graph ? Graph->Number(Region) : Region;
        FLengths[Run] = static_cast<uint16_t>(Length);
        ++Run;
      });
    }
  });
}

// ---- TRegionFloodQueue ---------------------------------------------------------------------

void TRegionFloodQueue::Grow() {
  GuardAllocation([&] { FItems.resize(std::max<size_t>(2 * FItems.size(), 1024)); });
}

void TRegionFloodQueue::RetrieveMinimum(int32_t& Level, int32_t& Region, bool& Object) {
  uint64_t* const Items = FItems.data();
  const uint64_t Root = Items[0];
  Level = static_cast<int32_t>(KeyLevel(Root) ^ 0x80000000u);
  Region = static_cast<int32_t>(Root & RegionBits);
  Object = (Root & ObjectBit) != 0;
  const int32_t Count = --FCount;
  if (Count == 0) return;
  // The last item moves down from the root along the lower children (the right one only when it
  // is strictly lower) for as long as the child is strictly lower than it.
  //
  // The walk reads the grandchildren while it decides between the children, so the next
  // decision does not wait for memory. A right child at index Count is the last item itself,
  // which is still stored there: when it is the lower one the walk stops, as it would at the left
  // child, which is then higher than the last item too. Items further beyond the count are read
  // (Add keeps the array long enough) but only used when the walk has not stopped.
  const uint64_t Last = Items[Count];
  const uint32_t LastKey = KeyLevel(Last);
  int32_t I = 0;
  int32_t Child = 1;
  if (Child < Count) {
    uint64_t Left = Items[1], Right = Items[2];
    for (;;) {
      const uint64_t* const Grand = Items + 2 * Child + 1;
      const uint64_t LeftLeft = Grand[0], LeftRight = Grand[1], RightLeft = Grand[2], RightRight = Grand[3];
      // Selections by mask rather than by branch: which child is lower is unpredictable.
      const int32_t TakeRight = KeyLevel(Right) < KeyLevel(Left);
      const uint64_t Select = uint64_t(0) - static_cast<uint64_t>(TakeRight);
      const uint64_t Lower = Left ^ ((Left ^ Right) & Select);
      if (KeyLevel(Lower) >= LastKey) break;
      Items[I] = Lower;
      I = Child + TakeRight;
      Child = 2 * I + 1;
      if (Child >= Count) break;
      Left = LeftLeft ^ ((LeftLeft ^ RightLeft) & Select);
      Right = LeftRight ^ ((LeftRight ^ RightRight) & Select);
    }
  }
  Items[I] = Last;
}

// ---- TRegionWatershed ----------------------------------------------------------------------

namespace {
constexpr int32_t NotQueued = 0x7FFFFFFF;
constexpr int32_t Done = -1;
}  // namespace

TRegionWatershed::TRegionWatershed()
    : FPixelQueue(NewObject<TPointQueue>()) {}

TRegionWatershed::~TRegionWatershed() = default;

void TRegionWatershed::DefineMarker(TPoint Point, uint8_t Label) {
  GuardAllocation([&] { FMarkers.emplace_back(NewObject<TWatershedMarker>(Point, Label)); });
}

int32_t TRegionWatershed::GetLabelRegion(uint8_t Label) const { return Label == 0 ? FRegionCount : FRegionCount + 1; }

void TRegionWatershed::AddToQueue(int32_t Level, int32_t FromRegion, int32_t Region) {
  if (FRegionLevels[Region] > Level) {
    FQueue.Add(Level, Region, FRegionLabels[FromRegion] != 0);
    FRegionLevels[Region] = Level;
  }
}

TPoint TRegionWatershed::ClampedPosition(const TWatershedMarker& Marker) const {
  return TPoint{CoreFilters::Limit(Marker.Point.X, 0, FRegionBitmap->Width() - 1),
                CoreFilters::Limit(Marker.Point.Y, 0, FRegionBitmap->Height() - 1)};
}

void TRegionWatershed::AddMarkerToQueue(int32_t Index) {
  const TWatershedMarker& M = *FMarkers[static_cast<size_t>(Index)];
  const int32_t BitmapRegion = FRegionBitmap->GetValue(ClampedPosition(M));
  const int32_t R = FGraph->Number(BitmapRegion);
  if (FRegionLevels[R] == 0 && FRegionLabels[R] != M.Label) {
    // Already seeded at level 0 with the other label: split the region pixel by pixel.
    ResolveCollision(R, BitmapRegion);
  } else {
    if (FRegionLabels[R] != CollisionLabel) FRegionLabels[R] = M.Label;
    AddToQueue(0, GetLabelRegion(M.Label), R);
  }
}

void TRegionWatershed::ResolveCollision(int32_t Region, int32_t BitmapRegion) {
  if (!FMaskFilled) {
    FMask->FillRect(TRect{0, 0, FMask->Width(), FMask->Height()}, CollisionLabel);
    FMaskFilled = true;
  }
  FRegionLevels[Region] = Done;
  FRegionLabels[Region] = CollisionLabel;
  // Every marker of the region takes part, also those whose own turn has not come yet.
  for (const TOwned<TWatershedMarker>& M : FMarkers) {
    const TPoint P = ClampedPosition(*M);
    if (FRegionBitmap->GetValue(P) == BitmapRegion) {
      FMask->SetValue(P, M->Label);
      FPixelQueue->Add(P);
    }
  }
  // Breadth-first split: each pixel takes the label of the marker nearest in 4-connected steps
  // inside the region; each neighbouring region is queued from the first border pixel that
  // offers the lowest level.
  const int32_t Width = FMask->Width();
  const int32_t Height = FMask->Height();
  while (!FPixelQueue->Empty()) {
    const TPoint P = FPixelQueue->RetrieveFirst();
    const uint8_t Lab = FMask->GetValue(P);
    const TPoint Neighbors[4] = {{P.X, P.Y - 1}, {P.X - 1, P.Y}, {P.X + 1, P.Y}, {P.X, P.Y + 1}};
    const bool Inside[4] = {P.Y > 0, P.X > 0, P.X < Width - 1, P.Y < Height - 1};
    for (int32_t N = 0; N < 4; ++N) {
      if (!Inside[N]) continue;
      const TPoint Q = Neighbors[N];
      const int32_t R2 = FRegionBitmap->GetValue(Q);
      if (R2 == BitmapRegion) {
        if (FMask->GetValue(Q) == CollisionLabel) {
          FMask->SetValue(Q, Lab);
          FPixelQueue->Add(Q);
        }
      } else {
        AddToQueue(FGradient->GetValue(P), GetLabelRegion(Lab), FGraph->Number(R2));
      }
    }
  }
}

void TRegionWatershed::CalculateWatershed(const TIntegerGrayscaleBitmap* RegionBitmap, const TWordGrayscaleBitmap* Gradient,
                                          const TRegionList* Regions, TGrayscaleBitmap* Mask, TPointList* EdgePoints) {
  FRegionBitmap = RegionBitmap;
  FGradient = Gradient;
  FRegions = Regions;
  FMask = Mask;
  FMaskFilled = false;
  // Items a cancelled earlier run left behind would name regions of that run.
  FQueue.Clear();

  const int32_t N = Regions->RegionCount();
  FRegionCount = N;
  GuardAllocation([&] {
    FRegionLabels.assign(static_cast<size_t>(N) + 2, 0);
    FRegionLevels.assign(static_cast<size_t>(N), NotQueued);
  });
  Mask->Resize(RegionBitmap->Width(), RegionBitmap->Height());
  const int32_t Height = RegionBitmap->Height();
  // An empty image has no rows to weigh (and no pixel a marker could stand on).
  const int32_t PerRow = Height > 0 ? Round(0.2 * N / Height) : 0;
  Start(Height * PerRow + N);
  FRegionLabels[static_cast<size_t>(N)] = 0;
  FRegionLabels[static_cast<size_t>(N) + 1] = 255;

  TOwned<TCompactRegionGraph> OwnGraph;
  const TCompactRegionGraph* Graph = FCompactGraph;
  if (!Graph) {
    OwnGraph.reset(NewObject<TCompactRegionGraph>());
    OwnGraph->Build(*Regions, *RegionBitmap);
    Graph = OwnGraph.get();
  }
  FGraph = Graph;

  const bool HasPixels = RegionBitmap->Width() > 0 && Height > 0;
  if (HasPixels)
    for (int32_t I = 0; I < static_cast<int32_t>(FMarkers.size()); ++I) AddMarkerToQueue(I);

  // Flood: a region is settled when it first leaves the queue; stale items are skipped.
  int32_t* const Levels = FRegionLevels.data();
  uint8_t* const RegionLabels = FRegionLabels.data();
  while (!FQueue.Empty() && !Cancelled()) {
    int32_t Level, R;
    bool Object;
    FQueue.RetrieveMinimum(Level, R, Object);
    // The next item is at the root: fetch its connections while this one is processed; the
    // places where they begin are fetched one item earlier, while the item is a child of the root.
    const int32_t Queued = FQueue.Count();
    if (Queued > 0) {
      const int32_t NextRegion = FQueue.RegionAt(0);
      __builtin_prefetch(Levels + NextRegion);
      __builtin_prefetch(Graph->Begin(NextRegion));
      for (int32_t I = 1; I <= 2 && I < Queued; ++I) {
        const int32_t Later = FQueue.RegionAt(I);
        __builtin_prefetch(Levels + Later);
        Graph->PrefetchBegin(Later);
      }
    }
    if (Levels[R] < 0) continue;
    Process(1);
    Levels[R] = Done;
    RegionLabels[R] = Object ? 255 : 0;
    // The region's connections in list order (newest first).
    const TCompactRegionGraph::TConnection* const Begin = Graph->Begin(R);
    const TCompactRegionGraph::TConnection* const End = Graph->End(R);
    // The neighbours' levels, and where their connections begin (one of them, added now at the
    // level being flooded, is often the next region to come out).
    for (const TCompactRegionGraph::TConnection* C = Begin; C != End; ++C) {
      __builtin_prefetch(Levels + C->Region);
      Graph->PrefetchBegin(C->Region);
    }
    // AddToQueue(max(c.Level, Level), R, c.Region) for each connection, written out: R's label is
    // the one its item brought.
    for (const TCompactRegionGraph::TConnection* C = Begin; C != End; ++C) {
      const int32_t L = std::max(C->Level, Level);
      if (Levels[C->Region] > L) {
        // Its connections, too: a region queued at the level being flooded comes out soon.
        __builtin_prefetch(Graph->Begin(C->Region));
        FQueue.Add(L, C->Region, Object);
        Levels[C->Region] = L;
      }
    }
  }

  EdgePoints->Clear();
  if (HasPixels) WriteOutput(EdgePoints, PerRow);
  FGraph = nullptr;
}

namespace {

using TBytes16 = uint8_t __attribute__((vector_size(16)));

inline TBytes16 LoadBytes16(const uint8_t* P) {
  TBytes16 V;
  std::memcpy(&V, P, sizeof(V));
  return V;
}

// Appends to Edges, left to right, the pixels of row Y (labels Row, the rows above and below
// Up and Down, both Row itself where there is none) that have a 4-neighbour with a higher label.
// Which neighbour is higher does not matter, so sixteen pixels are tested at a time.
void FindEdgesInRow(const uint8_t* Up, const uint8_t* Row, const uint8_t* Down, int32_t Width, int32_t Y,
                    std::vector<TPoint>& Edges) {
  auto IsEdge = [&](int32_t X) {
    const uint8_t Lab = Row[X];
    return Up[X] > Lab || (X > 0 && Row[X - 1] > Lab) || (X < Width - 1 && Row[X + 1] > Lab) || Down[X] > Lab;
  };
  auto Add = [&](int32_t X) { GuardAllocation([&] { Edges.push_back(TPoint{X, Y}); }); };
  if (Width > 0 && IsEdge(0)) Add(0);
  int32_t X = 1;
  // Sixteen pixels whose left and right neighbours both lie in the row.
  for (; X + 17 <= Width; X += 16) {
    const TBytes16 Lab = LoadBytes16(Row + X);
    const auto Higher =
        (LoadBytes16(Up + X) > Lab) | (LoadBytes16(Row + X - 1) > Lab) | (LoadBytes16(Row + X + 1) > Lab) | (LoadBytes16(Down + X) > Lab);
    uint64_t Halves[2];
    std::memcpy(Halves, &Higher, sizeof(Halves));
    if ((Halves[0] | Halves[1]) == 0) continue;
    for (int32_t I = 0; I < 16; ++I)
      if (Higher[I]) Add(X + I);
  }
  for (; X < Width; ++X)
    if (IsEdge(X)) Add(X);
}

}  // namespace

void TRegionWatershed::WriteOutput(TPointList* EdgePoints, int32_t PerRow) {
  const int32_t Width = FMask->Width();
  const int32_t Height = FMask->Height();
  const uint8_t* const Labels = FRegionLabels.data();
  const TIntegerGrayscaleBitmap* const Regions = FRegionBitmap;
  TGrayscaleBitmap* const Mask = FMask;

  // The final label of every pixel of row Y into Out: its region's label, or, in a region that was
  // split, the label the split left in the mask.
  const TRegionRuns* const Runs =
      FRuns && FRuns->Width() == Width && FRuns->Height() == Height && FRuns->Numbering() == FGraph ? FRuns : nullptr;
  const TCompactRegionGraph* const Graph = FGraph;
  // Whether any region was split (only those regions read their labels from the mask).
  const bool AnySplit = std::find(Labels, Labels + FRegionCount, CollisionLabel) != Labels + FRegionCount;
  auto LabelRow = [&](int32_t Y, uint8_t* Out) {
    const uint8_t* const M = Mask->Address(0, Y);
    // Plain pointers in locals: the byte stores below may alias anything, and the compiler would
    // otherwise reload every container's address after each of them.
    const uint8_t* const RegionLabels = Labels;
    if (Runs) {
      const int32_t* const RunRegions = Runs->Regions();
      const uint16_t* const RunLengths = Runs->Lengths();
      int32_t X = 0;
      int64_t Run = Runs->RowBegin(Y);
      const int64_t Last = Runs->RowBegin(Y + 1);
#if defined(__SSE2__)
      if (!AnySplit) {
        // Every run that starts 16 or more pixels before the end of the row: a run of up to 16
        // pixels gets its label stored 16 times, and what lies beyond the run is written again
        // by the runs that follow (each starts where the one before ends). The last runs of the
        // row are written exactly below.
        for (; Run < Last && X + 16 <= Width; ++Run) {
          const int32_t Length = RunLengths[Run];
          const uint8_t Lab = RegionLabels[RunRegions[Run]];
          if (Length <= 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + X), _mm_set1_epi8(static_cast<char>(Lab)));
          else
            std::memset(Out + X, Lab, static_cast<size_t>(Length));
          X += Length;
        }
      }
#endif
      for (; Run < Last; ++Run) {
        const int32_t Length = RunLengths[Run];
        const uint8_t Lab = RegionLabels[RunRegions[Run]];
        if (Lab != CollisionLabel)
          std::memset(Out + X, Lab, static_cast<size_t>(Length));
        else if (Out != M)
          std::memcpy(Out + X, M + X, static_cast<size_t>(Length));
        X += Length;
      }
      return;
    }
    // Pixels of split regions are neither written in the mask nor read there by any other band.
    const int32_t* const R = Regions->Address(0, Y);
    for (int32_t X = 0; X < Width; ++X) {
      const uint8_t Lab = RegionLabels[Graph->Number(R[X])];
      if (Lab != CollisionLabel)
        Out[X] = Lab;
      else if (Out != M)
        Out[X] = M[X];
    }
  };

  // Row bands are independent: each writes the labels of its own rows into the mask (the pass
  // reads the mask only at pixels of split regions, whose values it never changes) and works out
  // the labels of the rows just outside it for itself. A row's edges are found once the row
  // below it has its labels.
  std::vector<std::vector<TPoint>> BandEdges(MaxEngineThreads);
  std::vector<int32_t> BandRows(MaxEngineThreads, 0);
  ParallelSlices(Height, MinOutputRowsPerWorker, [&](int32_t Worker, int32_t Begin, int32_t End) {
    std::vector<TPoint>& Edges = BandEdges[static_cast<size_t>(Worker)];
    std::vector<uint8_t> Above, Below;
    GuardAllocation([&] {
      Above.resize(static_cast<size_t>(Width));
      Below.resize(static_cast<size_t>(Width));
    });
    if (Begin > 0) LabelRow(Begin - 1, Above.data());
    if (End < Height) LabelRow(End, Below.data());
    auto RowLabels = [&](int32_t Y) -> const uint8_t* {
      if (Y < Begin) return Above.data();
      if (Y >= End) return Below.data();
      return Mask->Address(0, Y);
    };
    for (int32_t Y = Begin; Y < End; ++Y) {
      LabelRow(Y, Mask->Address(0, Y));
      if (Y > Begin) {
        const int32_t E = Y - 1;
        FindEdgesInRow(E > 0 ? RowLabels(E - 1) : RowLabels(E), RowLabels(E), RowLabels(Y), Width, E, Edges);
        ++BandRows[static_cast<size_t>(Worker)];
        if (Worker == 0) Process(PerRow);
        if (Cancelled()) return;
      }
    }
    const int32_t E = End - 1;
    FindEdgesInRow(E > 0 ? RowLabels(E - 1) : RowLabels(E), RowLabels(E), E < Height - 1 ? RowLabels(E + 1) : RowLabels(E),
                   Width, E, Edges);
    ++BandRows[static_cast<size_t>(Worker)];
    if (Worker == 0) Process(PerRow);
  });
  // The other bands' rows are counted once they are done.
  for (int32_t W = 1; W < MaxEngineThreads; ++W) Process(PerRow * BandRows[static_cast<size_t>(W)]);
  for (const std::vector<TPoint>& Edges : BandEdges)
    for (const TPoint& P : Edges) EdgePoints->Add(P);
}

// ---- TWatershedBase ------------------------------------------------------------------------

TWatershedBase::TWatershedBase() = default;

TWatershedBase::~TWatershedBase() = default;

bool TWatershedBase::GetInterface(const TGUID& IID, void** Obj) {
  return FindInterface<IWatershed>(this, IID, Obj) || TInterfacedObject::GetInterface(IID, Obj);
}

void TWatershedBase::DefineMarker(TPoint Point, uint8_t Label) {
  GuardAllocation([&] { FMarkers.emplace_back(NewObject<TWatershedMarker>(Point, Label)); });
}

void TWatershedBase::CalculateWatershed(TWordGrayscaleBitmap* Gradient, TPixelIterator* Iterator, TGrayscaleBitmap* Mask) {
  FGradient = Gradient;
  FMask = Mask;
  Mask->Resize(Gradient->Width(), Gradient->Height());
  FEdgePoints->Clear();
  FIterator = Iterator;
  DoCalculate();
}

// ---- TSimpleWatershed ----------------------------------------------------------------------

namespace {
enum : uint8_t { StateUntouched = 0, StateQueued = 1, StateDone = 2, StateEdge = 3 };
}  // namespace

TSimpleWatershed::TSimpleWatershed() : FState(NewObject<TGrayscaleBitmap>()), FQueue(NewObject<TPriorityPixelQueue>()) {}

TSimpleWatershed::~TSimpleWatershed() = default;

void TSimpleWatershed::AddToQueue(TPoint Point, int32_t Level, uint8_t Label) {
  if (FState->GetValue(Point) != StateUntouched) return;
  FState->SetValue(Point, StateQueued);
  // The label is decided when the pixel is queued, by the first flood that reaches it.
  FMask->SetValue(Point, Label);
  FQueue->Add(std::max<int32_t>(FGradient->GetValue(Point), Level), Point);
}

void TSimpleWatershed::AddMarkerToQueue(TPoint Point) {
  const uint8_t Lab = FMask->GetValue(Point);
  const TPixelNeighbors N = FMask->Get8ConnectedPixels(Point.X, Point.Y);
  for (int32_t I = 0; I < N.Count; ++I) AddToQueue(N.Pixels[I], 0, Lab);
}

void TSimpleWatershed::Initialize() {
  const TRect Bounds{0, 0, FMask->Width(), FMask->Height()};
  for (const TOwned<TWatershedMarker>& M : FMarkers) {
    FMask->FillRect(M->Rect, M->Label);
    FState->FillRect(M->Rect, StateDone);
  }
  for (const TOwned<TWatershedMarker>& M : FMarkers) {
    const TRect R = IntersectRect(M->Rect, Bounds);
    if (R.IsEmpty()) continue;
    // The pixels on the border of the rectangle, each once.
    for (int32_t Y = R.Top; Y < R.Bottom; ++Y)
      for (int32_t X = R.Left; X < R.Right; ++X)
        if (Y == R.Top || Y == R.Bottom - 1 || X == R.Left || X == R.Right - 1) AddMarkerToQueue(TPoint{X, Y});
  }
}

void TSimpleWatershed::DoCalculate() {
  FState->Resize(FGradient->Width(), FGradient->Height());
  FState->Clear();
  FQueue->Clear();
  // Pixels that no flood reaches (only without markers or behind closed edge lines) are
  // background rather than whatever the mask held.
  FMask->Clear();
  Initialize();
  while (!FQueue->Empty()) {
    int32_t Level;
    TPoint P;
    FQueue->RetrieveMinimum(Level, P);
    const uint8_t Lab = FMask->GetValue(P);
    const TPixelNeighbors N4 = FMask->Get4ConnectedPixels(P.X, P.Y);
    bool Edge = false;
    for (int32_t I = 0; I < N4.Count && !Edge; ++I)
      Edge = FState->GetValue(N4.Pixels[I]) == StateDone && FMask->GetValue(N4.Pixels[I]) != Lab;
    if (Edge) {
      FState->SetValue(P, StateEdge);
      FEdgePoints->Add(P);
      continue;
    }
    FState->SetValue(P, StateDone);
    const TPixelNeighbors N8 = FMask->Get8ConnectedPixels(P.X, P.Y);
    for (int32_t I = 0; I < N8.Count; ++I) AddToQueue(N8.Pixels[I], Level, Lab);
  }
}

// ---- TFastWatershed ------------------------------------------------------------------------

TFastWatershed::TFastWatershed() : FLabels(NewObject<TIntegerGrayscaleBitmap>()) {}

TFastWatershed::~TFastWatershed() = default;

int32_t TFastWatershed::AllocateRegion() {
  if (FRegionCount == static_cast<int32_t>(FRegions.size()))
    GuardAllocation([&] { FRegions.resize(static_cast<size_t>(std::max(2 * FRegionCount, 1024))); });
  const int32_t N = FRegionCount;
  FRegions[static_cast<size_t>(N)] = TWatershedRegion{N, -1};
  FRegionCount = N + 1;
  return N;
}

void TFastWatershed::MergeRegions(int32_t A, int32_t B) {
  const int32_t RootA = FRegions[static_cast<size_t>(A)].Root;
  const int32_t RootB = FRegions[static_cast<size_t>(B)].Root;
  int32_t Last = RootB;
  for (;;) {
    TWatershedRegion& Member = FRegions[static_cast<size_t>(Last)];
    Member.Root = RootA;
    if (Member.Next == -1) break;
    Last = Member.Next;
  }
  FRegions[static_cast<size_t>(Last)].Next = FRegions[static_cast<size_t>(A)].Next;
  FRegions[static_cast<size_t>(A)].Next = RootB;
}

void TFastWatershed::ExamineNeighbors(const TPixelNeighbors& Neighbors, bool Merge, int32_t& Region, int32_t& Root,
                                      bool& Collision) {
  Region = -1;
  Root = 0;
  Collision = false;
  for (int32_t I = 0; I < Neighbors.Count; ++I) {
    int32_t R = FLabels->GetValue(Neighbors.Pixels[I]);
    if (R < 0) continue;
    int32_t RR = FRegions[static_cast<size_t>(R)].Root;
    if (Region == -1 || RR == Root) {
      Region = R;
      Root = RR;
      continue;
    }
    // Two different sets: keep the smaller root in Root.
    if (RR < Root) {
      SwapIntegers(R, Region);
      SwapIntegers(RR, Root);
    }
    if (RR < 2) {
      // The two marker sets meet here.
      Collision = true;
      return;
    }
    if (Merge) MergeRegions(Root, R);
  }
}

void TFastWatershed::Initialize() {
  FRegionCount = 0;
  FLabels->Resize(FGradient->Width(), FGradient->Height());
  std::fill_n(FLabels->Bits(), static_cast<size_t>(FLabels->Width()) * FLabels->Height(), LabelUnvisited);
  AllocateRegion();
  AllocateRegion();
  const TRect Bounds{0, 0, FLabels->Width(), FLabels->Height()};
  for (const TOwned<TWatershedMarker>& M : FMarkers) {
    const TRect R = IntersectRect(M->Rect, Bounds);
    if (R.IsEmpty()) continue;
    const int32_t Label = M->Label > 0 ? 1 : 0;
    for (int32_t Y = R.Top; Y < R.Bottom; ++Y)
      for (int32_t X = R.Left; X < R.Right; ++X)
        if (Y == R.Top || Y == R.Bottom - 1 || X == R.Left || X == R.Right - 1) FLabels->SetPixel(X, Y, Label);
  }
}

void TFastWatershed::DoCalculate() {
  Initialize();
  const int32_t Width = FLabels->Width();
  const int32_t Height = FLabels->Height();
  if (Width > 0 && Height > 0) {
    for (FIterator->Reset(0); !FIterator->Done(); FIterator->Advance()) {
      const TPoint P = FIterator->Position();
      if (FLabels->GetValue(P) != LabelUnvisited) continue;
      int32_t Region, Root;
      bool Collision;
      ExamineNeighbors(FLabels->Get4ConnectedPixels(P.X, P.Y), true, Region, Root, Collision);
      if (Region == -1) ExamineNeighbors(FLabels->Get8Minus4ConnectedPixels(P.X, P.Y), false, Region, Root, Collision);
      if (Collision) {
        FLabels->SetValue(P, Root - 3);
        FEdgePoints->Add(P);
        continue;
      }
      if (Region == -1) Region = AllocateRegion();
      FLabels->SetValue(P, Region);
    }
  }
  for (int32_t Y = 0; Y < Height; ++Y) {
    const int32_t* L = FLabels->Address(0, Y);
    uint8_t* M = FMask->Address(0, Y);
    for (int32_t X = 0; X < Width; ++X) {
      const int32_t R = L[X];
      if (R >= 0)
        M[X] = FRegions[static_cast<size_t>(R)].Root != 0 ? 255 : 0;
      else
        M[X] = R == LabelEdge ? 0 : 255;
    }
  }
}

}  // namespace varnix
