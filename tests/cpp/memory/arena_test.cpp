// Arenas: blocks live until their arena ends, large blocks given back are reused without ever
// overlapping live ones, nested arenas keep to themselves, and a thread keeps a bounded amount
// between arenas. Under the sanitizers every block is a heap block freed when it is given back or
// its arena ends, so a block used after either is caught there.
#include "memory/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace lumira::memory {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(Arena, BlocksLiveUntilTheArenaEnds) {
  Arena outer;
  auto* first = static_cast<char*>(outer.allocate(64));
  std::memset(first, 'a', 64);
  {
    Arena nested;  // a render inside another one's work: memory of its own
    std::memset(nested.allocate(64), 'b', 64);
    std::memset(nested.allocate(0), 0, 0);
    nested.release(nullptr, 0);
  }
  EXPECT_EQ(first[63], 'a');
  std::vector<int, ArenaAllocator<int>> numbers{ArenaAllocator<int>(outer)};
  for (int i = 0; i < 100000; ++i) numbers.push_back(i);  // grows through large blocks
  EXPECT_EQ(numbers[99999], 99999);
  EXPECT_EQ(first[0], 'a');
}

// Large blocks given back hold the arena's next blocks, so that a render that builds and drops
// as it goes keeps reusing the same memory.
TEST(Arena, ReusesWhatItGivesBack) {
  std::thread worker([] {  // a thread of its own: it keeps no chunks yet
    Arena arena;
    const std::size_t block = 64 << 10;
    void* last = arena.allocate(block);
    if (arena.mapped() == 0) GTEST_SKIP() << "under the sanitizers every block is a heap block";
    arena.release(last, block);
    EXPECT_EQ(arena.allocate(block), last);  // the last block carved: carved again

    auto* big = static_cast<char*>(arena.allocate(MiB));
    std::memset(big, 1, MiB);
    arena.release(big, MiB);
    for (std::size_t done = 0; done + 64 < MiB; done += 56) {
      auto* small = static_cast<char*>(arena.allocate(56));
      ASSERT_TRUE(small >= big && small + 56 <= big + MiB) << done;
    }
    // Built and dropped again and again, in blocks of every size: no new memory after the first.
    const std::size_t mapped = arena.mapped();
    for (int round = 0; round < 50; ++round) {
      std::vector<std::pair<void*, std::size_t>> blocks;
      for (std::size_t size = 1; size < (std::size_t{1} << 17); size = size * 3 / 2 + 1)
        blocks.emplace_back(arena.allocate(size), size);
      for (auto [at, size] : blocks) arena.release(at, size);
      void* whole = arena.allocate(4 * MiB);
      std::memset(whole, 2, 4096);
      arena.release(whole, 4 * MiB);
    }
    EXPECT_LE(arena.mapped(), mapped + 16 * MiB);
  });
  worker.join();
}

// Blocks of random sizes (around the size from which they are reused), given back in random order,
// over several arenas: no live block ever overlaps another, which each block's own fill pattern
// shows.
TEST(Arena, ReusedBlocksNeverOverlapLiveOnes) {
  std::thread worker([] {
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    struct Live {
      unsigned char* data;
      std::size_t size;
      unsigned char fill;
    };
    auto intact = [](const Live& block) {
      for (std::size_t i = 0; i < block.size; ++i) {
        if (block.data[i] != block.fill) return false;
      }
      return true;
    };
    for (int render = 0; render < 6; ++render) {
      Arena arena;
      std::vector<Live> live;
      for (int step = 0; step < 3000; ++step) {
        if (!live.empty() && next() % 3 == 0) {
          const std::size_t at = next() % live.size();
          ASSERT_TRUE(intact(live[at])) << "render " << render << " step " << step;
          arena.release(live[at].data, live[at].size);
          live[at] = live.back();
          live.pop_back();
          continue;
        }
        const std::uint64_t pick = next();
        const std::size_t size = pick % 4 == 0 ? 1 + next() % (300 << 10) : 1 + next() % (40 << 10);
        const auto fill = static_cast<unsigned char>(step);
        auto* data = static_cast<unsigned char*>(arena.allocate(size));
        std::memset(data, fill, size);
        live.push_back({data, size, fill});
      }
      for (const Live& block : live) ASSERT_TRUE(intact(block)) << "render " << render;
    }
  });
  worker.join();
}

// What a thread keeps for its next arena follows what its recent arenas needed, within bounds: a
// large render's memory goes once the renders after it are small.
TEST(Arena, ThreadsKeepABoundedAmount) {
  std::thread worker([] {
    const auto fill = [](Arena& arena, std::size_t bytes) {
      // Many blocks (a long render), then one larger than any chunk.
      for (std::size_t done = 0; done < bytes; done += 4096) std::memset(arena.allocate(4088), 0, 4088);
      std::memset(arena.allocate(20 * MiB), 0, 20 * MiB);
    };
    {
      Arena arena;
      fill(arena, 100 * MiB);
    }
    std::size_t kept;
    {
      Arena next;
      kept = next.mapped();
    }
    if (kept == 0) GTEST_SKIP() << "under the sanitizers every block is a heap block";
    EXPECT_LE(kept, Arena::kKeptBytes + 16 * MiB);
    EXPECT_GE(kept, 16 * MiB);  // warm for the next long render
    for (std::size_t i = 0; i < Arena::kRecentArenas + 1; ++i) {
      Arena small;
      std::memset(small.allocate(1000), 0, 1000);
    }
    Arena after;
    EXPECT_LE(after.mapped(), 2 * Arena::kWarmBytes);
  });
  worker.join();
  // A thread whose first block is larger than any chunk keeps no more than another.
  std::thread huge_first([] {
    {
      Arena arena;
      std::memset(arena.allocate(100 * MiB), 0, 4096);
    }
    Arena next;
    EXPECT_LE(next.mapped(), Arena::kKeptBytes + 16 * MiB);
  });
  huge_first.join();
}

}  // namespace
}  // namespace lumira::memory
