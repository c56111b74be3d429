// Blocks of the packed-page arena: aligned, apart from each other across many chunks and
// sizes (the heap's too), and taken again once released.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/table/page_arena.h"

namespace vy::table {
namespace {

struct Block {
  unsigned char* at;
  size_t bytes;
  unsigned char mark;
};

bool holds(const Block& b) {
  for (size_t i = 0; i < b.bytes; ++i)
    if (b.at[i] != b.mark) return false;
  return true;
}

TEST(PageArenaTest, BlocksStayApartAcrossChunksAndComeBackWhenReleased) {
  std::mt19937 rng(11);
  std::vector<Block> blocks;
  size_t total = 0;
  for (int i = 0; total < (size_t(9) << 20); ++i) {  // several 2 MiB chunks
    const size_t bytes = i % 50 == 0 ? 4097 + rng() % 20000 : 32 + rng() % 4065;
    auto* at = static_cast<unsigned char*>(page_arena::allocate(bytes));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % 64, 0u);
    blocks.push_back({at, bytes, static_cast<unsigned char>(i)});
    std::memset(at, blocks.back().mark, bytes);
    total += bytes;
  }
  for (const Block& b : blocks) ASSERT_TRUE(holds(b)) << b.bytes << " bytes";
  // Every other block released and asked for again, by the same sizes: nothing overlaps.
  for (size_t i = 0; i < blocks.size(); i += 2) page_arena::release(blocks[i].at, blocks[i].bytes);
  for (size_t i = 0; i < blocks.size(); i += 2) {
    blocks[i].at = static_cast<unsigned char*>(page_arena::allocate(blocks[i].bytes));
    blocks[i].mark = static_cast<unsigned char>(~blocks[i].mark);
    std::memset(blocks[i].at, blocks[i].mark, blocks[i].bytes);
  }
  for (const Block& b : blocks) ASSERT_TRUE(holds(b)) << b.bytes << " bytes";
  for (const Block& b : blocks) page_arena::release(b.at, b.bytes);
}

}  // namespace
}  // namespace vy::table
