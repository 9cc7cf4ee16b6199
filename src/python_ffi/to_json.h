// Conversion between Python values and JSON values (lumira::json::Value).
//
// Python to JSON: None, bool, int, float, str, dict and other mappings (members in iteration
// order, keys must be str), list, tuple, set, frozenset and other sequences. An int must fit
// from -2^63 to 2^64-1; NaN and the infinities become null; bytes, bytearray and every other type
// fail. The conversion stops at the first failure and reports its message as text (the caller
// adds its own prefix); no Python exception is left pending.
//
// JSON to Python: null, booleans, numbers, strings, arrays as lists and objects as dicts with
// their members in order.
#pragma once

#include "python_ffi/python.h"

#include <string>

#include "errors/result.h"
#include "json/value.h"

namespace lumira::python {

// Values nested deeper than this are refused: the conversion recurses, and a value that contains
// itself would otherwise never end.
inline constexpr int kMaxJsonDepth = 512;

Result<json::Value, std::string> to_json(PyObject* value);

// Returns a new reference, or NULL with an exception set.
PyObject* from_json(const json::Value& value);

}  // namespace lumira::python
