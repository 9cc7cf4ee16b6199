// FlatIndex against std::unordered_map over growth, clearing (including the sparse restart) and
// keys that collide in the low bits.
#include "templating/flat_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumira::templating {
namespace {

TEST(FlatIndex, MatchesAMapThroughGrowthAndClears) {
  std::vector<std::string> keys;
  // The keys repeat every 1700, so the first run of 2000 meets 300 keys a second time, and each of
  // those must report no insertion.
  for (int k = 0; k < 3000; ++k) keys.push_back("call_" + std::to_string(k % 1700));
  // The index holds string_views into `keys`, so `keys` must outlive it.
  FlatIndex<std::string_view, std::size_t> index;
  std::unordered_map<std::string_view, std::size_t> expected;
  // Runs of 2000, then 1, then 3, 1000: the second clear restarts a sparse table small.
  const std::size_t runs[] = {2000, 1, 3, 1000};
  std::size_t next = 0;
  for (std::size_t run : runs) {
    index.clear();
    expected.clear();
    // After a clear, a key from an earlier run must no longer be found.
    EXPECT_EQ(index.find("call_0"), nullptr);
    for (std::size_t k = 0; k < run; ++k, ++next) {
      const std::string_view key = keys[next % keys.size()];
      // On a repeated key, the returned pointer must show the value of the first insertion, as the
      // map's slot does.
      const auto [mapped, inserted] = index.try_emplace(key, next);
      const auto [slot, expected_inserted] = expected.try_emplace(key, next);
      ASSERT_EQ(inserted, expected_inserted) << key;
      ASSERT_EQ(*mapped, slot->second) << key;
    }
    EXPECT_EQ(index.size(), expected.size());
    for (const auto& [key, mapped] : expected) {
      const std::size_t* found = index.find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, mapped);
    }
    EXPECT_EQ(index.find("absent"), nullptr);
  }
}

TEST(FlatIndex, IntegerKeysThatShareLowBits) {
  // Every key k << 32 is zero in its low 32 bits, and the table starts from reserve(4), so it must
  // grow many times while all keys stay apart.
  FlatIndex<std::int64_t, std::size_t, IntegerKeyHash> index;
  index.reserve(4);
  for (std::int64_t k = 0; k < 500; ++k) EXPECT_TRUE(index.try_emplace(k << 32, k).second);
  for (std::int64_t k = 0; k < 500; ++k) {
    ASSERT_NE(index.find(k << 32), nullptr);
    EXPECT_EQ(*index.find(k << 32), static_cast<std::size_t>(k));
    EXPECT_EQ(index.find((k << 32) + 1), nullptr);
  }
  // A second insertion of a key fails and keeps the value 7 stored first.
  EXPECT_FALSE(index.try_emplace(7LL << 32, 0).second);
  EXPECT_EQ(*index.find(7LL << 32), 7u);
}

}  // namespace
}  // namespace lumira::templating
