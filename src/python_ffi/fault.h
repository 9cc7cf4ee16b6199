// The fault net of the binding: no C++ exception crosses into the interpreter.
//
// Every entry point runs the library inside guarded(). Exhausted memory becomes MemoryError; any
// other exception is a broken invariant of the library and becomes the binding's internal-fault
// exception, which derives from BaseException (not Exception) so that a plain `except Exception`
// in the caller's code does not swallow it. The exception class is not a module attribute.
//
// One unwind passes: the forced unwind by which CPython ends a thread that takes the lock back
// while the interpreter finalizes (released_lock.h). Python code run by a call (a caller's mapping,
// a __del__) can take the lock back too, so any call may end its thread; guarded() is therefore
// not noexcept, and rethrows that unwind, as the runtime requires of whoever catches it.
#pragma once

#include "python_ffi/python.h"

#include <cxxabi.h>

#include <exception>
#include <new>

namespace lumira::python {

// Sets the internal-fault exception with `message`. Always returns NULL.
PyObject* raise_internal_fault(const char* message);

// Returns the internal-fault class (borrowed), making it on first use; NULL with an exception set
// when it cannot be made.
PyObject* internal_fault_type();

// Runs `body` (which returns a new reference or NULL with an exception set) and turns any C++
// exception it throws into a Python exception. The thread's forced unwind goes on (see above).
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("unknown internal fault");
  }
}

}  // namespace lumira::python
