// The one include of the interpreter's C API for the binding, a small owning reference and a
// scoped release of the interpreter lock.
//
// Python.h must come before any standard header (it sets feature macros), so every source of this
// folder includes this header first. Ref owns one strong reference and drops it when it goes out
// of scope, so early returns on errors cannot leak.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace lumira::python {

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (NULL allowed).
  explicit Ref(PyObject* object) : object_(object) {}
  Ref(const Ref&) = delete;  // copying would need an explicit incref; moving is what callers want
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// Releases the interpreter lock for the life of the object, so that other Python threads run
// while long C++ work goes on. The destructor takes the lock back, also when that work throws, so
// the fault net (fault.h) always runs with the lock held. REQUIRES: nothing in the scope touches
// a Python object or calls the C API.
class ReleasedLock {
 public:
  ReleasedLock() : thread_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;  // one release, one restore
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { PyEval_RestoreThread(thread_); }

 private:
  PyThreadState* thread_;
};

}  // namespace lumira::python
