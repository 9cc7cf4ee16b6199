// A rendered prompt made into a str in two steps, so that little of the work needs the
// interpreter lock: measure() reads the UTF-8 text without the lock (its length in code points
// and its largest code point, which fix the str's size and kind on CPython), then make() allocates
// the str with the lock held and copies or widens the text into it in one pass. The str equals
// PyUnicode_DecodeUTF8(text, "replace"): text that is not valid UTF-8 takes that decoder itself,
// and so does any text on PyPy, whose strings are not laid out that way (a bytes object decoded by
// its own method, tried instead, took 6-8 ms per 370 KB prompt against 1.5-2 ms, median of 200).
#pragma once

#include "python_ffi/python.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "memory/render_memory.h"

namespace lumira::python {

struct StrShape {
  bool measured = false;  // false: make() decodes with PyUnicode_DecodeUTF8
  Py_ssize_t length = 0;
  Py_UCS4 max_char = 0;
  // The characters beyond ASCII where measure() found them, so that make(), which holds the lock,
  // copies the runs between them instead of scanning and decoding the text again. Noted while they
  // are sparse (their notes take at most half the text's size); else make() scans.
  struct Wide {
    std::size_t at;  // the sequence's first byte
    Py_UCS4 code;
    std::uint32_t length;  // its bytes
  };
  std::vector<Wide, memory::Allocator<Wide>> wide;
  bool noted = false;  // `wide` holds every such character
};

// Calls nothing in the interpreter: safe without the lock. REQUIRES: a RenderScope is open, and
// stays open until make() (the notes are in render memory).
StrShape measure(std::string_view text) noexcept;

// A new reference, or null with the exception set. REQUIRES: the lock is held and `shape` is
// measure(text).
PyObject* make(std::string_view text, const StrShape& shape);

}  // namespace lumira::python
