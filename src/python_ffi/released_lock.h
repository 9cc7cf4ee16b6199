// The release of the interpreter lock around C++ work, and the hand-over of the lock between
// rendering threads.
//
// A render holds the lock while it reads its dict, gives it up for the C++ work, and takes it back
// to make the prompt's str. With several threads rendering, one that finishes often finds another
// still reading its dict. Waiting in the interpreter's lock then means sleeping in the kernel and
// a wake-up once the lock is free: a context switch each way, which costs more than the few
// microseconds the other thread has left. So a thread about to take the lock back first spins,
// for at most kSpinLimit, while the holder is in a BriefHold: a part of one of our calls that ends
// in a release or a return, the walk of a render's dict. That walk is short for the dicts, lists
// and texts a request is made of, but not bounded: a custom mapping or sequence in the dict runs
// Python code of its own meanwhile. The spin's limit is what keeps a long hold from costing more
// than a short wait. Held by anything else, the lock is waited for as usual. The flag is a hint:
// read wrong (released_lock.cpp), it costs a wait or a spin, never correctness.
#pragma once

#include "python_ffi/python.h"

#include <atomic>
#include <chrono>

namespace lumira::python {

inline constexpr std::chrono::microseconds kSpinLimit{20};

// Marks, for its life, the current thread as holding the lock for one of our walks (see above).
// REQUIRES: the lock is held when it is made.
class BriefHold {
 public:
  BriefHold() { begin(); }
  BriefHold(const BriefHold&) = delete;
  BriefHold& operator=(const BriefHold&) = delete;
  ~BriefHold() {
    if (held_) end();
  }

  void begin();
  void end();

 private:
  bool held_ = false;
};

// The two halves of without_lock (below). give_lock_up returns the thread's state, which
// take_lock_back takes; `hold` ends while the lock is given up and begins again once it is back.
PyThreadState* give_lock_up(BriefHold& hold);
void take_lock_back(PyThreadState* thread, BriefHold& hold);

// Runs `work` with the interpreter lock released, so that other Python threads run while long C++
// work goes on, and takes the lock back after it, also when it throws: the exception then reaches
// the fault net (fault.h) with the lock held.
//
// The lock is taken back in a plain call, never in a destructor or a noexcept function: a thread
// that takes it back while the interpreter finalizes is ended there by CPython (pthread_exit, a
// forced unwind that aborts the process when it meets a noexcept frame). Its frames' destructors
// then run without the lock and leave the references they hold (python.h).
// REQUIRES: `work` touches no Python object and calls no C API.
template <class Work>
void without_lock(BriefHold& hold, Work&& work) {
  PyThreadState* thread = give_lock_up(hold);
  try {
    work();
  } catch (...) {  // a C++ exception: `work` makes no call that could end the thread
    take_lock_back(thread, hold);
    throw;
  }
  take_lock_back(thread, hold);
}

}  // namespace lumira::python
