// The watershed algorithms of the engine.
//
//   TSoilleWatershed   immersion watershed that over-segments the gradient into small regions and
//                      builds the region adjacency graph (once per document).
//   TRegionWatershed   marker-controlled flood over that region graph; regions holding markers of
//                      both labels are split pixel by pixel (once per set of markers).
//   TSimpleWatershed,  marker-controlled floods over the pixels themselves (priority queue, and
//   TFastWatershed     one pass in gradient order with a union of basins), behind IWatershed.
//
// The flood orders, tie-breaks and neighbour orders below decide which label wins a plateau;
// they are part of the results' definition. Every output mask holds 255 for the object and 0 for
// the background; edge lists hold background-side pixels along the outline in a fixed order.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Objects.h"
#include "common/Types.h"
#include "core/CoreBitmaps.h"
#include "core/CoreClasses.h"
#include "engine/CoreGeneral.h"

namespace varnix {

// ---- Soille over-segmentation --------------------------------------------------------------

// Processes the pixels level by level in increasing gradient order and grows the existing
// basins into each level by breadth-first distance, one wave at a time; a pixel reached by
// several basins joins the one with the smallest number (no watershed lines), and every meeting
// of two basins is recorded as a connection at the level where it happens. Plateaus that no
// basin reaches become new regions, numbered in creation order.
//
// Progress counts labelled pixels; cancellation is polled once per level and leaves the labels
// of the unprocessed levels at LabelInit. Images of more than 2^28 - 4 pixels are refused with
// EBitmapError.
//
// Memory while it runs: two working arrays of four bytes a pixel (the cells and the pixel order),
// each in a block of its own (TLargeBlock); the label image is allocated once the order is gone.
class TSoilleWatershed : public TIncrementalProgressReporter {
 public:
  static constexpr int32_t LabelInit = -2;  // not processed yet
  static constexpr int32_t LabelMask = -3;  // on the level being processed, no region yet

  TSoilleWatershed();
  ~TSoilleWatershed() override;

  // Labels takes Gradient's size and the region number of every pixel; Regions gets one region
  // per number and the adjacencies found. REQUIRES: Iterator walks a pixel sort of Gradient; the
  // pixels are processed in its order, and it is left after the last level processed.
  void CalculateWatershed(const TWordGrayscaleBitmap* Gradient, TPixelIterator* Iterator, TIntegerGrayscaleBitmap* Labels,
                          TRegionList* Regions);

 private:
  // A FIFO of cell indices in one ring that doubles when it is full; every pixel passes through
  // it at most once per phase, and it keeps its storage from level to level.
  class TCellQueue {
   public:
    bool Empty() const { return FHead == FTail; }
    void Clear() { FHead = FTail = 0; }
    void Add(int32_t Cell) {
      if (FTail - FHead == FCells.size()) Grow();
      FCells[FTail++ & FMask] = Cell;
    }
    // REQUIRES: !Empty().
    int32_t RetrieveFirst() { return FCells[FHead++ & FMask]; }
    // The entry Ahead places behind the head (a cell or the wave mark, -1), or -1 when the queue
    // holds fewer.
    int32_t Peek(size_t Ahead) const { return FHead + Ahead < FTail ? FCells[(FHead + Ahead) & FMask] : -1; }

   private:
    void Grow();
    std::vector<int32_t> FCells;
    size_t FMask = 0;
    size_t FHead = 0, FTail = 0;  // running counts; the ring index is the count & FMask
  };

  // Every cell, the border's included, := LabelInit without a flag.
  void Initialize(int32_t* Cells, int64_t Count);

  // The label image, written from the cells once the levels are done.
  TIntegerGrayscaleBitmap* FLabels = nullptr;
  TCellQueue FQueue;
};

// ---- Markers -------------------------------------------------------------------------------

class TWatershedMarker : public TObject {
 public:
  TWatershedMarker(TPoint APoint, uint8_t ALabel)
      : Label(ALabel), Rect{APoint.X, APoint.Y, APoint.X + 1, APoint.Y + 1}, Point(APoint) {}

  uint8_t Label;  // 255 object, 0 background
  TRect Rect;     // the one-pixel rectangle of the marker
  TPoint Point;   // document coordinates
};

using TWatershedMarkerList = std::vector<TOwned<TWatershedMarker>>;

// ---- Region watershed ----------------------------------------------------------------------

// A region graph with each region's connections in one contiguous block, in the order of the
// region's list in the TRegionList (newest first). The flood walks whole lists; in a TRegionList
// they are chains through one large array, one memory access after another.
//
// The graph may number the regions in an order of its own, by place in the image: the
// over-segmentation numbers them by level, so that neighbours in the image have unrelated numbers
// and every step of a flood touches memory far from the last one. Numbered by place, the regions
// along a flood's front keep their levels, labels and connections close together. The flood's
// order does not depend on the numbers (its queue compares levels only), so its result is the
// same under either numbering. Number(r) is the graph's number of region r of the TRegionList
// and the region bitmap; the connections name regions by the graph's numbers.
class TCompactRegionGraph : public TObject {
 public:
  struct TConnection {
    int32_t Level;
    int32_t Region;
  };

  // Copies Regions' lists, keeping the regions' numbers. Reads the connection array in index order.
  void Build(const TRegionList& Regions);
  // The same, the regions numbered by place: in blocks of 32 x 32 pixels of RegionBitmap, blocks
  // row by row, in the order in which a region first appears (pixels of a block row by row).
  // REQUIRES: RegionBitmap holds the regions of Regions; other values are ignored.
  void Build(const TRegionList& Regions, const TIntegerGrayscaleBitmap& RegionBitmap);

  int32_t RegionCount() const { return static_cast<int32_t>(FFirst.size()) - 1; }
  // The graph's number of region Region (0 ... RegionCount - 1); other values are returned as
  // they are.
  int32_t Number(int32_t Region) const {
    return FNumbers.empty() || static_cast<uint32_t>(Region) >= FNumbers.size() ? Region
                                                                               : FNumbers[static_cast<size_t>(Region)];
  }
  // The connections of Region (the graph's number): [Begin(Region), End(Region)).
  const TConnection* Begin(int32_t Region) const { return FConnections.data() + FFirst[static_cast<size_t>(Region)]; }
  const TConnection* End(int32_t Region) const { return FConnections.data() + FFirst[static_cast<size_t>(Region) + 1]; }
  // Fetches into the cache where Region's connections begin and end.
  void PrefetchBegin(int32_t Region) const { __builtin_prefetch(FFirst.data() + Region); }

 private:
  void Copy(const TRegionList& Regions);

  std::vector<int32_t> FFirst{0};
  std::vector<TConnection> FConnections;
  std::vector<int32_t> FNumbers;  // empty: the regions keep their numbers
};

// The region bitmap as runs of one region along each row, six bytes a run: with regions of a few
// dozen pixels a fraction of the bitmap's four bytes a pixel, and what the output pass of every
// selection reads instead of the bitmap.
class TRegionRuns : public TObject {
 public:
  // The runs of RegionBitmap, rows top to bottom, each row left to right. Rows are read in bands
  // by the engine's workers. With a Graph, the runs name the regions by the graph's numbers.
  void Build(const TIntegerGrayscaleBitmap& RegionBitmap, const TCompactRegionGraph* Graph = nullptr);
  // The graph whose numbers the runs use; null for the bitmap's own numbers.
  const TCompactRegionGraph* Numbering() const { return FNumbering; }

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return static_cast<int32_t>(FRowStart.size()) - 1; }
  // The runs of row Y are [RowBegin(Y), RowBegin(Y + 1)); a run has a region and a length of
  // 1 ... 65535 pixels (a longer stretch of one region is several runs).
  int64_t RowBegin(int32_t Y) const { return FRowStart[static_cast<size_t>(Y)]; }
  int32_t Region(int64_t Run) const { return FRegions[static_cast<size_t>(Run)]; }
  int32_t Length(int64_t Run) const { return FLengths[static_cast<size_t>(Run)]; }
  // The regions and lengths of all runs, indexed like Region and Length.
  const int32_t* Regions() const { return FRegions.data(); }
  const uint16_t* Lengths() const { return FLengths.data(); }

 private:
  int32_t FWidth = 0;
  const TCompactRegionGraph* FNumbering = nullptr;
  std::vector<int64_t> FRowStart{0};
  std::vector<int32_t> FRegions;
  std::vector<uint16_t> FLengths;
};

// The flooding queue of the region watershed: a binary min-heap in one array with exactly the
// rules of TPriorityPixelQueue (a new item never rises above one of equal level; on removal the
// right child is taken only when its level is strictly lower), so items of equal level come out
// in the same order. An item names its target region and the label it brings, the label of its
// source region: sources are the label regions and regions already settled, whose labels never
// change again, so the label is known when the item is added. Both are packed with the level into
// eight bytes, two thirds of a TPriorityPixelQueue item, which keeps more of the heap in cache.
class TRegionFloodQueue {
 public:
  bool Empty() const { return FCount == 0; }
  int32_t Count() const { return FCount; }
  // Region: 0 ... 2^31 - 1; Object: whether the label brought is the object's (255) rather than the
  // background's (0).
  void Add(int32_t Level, int32_t Region, bool Object);
  // Removes the root. REQUIRES: !Empty().
  void RetrieveMinimum(int32_t& Level, int32_t& Region, bool& Object);
  // The target region of item Index of the heap (the root, 0, comes out next; one of its
  // children, 1 and 2, or an item added before then, after it). REQUIRES: Index < Count.
  int32_t RegionAt(int32_t Index) const { return static_cast<int32_t>(FItems[static_cast<size_t>(Index)] & RegionBits); }
  void Clear() { FCount = 0; }

 private:
  static constexpr uint64_t RegionBits = 0x7FFFFFFF;
  static constexpr uint64_t ObjectBit = 0x80000000;
  // The level, with its sign bit flipped so that unsigned order is signed order, in the high half.
  static uint32_t KeyLevel(uint64_t Item) { return static_cast<uint32_t>(Item >> 32); }
  void Grow();

  std::vector<uint64_t> FItems;
  int32_t FCount = 0;
};

// Inlined by force: the flood adds an item for most connections it walks.
inline __attribute__((always_inline)) void TRegionFloodQueue::Add(int32_t Level, int32_t Region, bool Object) {
  // RetrieveMinimum reads up to four items beyond twice the count (see there).
  if (2 * static_cast<size_t>(FCount) + 8 > FItems.size()) Grow();
  const uint32_t Key = static_cast<uint32_t>(Level) ^ 0x80000000u;
  const uint64_t Item = static_cast<uint64_t>(Key) << 32 | (Object ? ObjectBit : 0) | static_cast<uint64_t>(Region);
  uint64_t* const Items = FItems.data();
  int32_t I = FCount++;
  while (I > 0) {
    const int32_t Parent = (I - 1) / 2;
    if (KeyLevel(Items[Parent]) <= Key) break;
    Items[I] = Items[Parent];
    I = Parent;
  }
  Items[I] = Item;
}

// Floods the region graph from the regions that hold markers, by increasing level: every region
// takes the label of the marker that reaches it over the lowest pass. A region with markers of
// both labels is split by a breadth-first flood from its markers inside the region, and its
// neighbours are queued from the border pixels of each part. The output pass writes the mask and
// lists, in raster order, every pixel that has a 4-neighbour with a higher label (the background
// side of the outline). Unreached regions stay background; markers outside the image act at the
// nearest edge pixel.
//
// Progress: one unit per region taken from the queue plus about a sixth for the output rows.
// Cancellation is polled before every queue item and after every output row. The output pass is
// split into row bands between the engine's workers; their edge lists are joined in row order.
class TRegionWatershed : public TIncrementalProgressReporter {
 public:
  static constexpr uint8_t CollisionLabel = 128;  // a region whose pixels carry their own labels in Mask

  TRegionWatershed();
  ~TRegionWatershed() override;

  void DefineMarker(TPoint Point, uint8_t Label);
  // The compact copy of the region graph to flood (it must copy the Regions passed to
  // CalculateWatershed, under either numbering); without one, CalculateWatershed builds its own,
  // numbered by place. Not owned.
  void SetCompactGraph(const TCompactRegionGraph* Graph) { FCompactGraph = Graph; }
  // The runs of the region bitmap passed to CalculateWatershed, from which the output pass reads
  // the regions; without them, or when they do not use the numbers of the graph flooded, it reads
  // the bitmap itself. Not owned.
  void SetRegionRuns(const TRegionRuns* Runs) { FRuns = Runs; }
  // RegionBitmap and Regions come from TSoilleWatershed and must be complete. Mask is resized to
  // RegionBitmap's size; EdgePoints is cleared and filled.
  void CalculateWatershed(const TIntegerGrayscaleBitmap* RegionBitmap, const TWordGrayscaleBitmap* Gradient,
                          const TRegionList* Regions, TGrayscaleBitmap* Mask, TPointList* EdgePoints);

  const TWatershedMarkerList& Markers() const { return FMarkers; }

 private:
  void AddMarkerToQueue(int32_t Index);
  void AddToQueue(int32_t Level, int32_t FromRegion, int32_t Region);
  int32_t GetLabelRegion(uint8_t Label) const;
  // Region: the graph's number of the region; BitmapRegion: its number in the region bitmap.
  void ResolveCollision(int32_t Region, int32_t BitmapRegion);
  void WriteOutput(TPointList* EdgePoints, int32_t PerRow);
  TPoint ClampedPosition(const TWatershedMarker& Marker) const;

  bool FMaskFilled = false;
  TOwned<TPointQueue> FPixelQueue;
  TGrayscaleBitmap* FMask = nullptr;
  const TWordGrayscaleBitmap* FGradient = nullptr;
  // Both per region indexed by the flooded graph's numbers (TCompactRegionGraph::Number).
  std::vector<uint8_t> FRegionLabels;  // label per region, then the background and object label regions
  TWatershedMarkerList FMarkers;
  const TRegionList* FRegions = nullptr;
  TRegionFloodQueue FQueue;  // items carry the target region and the label of their source
  std::vector<int32_t> FRegionLevels;  // lowest level queued: NotQueued, or Done
  const TIntegerGrayscaleBitmap* FRegionBitmap = nullptr;
  int32_t FRegionCount = 0;
  const TCompactRegionGraph* FCompactGraph = nullptr;
  const TRegionRuns* FRuns = nullptr;
  const TCompactRegionGraph* FGraph = nullptr;  // the graph flooded by the running computation
};

// ---- Pixel watersheds ----------------------------------------------------------------------

// Shared part of the pixel watersheds: the markers, the borrowed inputs and outputs.
class TWatershedBase : public TInterfacedObject, public IWatershed {
 public:
  TWatershedBase();
  ~TWatershedBase() override;

  // Remembers the arguments, resizes Mask to Gradient's size, clears the edge list and runs
  // DoCalculate. REQUIRES: SetEdgePointList has been called.
  void CalculateWatershed(TWordGrayscaleBitmap* Gradient, TPixelIterator* Iterator, TGrayscaleBitmap* Mask) override;
  void DefineMarker(TPoint Point, uint8_t Label) override;
  void SetEdgePointList(TPointList* List) override { FEdgePoints = List; }

 protected:
  bool GetInterface(const TGUID& IID, void** Obj) override;
  virtual void DoCalculate() = 0;

  TGrayscaleBitmap* FMask = nullptr;
  TPointList* FEdgePoints = nullptr;
  TPixelIterator* FIterator = nullptr;
  TWatershedMarkerList FMarkers;
  TWordGrayscaleBitmap* FGradient = nullptr;
};

// A priority-queue flood from the markers over the 8-connected pixels. A pixel's label is
// decided by the first flood that queues it; a pixel taken from the queue that touches (4-
// connected) a finished pixel of the other label becomes an edge pixel and stops its flood. The
// mask is cleared to 0 first, so pixels that no flood reaches are background.
class TSimpleWatershed : public TWatershedBase {
 public:
  TSimpleWatershed();
  ~TSimpleWatershed() override;

 protected:
  void DoCalculate() override;

 private:
  void Initialize();
  void AddMarkerToQueue(TPoint Point);
  void AddToQueue(TPoint Point, int32_t Level, uint8_t Label);

  TOwned<TGrayscaleBitmap> FState;  // per pixel: 0 untouched, 1 queued, 2 done, 3 edge
  TOwned<TPriorityPixelQueue> FQueue;
};

// One region of TFastWatershed's union structure.
struct TWatershedRegion {
  int32_t Root = 0;   // the representative region of its set
  int32_t Next = -1;  // the next region of the same set, -1 at the end
};

// One pass over the pixels in gradient order (the manager's pixel sort): a pixel joins the basin
// of its labelled 4-neighbours (merging their sets) or, failing those, of its diagonal
// neighbours, or starts a new basin; a pixel between the two marker sets (0 background, 1
// object) becomes an edge pixel. Basins that never join a marker set count as object.
class TFastWatershed : public TWatershedBase {
 public:
  static constexpr int32_t LabelUnvisited = -1;
  static constexpr int32_t LabelEdge = -3;

  TFastWatershed();
  ~TFastWatershed() override;

 protected:
  void DoCalculate() override;

 private:
  void Initialize();
  int32_t AllocateRegion();
  // Splices B's whole set into A's set, right after A. REQUIRES: different sets.
  void MergeRegions(int32_t A, int32_t B);
  void ExamineNeighbors(const TPixelNeighbors& Neighbors, bool Merge, int32_t& Region, int32_t& Root, bool& Collision);

  TOwned<TIntegerGrayscaleBitmap> FLabels;  // region per pixel, LabelUnvisited, or LabelEdge
  int32_t FRegionCount = 0;
  std::vector<TWatershedRegion> FRegions;
};

// Exchanges two integers.
inline void SwapIntegers(int32_t& A, int32_t& B) {
  const int32_t T = A;
  A = B;
  B = T;
}

}  // namespace varnix
