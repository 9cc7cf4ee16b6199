// The thread's spare text: an entry point takes it empty, a nested one gets a buffer of its own,
// and what the caller takes is its own string.
#include "memory/spare_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "memory/arena.h"

namespace lumira::memory {
namespace {

TEST(SpareText, TakenEmptyNestedApartAndKeptWarm) {
  std::thread worker([] {
    const char* kept = nullptr;
    {
      SpareText outer;
      outer.text().assign(100000, 'o');
      {
        SpareText nested;  // a render inside the outer one's work
        EXPECT_TRUE(nested.text().empty());
        nested.text().assign(10, 'n');
        EXPECT_NE(nested.text().data(), outer.text().data());
      }
      EXPECT_EQ(outer.text(), std::string(100000, 'o'));
      kept = outer.text().data();
    }
    SpareText next;
    EXPECT_TRUE(next.text().empty());
    EXPECT_GE(next.text().capacity(), 100000u);  // the same memory, warm
    EXPECT_EQ(next.text().data(), kept);
  });
  worker.join();
}

TEST(SpareText, TheCallerTakesAStringOfItsOwn) {
  std::thread worker([] {
    for (std::size_t bytes : {std::size_t{1} << 10, std::size_t{3} << 20}) {
      SpareText buffer;
      buffer.text().assign(bytes, 'p');
      const char* data = buffer.text().data();
      const std::string taken = buffer.take();
      EXPECT_EQ(taken, std::string(bytes, 'p'));
      if (bytes <= Arena::kWarmBytes) {
        EXPECT_NE(taken.data(), data);  // a copy: the warm buffer stays the thread's
        EXPECT_EQ(buffer.text().size(), bytes);
      } else {
        EXPECT_EQ(taken.data(), data);  // handed over
      }
    }
  });
  worker.join();
}

}  // namespace
}  // namespace lumira::memory
