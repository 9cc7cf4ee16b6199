// Whether the lock's holder is in a brief hold: one flag on a cache line of its own, since every
// render writes it four times and spinning threads read it meanwhile.
//
// Only the lock's holder sets the flag, so holds never overlap but in one place: a thread clears
// it just after giving the lock up, and that store may land after the next holder has set it.
// The flag then reads false while a brief hold goes on, and a thread that looks then waits in the
// lock as it would without the spin. The flag cannot stay set with no brief holder: every set is
// followed by the same thread's clear. Plain stores, not counters: a locked read-modify-write
// would wait for the line with the lock held.
#include "python_ffi/released_lock.h"

#include <atomic>
#include <chrono>

namespace lumira::python {
namespace {

struct alignas(64) BriefHolder {
  std::atomic<bool> present{false};
};
BriefHolder brief_holder;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool brief_holder_present() { return brief_holder.present.load(std::memory_order_relaxed); }

// Spins while a brief holder has the lock, for at most kSpinLimit.
void wait_for_brief_holder() {
  if (!brief_holder_present()) return;
  const auto deadline = std::chrono::steady_clock::now() + kSpinLimit;
  // The clock is read once per batch of pauses: a pause is some tens of nanoseconds.
  constexpr int kBatch = 32;
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      if (!brief_holder_present()) return;
      pause();
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace

void BriefHold::begin() {
  brief_holder.present.store(true, std::memory_order_relaxed);
  held_ = true;
}

void BriefHold::end() {
  brief_holder.present.store(false, std::memory_order_relaxed);
  held_ = false;
}

PyThreadState* give_lock_up(BriefHold& hold) {
  PyThreadState* thread = PyEval_SaveThread();
  hold.end();
  return thread;
}

void take_lock_back(PyThreadState* thread, BriefHold& hold) {
  wait_for_brief_holder();
  PyEval_RestoreThread(thread);
  hold.begin();
}

}  // namespace lumira::python
