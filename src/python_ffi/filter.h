// PyFilter: the Python face of one streaming filter, with its factories for the Vesper presets.
#pragma once

#include "python_ffi/python.h"

namespace lumira::python {

PyType_Spec* filter_spec();

}  // namespace lumira::python
