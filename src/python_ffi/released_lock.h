// A scoped release of the interpreter lock, and the hand-over of the lock between rendering threads.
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

// Releases the interpreter lock for the life of the object, so that other Python threads run
// while long C++ work goes on. The destructor takes the lock back, also when that work throws, so
// the fault net (fault.h) always runs with the lock held; `hold` ends while the lock is given up.
// REQUIRES: nothing in the scope touches a Python object or calls the C API.
class ReleasedLock {
 public:
  explicit ReleasedLock(BriefHold& hold) : thread_(PyEval_SaveThread()), hold_(hold) { hold_.end(); }
  ReleasedLock(const ReleasedLock&) = delete;  // one release, one restore
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock();

 private:
  PyThreadState* thread_;
  BriefHold& hold_;
};

}  // namespace lumira::python
