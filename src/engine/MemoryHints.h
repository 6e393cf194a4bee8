// Allocator settings and large working blocks for programs that run the engine.
#pragma once

#include <cstddef>

namespace varnix {

// Keeps freed heap memory inside the process for reuse, in one allocation arena for all threads.
//
// Every selection run allocates several document-sized bitmaps (the hard mask, the edge mask,
// the two width maps, the soft mask) and frees them at its end. By default the C library returns
// blocks of this size to the system when they are freed, so the next run touches fresh pages
// again; where page faults are costly (virtual machines) that is most of the run's time. After
// this call, freed blocks stay mapped and later runs reuse them. The price is that the process
// keeps its peak heap size.
//
// Process-wide; call once at start-up, before the first document is loaded (the command-line tool,
// the benchmarks and the plug-in's initialiser do). Does nothing where the C library offers no such
// settings.
void RetainFreedMemory();

// A block of memory of its own for a large working array that is read and written at random
// (the cells and the pixel order of the over-segmentation). Where the system offers it, the block
// is mapped apart from the heap and asks for 2 MB pages: with 4 KB pages nearly every access to
// an array of tens of megabytes also misses the processor's address translation cache, which in
// a virtual machine costs a two-level page walk. Elsewhere it is an ordinary heap block.
//
// The contents are unspecified until written. Empty state: no block (Data() is null). Allocation
// failure raises EOutOfMemory. Move-only; the destructor releases the block and never throws.
class TLargeBlock {
 public:
  TLargeBlock() = default;
  explicit TLargeBlock(size_t Bytes);
  TLargeBlock(TLargeBlock&& Other) noexcept;
  TLargeBlock& operator=(TLargeBlock&& Other) noexcept;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;
  ~TLargeBlock();

  void* Data() const { return FData; }
  size_t Size() const { return FSize; }

 private:
  void Release() noexcept;

  void* FData = nullptr;
  size_t FSize = 0;
  void* FMapping = nullptr;  // the whole mapping when the block was mapped apart from the heap
  size_t FMappingSize = 0;
};

}  // namespace varnix
