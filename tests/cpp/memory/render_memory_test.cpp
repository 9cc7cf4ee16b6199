// Render memory: blocks of a render and of the heap side by side, nested scopes, what a HeapScope
// keeps past the render, and the bound on what a thread keeps mapped between renders. Under the
// sanitizers a render's blocks are heap blocks freed at its end, so a block used after its render
// is caught there.
#include "memory/render_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jinja/value.h"
#include "json/tree.h"
#include "json/value.h"

namespace lumira::memory {
namespace {

TEST(RenderMemory, BlocksOfEitherKindAreReleasedAnywhere) {
  void* heap = allocate(24);
  std::memset(heap, 1, 24);
  {
    RenderScope render;
    void* inside = allocate(1000);
    std::memset(inside, 2, 1000);
    release(heap);  // a heap block given back inside a render is freed at once
    release(inside);
    release(nullptr);
    heap = allocate(16);
    {
      HeapScope kept;
      heap = allocate(16);  // outlives the render
    }
  }
  std::memset(heap, 3, 16);
  release(heap);
}

TEST(RenderMemory, OnlyTheOutermostScopeEndsTheRender) {
  RenderScope outer;
  auto* first = static_cast<char*>(allocate(64));
  std::memset(first, 'a', 64);
  {
    RenderScope inner;
    std::memset(allocate(64), 'b', 64);
  }
  EXPECT_EQ(first[63], 'a');
  {
    HeapScope heap;
    RenderScope nested;  // a render inside a heap scope inside a render: still the same render
    std::memset(allocate(64), 'c', 64);
  }
  EXPECT_EQ(first[0], 'a');
}

TEST(RenderMemory, ValuesMadeInARenderAndOnTheHeapMix) {
  json::Value outside = json::Value::object();
  outside["kept"] = std::string(100, 'k');
  std::string copied;
  {
    RenderScope render;
    json::Value inside = outside;  // nodes in the render's memory
    inside["more"] = json::Value::array({1, 2, "three"});
    {
      // A heap value that grows inside a render must grow on the heap.
      HeapScope heap;
      outside["grown"] = json::copy(inside["more"]);
    }
    copied = inside.dump();
    jinja::ValueItems items;
    for (int i = 0; i < 1000; ++i) items.push_back(jinja::Value::string(std::to_string(i)));
    const jinja::Value list = jinja::Value::list_of(std::move(items));
    EXPECT_EQ(jinja::detail::container_size(list), 1000u);
  }
  EXPECT_EQ(copied, R"({"kept":")" + std::string(100, 'k') + R"(","more":[1,2,"three"]})");
  EXPECT_EQ(outside.dump(), R"({"kept":")" + std::string(100, 'k') + R"(","grown":[1,2,"three"]})");
}

// A value let go in a render leaves its blocks to the render's end: other references to what it
// held read it until then. Made on the heap (outside a render, or in a heap scope inside one), it
// is released at once; the sanitizer build checks that nothing of either kind leaks.
TEST(RenderMemory, ValuesLetGoWithTheRender) {
  auto make_list = [] {
    jinja::ValueItems items;
    items.push_back(jinja::Value::string(std::string(40, 'x')));
    jinja::ValueItems inner;
    inner.push_back(jinja::Value::string("inner"));
    items.push_back(jinja::Value::list_of(std::move(inner)));
    return jinja::Value::list_of(std::move(items));
  };
  jinja::Value heap_list = make_list();
  EXPECT_FALSE(is_render_block(&heap_list.list()));
  heap_list.let_go_with_render();
  EXPECT_TRUE(heap_list.is_undefined());
  {
    RenderScope render;
    jinja::Value list = make_list();
    EXPECT_TRUE(is_render_block(&list.list()));
    const jinja::Value item = jinja::detail::list_item(list, 1);
    list.let_go_with_render();
    EXPECT_TRUE(list.is_undefined());
    EXPECT_EQ(jinja::detail::container_size(item), 1u);
    EXPECT_EQ(jinja::detail::list_item(item, 0).as_string(), "inner");
    jinja::Value made_on_heap;
    {
      HeapScope heap;
      made_on_heap = make_list();
    }
    EXPECT_FALSE(is_render_block(&made_on_heap.list()));
    made_on_heap.let_go_with_render();  // released now: its render will not give it back
  }
  EXPECT_FALSE(is_render_block(nullptr));
}

// Large blocks given back during a render hold the render's next blocks, so that a render that
// builds and drops as it goes keeps reusing the same memory.
TEST(RenderMemory, ARenderReusesWhatItGivesBack) {
  std::thread worker([] {  // a thread of its own: its render memory starts empty
    RenderScope render;
    void* last = allocate(std::size_t{64} << 10);
    if (mapped_bytes() == 0) GTEST_SKIP() << "under the sanitizers a render's blocks are heap blocks";
    release(last);
    EXPECT_EQ(allocate(std::size_t{64} << 10), last);  // the last block carved: carved again

    const std::size_t large = std::size_t{1} << 20;
    auto* big = static_cast<char*>(allocate(large));
    std::memset(big, 1, large);
    release(big);
    for (std::size_t done = 0; done + 64 < large; done += 64) {
      auto* block = static_cast<char*>(allocate(56));
      ASSERT_TRUE(block >= big && block + 56 <= big + large) << done;
    }
    // Built and dropped again and again, in blocks of every size: no new memory after the first.
    const std::size_t mapped = mapped_bytes();
    for (int round = 0; round < 50; ++round) {
      std::vector<void*> blocks;
      for (std::size_t size = 1; size < (std::size_t{1} << 17); size = size * 3 / 2 + 1)
        blocks.push_back(allocate(size));
      for (void* block : blocks) release(block);
      void* whole = allocate(std::size_t{4} << 20);
      std::memset(whole, 2, 4096);
      release(whole);
    }
    EXPECT_LE(mapped_bytes(), mapped + (std::size_t{16} << 20));
  });
  worker.join();
}

// Blocks of random sizes (around the size from which they are reused), given back in random order,
// some from a HeapScope, over several renders: no live block ever overlaps another, which each
// block's own fill pattern shows.
TEST(RenderMemory, ReusedBlocksNeverOverlapLiveOnes) {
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
      RenderScope scope;
      std::vector<Live> live;
      for (int step = 0; step < 3000; ++step) {
        if (!live.empty() && next() % 3 == 0) {
          const std::size_t at = next() % live.size();
          ASSERT_TRUE(intact(live[at])) << "render " << render << " step " << step;
          if (next() % 4 == 0) {
            HeapScope heap;
            release(live[at].data);
          } else {
            release(live[at].data);
          }
          live[at] = live.back();
          live.pop_back();
          continue;
        }
        const std::uint64_t pick = next();
        const std::size_t size =
            pick % 4 == 0 ? 1 + next() % (std::size_t{300} << 10) : 1 + next() % (std::size_t{40} << 10);
        const auto fill = static_cast<unsigned char>(step);
        auto* data = static_cast<unsigned char*>(allocate(size));
        std::memset(data, fill, size);
        live.push_back({data, size, fill});
      }
      for (const Live& block : live) ASSERT_TRUE(intact(block)) << "render " << render;
    }
  });
  worker.join();
}

// A render's text is cleared when its render ends; its memory is kept for the thread's next
// render, except past the bound of what a thread keeps.
TEST(RenderMemory, TheRenderTextIsKeptEmpty) {
  std::thread worker([] {
    for (std::size_t bytes : {std::size_t{3} << 20, std::size_t{65} << 20, std::size_t{10}}) {
      {
        RenderScope render;
        EXPECT_TRUE(render_text().empty());
        render_text().assign(bytes, 'p');
        {
          RenderScope nested;  // an inner scope does not end the render
        }
        EXPECT_EQ(render_text().size(), bytes);
      }
      RenderScope next;
      EXPECT_TRUE(render_text().empty());
      const bool sanitized = mapped_bytes() == 0;
      if (!sanitized && bytes < (std::size_t{64} << 20)) EXPECT_GE(render_text().capacity(), bytes);
      if (bytes > (std::size_t{64} << 20)) EXPECT_LT(render_text().capacity(), std::size_t{64} << 20);
    }
  });
  worker.join();
}

TEST(RenderMemory, TakingTheRenderTextCopiesASmallOneAndHandsOverALargeOne) {
  std::thread worker([] {
    for (std::size_t bytes : {std::size_t{1} << 10, std::size_t{3} << 20}) {
      RenderScope render;
      render_text().assign(bytes, 'p');
      const char* buffer = render_text().data();
      const std::string taken = take_render_text();
      EXPECT_EQ(taken, std::string(bytes, 'p'));
      if (bytes < (std::size_t{1} << 20)) {
        EXPECT_EQ(render_text().size(), bytes);  // a copy: the warm buffer stays the thread's
        EXPECT_NE(taken.data(), buffer);
      } else {
        EXPECT_EQ(taken.data(), buffer);
        EXPECT_TRUE(render_text().empty());
      }
    }
  });
  worker.join();
}

TEST(RenderMemory, ThreadsKeepABoundedAmount) {
  std::thread worker([] {
    for (std::size_t bytes : {std::size_t{1} << 10, std::size_t{100} << 20, std::size_t{1} << 10}) {
      RenderScope render;
      // Many blocks (a long render), then one larger than any chunk.
      for (std::size_t done = 0; done < bytes; done += 4096) std::memset(allocate(4088), 0, 4088);
      std::memset(allocate(std::size_t{20} << 20), 0, std::size_t{20} << 20);
    }
    // At most 64 MiB stays mapped between renders (none under the sanitizers).
    EXPECT_LE(mapped_bytes(), std::size_t{64} << 20);
  });
  worker.join();
  // A thread whose first block is larger than any chunk keeps no more than another.
  std::thread huge_first([] {
    {
      RenderScope render;
      std::memset(allocate(std::size_t{100} << 20), 0, 4096);
    }
    EXPECT_LE(mapped_bytes(), std::size_t{64} << 20);
  });
  huge_first.join();
}

}  // namespace
}  // namespace lumira::memory
