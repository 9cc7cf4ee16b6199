// The process-wide state of the Python binding: the module object, the type objects, the
// internal-fault exception and the interned strings.
//
// The module is created at most once per process, so one static state serves every call. Every
// entry is made with the interpreter lock held and lives until the process ends; the result types
// that are not module attributes are made on first use. make_type gives every class the house
// settings: base object, module "builtins", final, no instance dict, no weak references.
#pragma once

#include "python_ffi/python.h"

#include <cstddef>

namespace lumira::python {

struct ModuleState {
  PyObject* module = nullptr;
  // Module attributes, made by the module initialisation.
  PyTypeObject* filter_options = nullptr;
  PyTypeObject* filter = nullptr;
  PyTypeObject* tool_call = nullptr;
  PyTypeObject* aggregated_result = nullptr;
  PyTypeObject* search_query = nullptr;
  // Reached only as attribute values; made by their getters on first use.
  PyTypeObject* citation = nullptr;
  PyTypeObject* source = nullptr;
  PyTypeObject* tool_parameter = nullptr;
  // Raised for a fault inside the library (derives from BaseException); made on first use.
  PyObject* internal_fault = nullptr;
  // collections.abc.Mapping and Sequence, imported on the first value that needs them.
  PyObject* abc_mapping = nullptr;
  PyObject* abc_sequence = nullptr;
};

extern ModuleState state;

// Creates a class from `spec` (whose name is "builtins.<Name>") with the house settings. On
// interpreters whose C API cannot express a setting (PyPy), the setting is reached by other
// means: a tp_new that raises when `instantiable` is false, a tp_setattro that refuses new
// attributes, and an __init_subclass__ that refuses subclasses. Returns a new reference, or NULL
// with an exception set.
PyTypeObject* make_type(PyType_Spec* spec, bool instantiable);

// Returns the lazily made type `slot`, making it from `spec` on first use (borrowed reference,
// or NULL with an exception set).
PyTypeObject* lazy_type(PyTypeObject*& slot, PyType_Spec* spec);

// Drops everything in the state (used when the module initialisation fails half way).
void reset_state();

// Allocates an instance of one of the module's classes (none of which is tracked by the GC):
// the header set, the rest left for the caller to construct. Returns NULL with an exception set.
inline PyObject* alloc_object(PyTypeObject* type) {
#ifdef PYPY_VERSION
  return type->tp_alloc(type, 0);
#else
  // Skips the generic allocator's zero-filling and GC checks: one result per token.
  PyObject* self = static_cast<PyObject*>(PyObject_Malloc(static_cast<std::size_t>(type->tp_basicsize)));
  if (!self) return PyErr_NoMemory();
  return PyObject_Init(self, type);  // takes a reference to the (heap) type
#endif
}

// The deallocator of a class whose instances are the C++ struct Object (object header first).
template <class Object>
void dealloc_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Object*>(self)->~Object();
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace lumira::python
