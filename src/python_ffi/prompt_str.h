// A rendered prompt made into a str in two steps, so that little of the work needs the
// interpreter lock: measure() reads the UTF-8 text without the lock (its length in code points
// and its largest code point, which fix the str's size and kind on CPython), then make() allocates
// the str with the lock held and copies or widens the text into it in one pass. The str equals
// PyUnicode_DecodeUTF8(text, "replace"): text that is not valid UTF-8 takes that decoder itself,
// and so does any text on PyPy, whose strings are not laid out that way (a bytes object decoded by
// its own method, tried instead, took 6-8 ms per 370 KB prompt against 1.5-2 ms, median of 200).
#pragma once

#include "python_ffi/python.h"

#include <string_view>

namespace lumira::python {

struct StrShape {
  bool measured = false;  // false: make() decodes with PyUnicode_DecodeUTF8
  Py_ssize_t length = 0;
  Py_UCS4 max_char = 0;
};

// Calls nothing in the interpreter: safe without the lock.
StrShape measure(std::string_view text) noexcept;

// A new reference, or null with the exception set. REQUIRES: the lock is held and `shape` is
// measure(text).
PyObject* make(std::string_view text, const StrShape& shape);

}  // namespace lumira::python
