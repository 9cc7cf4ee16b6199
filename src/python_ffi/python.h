// The one include of the interpreter's C API for the binding, and a small owning reference.
//
// Python.h must come before any standard header (it sets feature macros), so every source of this
// folder includes this header first. Ref owns one strong reference and drops it when it goes out
// of scope, so early returns on errors cannot leak.
//
// Once the interpreter finalizes, references are left instead of dropped. A thread that takes the
// lock back from then on is ended by CPython with a forced unwind (released_lock.h), which runs
// the destructors of its C++ frames without the lock, while the finalizing thread goes on: a drop
// then would race with it, and could run Python code on a thread without the lock. CPython leaves
// what the C frames of such a thread hold in the same way; the finalizing thread's own leftovers
// go with the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace lumira::python {

// Whether the interpreter is finalizing. PyPy ends no thread that takes the lock back late.
inline bool interpreter_finalizing() {
#if defined(PYPY_VERSION)
  return false;
#elif PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// Drops a reference (NULL allowed), unless the interpreter is finalizing (see above). Python code
// may run (a __del__), and may end the thread: callers are not noexcept.
inline void drop(PyObject* object) {
  if (object && !interpreter_finalizing()) Py_DECREF(object);
}

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (NULL allowed).
  explicit Ref(PyObject* object) : object_(object) {}
  Ref(const Ref&) = delete;  // copying would need an explicit incref; moving is what callers want
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) {
    if (this != &other) drop(std::exchange(object_, std::exchange(other.object_, nullptr)));
    return *this;
  }
  ~Ref() noexcept(false) { drop(object_); }  // see drop()

  PyObject* get() const { return object_; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace lumira::python
