// The process-wide state and the making of classes with the house settings.
//
// CPython expresses every setting through type flags: no Py_TPFLAGS_BASETYPE (final),
// Py_TPFLAGS_DISALLOW_INSTANTIATION (no constructor), Py_TPFLAGS_IMMUTABLETYPE, and no dict or
// weak-reference offsets. PyPy's cpyext ignores some of them, so there the type gets a tp_new
// that raises the interpreter's own message, a tp_setattro that refuses attributes the class does
// not define, and an __init_subclass__ that refuses subclasses.
#include "python_ffi/python.h"

#include <vector>

#include "python_ffi/state.h"

namespace lumira::python {

ModuleState state;

namespace {

#ifdef PYPY_VERSION
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// Instances have no settable attributes: every attribute of these classes is read-only.
int refuse_setattr(PyObject* self, PyObject* name, PyObject*) {
  const int defined = PyObject_HasAttr(reinterpret_cast<PyObject*>(Py_TYPE(self)), name);
  if (defined) {
    PyErr_Format(PyExc_AttributeError, "attribute '%U' of '%s' objects is not writable", name,
                 Py_TYPE(self)->tp_name);
  } else {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(self)->tp_name, name);
  }
  return -1;
}

PyObject* refuse_subclass(PyObject* cls, PyObject*, PyObject*) {
  // Called on the new subclass: name the final class it derives from.
  PyTypeObject* base = reinterpret_cast<PyTypeObject*>(cls)->tp_base;
  PyErr_Format(PyExc_TypeError, "type '%s' is not an acceptable base type",
               base ? base->tp_name : reinterpret_cast<PyTypeObject*>(cls)->tp_name);
  return nullptr;
}

PyMethodDef refuse_subclass_def = {"__init_subclass__",
                                   reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refuse_subclass)),
                                   METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr};
#endif

}  // namespace

PyTypeObject* make_type(PyType_Spec* spec, bool instantiable) {
  Ref bases(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  if (!bases) return nullptr;
#ifdef PYPY_VERSION
  std::vector<PyType_Slot> slots;
  for (PyType_Slot* slot = spec->slots; slot->slot != 0; ++slot) slots.push_back(*slot);
  if (!instantiable) slots.push_back({Py_tp_new, reinterpret_cast<void*>(refuse_new)});
  slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)});
  slots.push_back({0, nullptr});  // sentinel
  PyType_Spec pypy_spec = *spec;
  pypy_spec.slots = slots.data();
  PyObject* type = PyType_FromModuleAndSpec(state.module, &pypy_spec, bases.get());
  if (!type) return nullptr;
  Ref hook(PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject*>(type), &refuse_subclass_def));
  if (!hook || PyObject_SetAttrString(type, "__init_subclass__", hook.get()) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
#else
  PyType_Spec flagged = *spec;
  flagged.flags |= Py_TPFLAGS_IMMUTABLETYPE;
  if (!instantiable) flagged.flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(state.module, &flagged, bases.get()));
#endif
}

PyTypeObject* lazy_type(PyTypeObject*& slot, PyType_Spec* spec) {
  if (!slot) slot = make_type(spec, false);
  return slot;
}

void reset_state() {
  auto drop = [](auto*& p) {
    Py_XDECREF(reinterpret_cast<PyObject*>(p));
    p = nullptr;
  };
  drop(state.module);
  drop(state.filter_options);
  drop(state.filter);
  drop(state.tool_call);
  drop(state.aggregated_result);
  drop(state.search_query);
  drop(state.citation);
  drop(state.source);
  drop(state.tool_parameter);
  drop(state.internal_fault);
  drop(state.abc_mapping);
  drop(state.abc_sequence);
}

}  // namespace lumira::python
