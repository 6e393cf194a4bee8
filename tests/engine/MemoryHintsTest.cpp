#include "engine/MemoryHints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace varnix {
namespace {

// Small blocks come from the heap, large ones (8 MB and more) from a mapping of their own; both
// hold their whole size, and a move leaves the source empty.
TEST(LargeBlockTest, WholeSizeIsUsableAndMovesLeaveTheSourceEmpty) {
  for (const size_t Bytes : {size_t(100), size_t(9) << 20}) {
    SCOPED_TRACE(Bytes);
    TLargeBlock Block(Bytes);
    ASSERT_NE(Block.Data(), nullptr);
    EXPECT_EQ(Block.Size(), Bytes);
    uint8_t* const P = static_cast<uint8_t*>(Block.Data());
    std::memset(P, 0xA5, Bytes);
    EXPECT_EQ(P[0], 0xA5);
    EXPECT_EQ(P[Bytes - 1], 0xA5);
    TLargeBlock Moved(std::move(Block));
    EXPECT_EQ(Block.Data(), nullptr);
    EXPECT_EQ(Block.Size(), 0u);
    EXPECT_EQ(Moved.Data(), P);
    TLargeBlock Assigned;
    Assigned = std::move(Moved);
    EXPECT_EQ(Moved.Data(), nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(Assigned.Data())[Bytes - 1], 0xA5);
  }
  const TLargeBlock Empty(0);
  EXPECT_EQ(Empty.Data(), nullptr);
}

}  // namespace
}  // namespace varnix
