// The module function parse_vision_generation.
#pragma once

#include "python_ffi/python.h"

namespace lumira::python {

// METH_FASTCALL | METH_KEYWORDS entry point.
PyObject* parse_vision_generation(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char* const kParseVisionGenerationDoc;

}  // namespace lumira::python
