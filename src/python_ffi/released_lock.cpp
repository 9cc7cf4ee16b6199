// The count of brief holders, on a cache line of its own: every render writes it four times, and
// sharing a line with other data would make those reads and writes bounce it between cores.
#include "python_ffi/released_lock.h"

#include <atomic>
#include <chrono>
#include <cstddef>

namespace lumira::python {
namespace {

struct alignas(64) Holders {
  std::atomic<int> count{0};
};
Holders holders;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins while a brief holder has the lock, for at most kSpinLimit.
void wait_for_brief_holder() {
  if (holders.count.load(std::memory_order_relaxed) == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kSpinLimit;
  // The clock is read once per batch of pauses: a pause is some tens of nanoseconds.
  constexpr int kBatch = 32;
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      if (holders.count.load(std::memory_order_relaxed) == 0) return;
      pause();
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace

void BriefHold::begin() {
  holders.count.fetch_add(1, std::memory_order_relaxed);
  counted_ = true;
}

void BriefHold::end() {
  holders.count.fetch_sub(1, std::memory_order_relaxed);
  counted_ = false;
}

ReleasedLock::~ReleasedLock() {
  wait_for_brief_holder();
  PyEval_RestoreThread(thread_);
  hold_.begin();
}

}  // namespace lumira::python
