// PyFilterOptions: the immutable Python builder of FilterOptions. Every method copies the wrapped
// options, applies one builder step to the copy and returns a new object holding it.
#pragma once

#include "python_ffi/python.h"

#include "parsing/options.h"

namespace lumira::python {

struct FilterOptionsObject {
  PyObject_HEAD
  parsing::FilterOptions value;
};

PyType_Spec* filter_options_spec();

}  // namespace lumira::python
