#include "engine/MemoryHints.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/Objects.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define VARNIX_HAS_MMAN 1
#endif

namespace varnix {

void RetainFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && defined(M_ARENA_MAX)
  // Large blocks from the heap instead of separate mappings, never trimmed back, one arena.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_ARENA_MAX, 1);
#endif
}

namespace {
// Blocks below this size stay on the heap: they fit the translation cache anyway.
constexpr size_t MinMappedBlock = size_t(8) << 20;
constexpr size_t HugePage = size_t(2) << 20;
}  // namespace

TLargeBlock::TLargeBlock(size_t Bytes) {
  if (Bytes == 0) return;
#if defined(VARNIX_HAS_MMAN) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
  // (Under AddressSanitizer every block comes from the heap, where accesses past its end are caught.)
  if (Bytes >= MinMappedBlock) {
    // A whole number of 2 MB pages, from a 2 MB boundary: the advice applies to whole pages only.
    const size_t Rounded = (Bytes + HugePage - 1) & ~(HugePage - 1);
    const size_t Length = Rounded + HugePage;
    void* Mapping = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) throw EOutOfMemory();
    const uintptr_t Aligned = (reinterpret_cast<uintptr_t>(Mapping) + HugePage - 1) & ~uintptr_t(HugePage - 1);
    // Only advice: without 2 MB pages the block works all the same.
    madvise(reinterpret_cast<void*>(Aligned), Rounded, MADV_HUGEPAGE);
    FMapping = Mapping;
    FMappingSize = Length;
    FData = reinterpret_cast<void*>(Aligned);
    FSize = Bytes;
    return;
  }
#endif
  FData = std::malloc(Bytes);
  if (!FData) throw EOutOfMemory();
  FSize = Bytes;
}

TLargeBlock::TLargeBlock(TLargeBlock&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)),
      FSize(std::exchange(Other.FSize, 0)),
      FMapping(std::exchange(Other.FMapping, nullptr)),
      FMappingSize(std::exchange(Other.FMappingSize, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& Other) noexcept {
  if (this != &Other) {
    Release();
    FData = std::exchange(Other.FData, nullptr);
    FSize = std::exchange(Other.FSize, 0);
    FMapping = std::exchange(Other.FMapping, nullptr);
    FMappingSize = std::exchange(Other.FMappingSize, 0);
  }
  return *this;
}

TLargeBlock::~TLargeBlock() { Release(); }

void TLargeBlock::Release() noexcept {
#if defined(VARNIX_HAS_MMAN) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
  if (FMapping) {
    munmap(FMapping, FMappingSize);
    FMapping = nullptr;
    FData = nullptr;
    FSize = 0;
    return;
  }
#endif
  std::free(FData);
  FData = nullptr;
  FSize = 0;
}

}  // namespace varnix
