// A rendered prompt made into a str in two steps, so that little of the work needs the
// interpreter lock: measure() reads the UTF-8 text without the lock (its length in code points
// and its largest code point, which fix the str's size and kind), then make() allocates
// the str with the lock held and copies or widens the text into it in one pass. The str equals
// PyUnicode_DecodeUTF8(text, "replace"): text that is not valid UTF-8 takes that decoder itself.
// PyPy takes the same two steps: there a str made by PyUnicode_DecodeUTF8 gets a C-level copy
// built character by character as it crosses back to the caller (1.3 ms for a 370 KB prompt with a
// few characters beyond ASCII), where one filled in by kind is read at once (0.18 ms).
#pragma once

#include "python_ffi/python.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "memory/arena.h"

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
  std::optional<std::vector<Wide, memory::ArenaAllocator<Wide>>> wide;
  bool noted = false;  // `wide` holds every such character
};

// Calls nothing in the interpreter: safe without the lock. The characters beyond ASCII are noted
// for make() in `notes` when given. REQUIRES: `notes`, when given, outlives the shape.
StrShape measure(std::string_view text, memory::Arena* notes) noexcept;

// A new reference, or null with the exception set. REQUIRES: the lock is held and `shape` is
// measure(text).
PyObject* make(std::string_view text, const StrShape& shape);

// The str of the short UTF-8 texts of results (invalid sequences replaced), a new reference or
// null with the exception set. Under PyPy both steps at once: there a str made by
// PyUnicode_DecodeUTF8 costs 340 ns for 11 bytes, one filled in by kind 150 ns (a filter's
// write_decoded and content read 1.20-1.30 -> 1.02-1.11 us a token); CPython's decoder is the
// faster for such texts (6-7% a token). REQUIRES: the lock is held.
PyObject* str_of(std::string_view text);

}  // namespace lumira::python
