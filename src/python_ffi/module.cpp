// PyInit_tavrin_lumira: creates the module once per process and adds its attributes in the order
// of __all__: the two builder and filter classes, the three result classes that are module
// attributes, then the three render functions and the vision parser.
//
// A failure half way drops everything made so far, so a later import starts again from scratch.
#include "python_ffi/python.h"

#include "python_ffi/filter.h"
#include "python_ffi/filter_options.h"
#include "python_ffi/render.h"
#include "python_ffi/results.h"
#include "python_ffi/state.h"
#include "python_ffi/vision.h"

namespace lumira::python {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavrin_lumira",
    "",
    -1,  // state is process-wide (see state.h)
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

#define LUMIRA_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
PyMethodDef render_vsp3_def = {"render_vsp3", LUMIRA_FASTCALL(render_vsp3), METH_FASTCALL | METH_KEYWORDS,
                               kRenderVsp3Doc};
PyMethodDef render_vsp4_def = {"render_vsp4", LUMIRA_FASTCALL(render_vsp4), METH_FASTCALL | METH_KEYWORDS,
                               kRenderVsp4Doc};
PyMethodDef render_vsp5_def = {"render_vsp5", LUMIRA_FASTCALL(render_vsp5), METH_FASTCALL | METH_KEYWORDS,
                               kRenderVsp5Doc};
PyMethodDef vision_def = {"parse_vision_generation",
                          LUMIRA_FASTCALL(parse_vision_generation), METH_FASTCALL | METH_KEYWORDS,
                          kParseVisionGenerationDoc};
#undef LUMIRA_FASTCALL

// PyModule_AddObjectRef is not in every interpreter this builds for (PyPy 3.9).
int add_object_ref(PyObject* module, const char* name, PyObject* value) {
  Py_INCREF(value);
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return -1;
  }
  return 0;
}

// Appends `name` to __all__ (made on the first call) and sets the attribute. Steals `value`.
bool add(PyObject* module, PyObject*& all, const char* name, PyObject* value) {
  Ref owned(value);
  if (!owned) return false;
  if (!all) {
    all = PyList_New(0);
    if (!all || add_object_ref(module, "__all__", all) < 0) return false;
  }
  Ref py_name(PyUnicode_InternFromString(name));
  return py_name && PyList_Append(all, py_name.get()) == 0 &&
         add_object_ref(module, name, owned.get()) == 0;
}

// Makes a class, keeps it in `slot` and returns a new reference for the module attribute.
PyObject* new_type(PyTypeObject*& slot, PyType_Spec* spec, bool instantiable) {
  slot = make_type(spec, instantiable);
  Py_XINCREF(slot);
  return reinterpret_cast<PyObject*>(slot);
}

PyObject* init() {
  if (state.module) {
    Py_INCREF(state.module);
    return state.module;
  }
  state.module = PyModule_Create(&module_def);
  if (!state.module) return nullptr;
  PyObject* module = state.module;
  // Set explicitly: PyPy treats an empty m_doc as none and gives a default text.
  Ref empty_doc(PyUnicode_FromString(""));
  if (!empty_doc || PyObject_SetAttrString(module, "__doc__", empty_doc.get()) < 0) {
    reset_state();
    return nullptr;
  }
  PyObject* all = nullptr;
  Ref module_name(PyUnicode_FromString("tavrin_lumira"));
  const bool ok =
      module_name && add(module, all, "PyFilterOptions", new_type(state.filter_options, filter_options_spec(), true)) &&
      add(module, all, "PyFilter", new_type(state.filter, filter_spec(), true)) &&
      add(module, all, "AccumulatedToolCall", new_type(state.tool_call, tool_call_spec(), false)) &&
      add(module, all, "FilterAggregatedResult", new_type(state.aggregated_result, aggregated_result_spec(), false)) &&
      add(module, all, "SearchQueryDelta", new_type(state.search_query, search_query_spec(), false)) &&
      add(module, all, "render_vsp3", PyCFunction_NewEx(&render_vsp3_def, module, module_name.get())) &&
      add(module, all, "render_vsp4", PyCFunction_NewEx(&render_vsp4_def, module, module_name.get())) &&
      add(module, all, "render_vsp5", PyCFunction_NewEx(&render_vsp5_def, module, module_name.get())) &&
      add(module, all, "parse_vision_generation", PyCFunction_NewEx(&vision_def, module, module_name.get()));
  Py_XDECREF(all);
  if (!ok) {
    reset_state();
    return nullptr;
  }
  Py_INCREF(module);  // one reference stays in the state for the life of the process
  return module;
}

}  // namespace
}  // namespace lumira::python

PyMODINIT_FUNC PyInit_tavrin_lumira() { return lumira::python::init(); }
