// Conversion between Python values and JSON values (lumira::json::Value).
//
// Python to JSON: None, bool, int, float, str, dict and other mappings (members in iteration
// order, keys must be str), list, tuple, set, frozenset and other sequences. An int must fit
// from -2^63 to 2^64-1; NaN and the infinities become null; bytes, bytearray and every other type
// fail. The conversion stops at the first failure, which the caller raises under its own prefix
// (raise_failure). The caller's code may run meanwhile (a mapping's items(), a sequence's
// elements): an exception it raises that is not an Exception (KeyboardInterrupt, SystemExit,
// GeneratorExit) or is MemoryError passes as it was raised; any other becomes the __cause__ of
// the ValueError, whose message says where it was raised and what it is ("messages[0]:
// RuntimeError: boom"). The interpreter's own errors (a lone surrogate) are chained alike, their
// message the ValueError's, and pass alike when they are MemoryError.
//
// The conversion runs in two steps. JsonCapture walks the Python value with the interpreter lock
// held and records its JSON form in one flat list, with a copy of the UTF-8 text of every str (a
// long text is borrowed instead, from the str it holds a reference to); take() then makes the
// json::Value from that list without touching a Python object, so a caller may release the lock
// for it (the allocations of the document model are most of a conversion's cost). to_json does
// both steps at once. Under PyPy the value is first read from the interpreter's marshalled form
// of it (to_json.cpp), and the C walk serves what that one does not take.
//
// JSON to Python: null, booleans, numbers, strings, arrays as lists and objects as dicts with
// their members in order.
#pragma once

#include "python_ffi/python.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/flat.h"
#include "json/value.h"
#include "memory/arena.h"
#include "text/short_copy.h"

namespace lumira::python {

// Texts longer than this are borrowed (their str held) rather than copied while the lock is held:
// the peak of a 10,001-message render from Python went from 19.8 to 18.1 MB above the baseline
// with 64 instead of 2,048 bytes, in the same time (callgrind: 125.0 k against 125.6 k
// instructions a render of a short request).
inline constexpr std::size_t kLongText = 64;

// Values nested deeper than this are refused: the conversion recurses, and a value that contains
// itself would otherwise never end.
inline constexpr int kMaxJsonDepth = 512;

// The JSON form of one Python value, captured with the lock held.
class JsonCapture {
 public:
  // The captured form is made in `arena`. REQUIRES: `arena` outlives the capture.
  explicit JsonCapture(memory::Arena& arena) : tokens_(arena), texts_(arena) {}
  JsonCapture(const JsonCapture&) = delete;  // may own references to long str objects
  JsonCapture& operator=(const JsonCapture&) = delete;
  // Drops the references (python.h: not once the interpreter finalizes). REQUIRES: the
  // interpreter lock is held, unless the interpreter finalizes.
  ~JsonCapture();

  // Walks `value`; false on failure, for raise_failure(). REQUIRES: the lock is held; called once.
  bool capture(PyObject* value);
  // Raises the failure of capture(): the exception that passes as raised (left pending), or
  // ValueError "<prefix><message>" from the exception that caused it, if any. Returns false.
  // REQUIRES: capture() failed; the lock is held.
  bool raise_failure(std::string_view prefix);

  // The captured value, after which the captured form is given back (its arena's next blocks take
  // its memory); only the references to long texts stay, for the destructor. Touches no Python
  // object, so it may run without the lock. REQUIRES: capture() succeeded; called once.
  json::Value take();

  // The captured value as it is, for the typed reader (json::read_flat_as), then given back.
  // Neither touches a Python object. REQUIRES: capture() succeeded.
  const json::FlatTokens& tokens() const { return tokens_; }
  void release() {
    tokens_.clear();
    texts_.clear();
  }

 private:
  using Kind = json::FlatKind;
  using Token = json::FlatToken;

  Token& push(Kind kind, bool flag = false) { return *tokens_.extend(1) = Token(kind, flag); }

  // Appends a Text token with a copy of `size` bytes at `data`. Texts are mostly keys and short
  // values, copied inline (text/short_copy.h).
  [[gnu::always_inline]] const Token* copy_text(const char* data, std::size_t size) {
    Token& token = push(Kind::Text);
    token.size = size;
    char* out = texts_.extend(size);
    token.data = out;
    text::copy_bytes(out, data, size);
    return &token;
  }

#ifdef PYPY_VERSION
  bool capture_marshalled(PyObject* value);  // see to_json.cpp
  bool read_marshalled(const char*& at, const char* end, int depth);
  bool read_marshalled_text(const char*& at, const char* end);
  bool read_marshalled_long(const char*& at, const char* end);
#endif
  bool walk(PyObject* obj, int depth);
  bool walk_item(PyObject* obj, int depth);  // a member or element, held if it is a container
  bool walk_int(PyObject* obj);
  // A str: its Text token (a key's names the member of a failure), or null on failure.
  const Token* walk_text(PyObject* obj);
  const Token* walk_any_text(PyObject* obj);
  bool walk_dict(PyObject* obj, int depth);
  bool walk_list(PyObject* obj, int depth);
  bool walk_mapping(PyObject* obj, int depth);
  bool walk_iterable(PyObject* obj, int depth);
  bool fail(std::string message);
  bool fail_with_pending();  // an exception of the interpreter's own
  bool fail_with_raised();   // an exception of the caller's code
  bool fail_depth();
  bool fail_in_member(const Token& key);
  bool fail_in_element(Py_ssize_t index);

  json::FlatTokens tokens_;      // the value in document order; a key is a Text before its value
  json::Chain<char> texts_;      // the UTF-8 of every copied Text token
  std::vector<PyObject*> held_;  // strong references to the str objects of long texts
  std::string error_;
  Ref cause_;  // the exception behind error_, if any
  // Where the caller's code raised: the places from the failed value out, when raised_.
  bool raised_ = false;
  std::vector<std::string> path_;
};

// Both steps at once, with the lock held, the captured form in an arena of its own: false with the
// failure raised under `prefix`.
bool to_json(PyObject* value, std::string_view prefix, json::Value& out);

// Returns a new reference, or NULL with an exception set.
PyObject* from_json(const json::Value& value);

}  // namespace lumira::python
