// Render memory: blocks of a render and of the heap side by side, nested scopes, what a HeapScope
// keeps past the render, and the bound on what a thread keeps mapped between renders. Under the
// sanitizers a render's blocks are heap blocks freed at its end, so a block used after its render
// is caught there.
#include "memory/render_memory.h"

#include <gtest/gtest.h>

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
