// The one include of the interpreter's C API for the binding, and a small owning reference.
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

}  // namespace lumira::python
