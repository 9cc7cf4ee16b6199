// The module functions render_vsp3, render_vsp4 and render_vsp5: a config dict in, the prompt out.
#pragma once

#include "python_ffi/python.h"

namespace lumira::python {

// METH_FASTCALL | METH_KEYWORDS entry points, one required argument `config` (a dict).
PyObject* render_vsp3(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* render_vsp4(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* render_vsp5(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char* const kRenderVsp3Doc;
extern const char* const kRenderVsp4Doc;
extern const char* const kRenderVsp5Doc;

}  // namespace lumira::python
