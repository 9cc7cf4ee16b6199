// The internal-fault exception class "lumira_runtime.InternalFault", made once per process.
#include "python_ffi/python.h"

#include <cstring>

#include "python_ffi/fault.h"
#include "python_ffi/state.h"

namespace lumira::python {

PyObject* internal_fault_type() {
  if (!state.internal_fault) {
    state.internal_fault = PyErr_NewExceptionWithDoc(
        "lumira_runtime.InternalFault",
        "A fault inside tavrin_lumira (a broken invariant, not bad input).\n\n"
        "Derives from BaseException so that `except Exception` does not hide it.",
        PyExc_BaseException, nullptr);
  }
  return state.internal_fault;
}

PyObject* raise_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  if (!type) return nullptr;
  // The message of a C++ exception need not be UTF-8.
  Ref text(PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

}  // namespace lumira::python
