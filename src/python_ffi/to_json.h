// Conversion between Python values and JSON values (lumira::json::Value).
//
// Python to JSON: None, bool, int, float, str, dict and other mappings (members in iteration
// order, keys must be str), list, tuple, set, frozenset and other sequences. An int must fit
// from -2^63 to 2^64-1; NaN and the infinities become null; bytes, bytearray and every other type
// fail. The conversion stops at the first failure and reports its message as text (the caller
// adds its own prefix); no Python exception is left pending.
//
// The conversion runs in two steps. JsonCapture walks the Python value with the interpreter lock
// held and records its JSON form in one flat list, with a copy of the UTF-8 text of every str (a
// long text is borrowed instead, from the str it holds a reference to); build() then makes the
// json::Value from that list without touching a Python object, so a caller may release the lock
// for it (the allocations of the document model are most of a conversion's cost). to_json does
// both steps at once.
//
// JSON to Python: null, booleans, numbers, strings, arrays as lists and objects as dicts with
// their members in order.
#pragma once

#include "python_ffi/python.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/result.h"
#include "json/value.h"

namespace lumira::python {

// Texts longer than this are borrowed rather than copied while the lock is held.
inline constexpr std::size_t kLongText = 2048;

// Values nested deeper than this are refused: the conversion recurses, and a value that contains
// itself would otherwise never end.
inline constexpr int kMaxJsonDepth = 512;

// The JSON form of one Python value, captured with the lock held.
class JsonCapture {
 public:
  JsonCapture();
  JsonCapture(const JsonCapture&) = delete;  // may own references to long str objects
  JsonCapture& operator=(const JsonCapture&) = delete;
  // Drops the references. REQUIRES: the interpreter lock is held.
  ~JsonCapture();

  // Walks `value`; false with error() set (and no Python exception pending) on failure.
  // REQUIRES: the lock is held; called once.
  bool capture(PyObject* value);
  const std::string& error() const { return error_; }

  // The captured value. Touches no Python object, so it may run without the lock.
  // REQUIRES: capture() succeeded.
  json::Value build() const;

 private:
  enum class Kind : std::uint8_t { Null, Bool, Int, Unsigned, Float, Text, Array, Object, Mapping };
  struct Token {
    explicit Token(Kind k, bool value = false) : kind(k), flag(value) {}

    union {
      std::int64_t integer = 0;
      std::uint64_t unsigned_integer;
      double number;
      std::size_t offset;  // Text: where its UTF-8 starts in texts_
      const char* data;    // long Text (flag set): UTF-8 owned by a held str
    };
    std::size_t size = 0;  // Text: bytes; Array, Object, Mapping: elements or members
    Kind kind;
    bool flag = false;  // Bool: the value; Text: borrowed from a held str
  };

  bool walk(PyObject* obj, int depth);
  // Appends a token (for texts, the most frequent); the growth is out of line, so the common case
  // stays a few instructions.
  Token& push(Kind kind) {
    if (tokens_.size() == tokens_.capacity()) [[unlikely]] grow();
    return tokens_.emplace_back(kind);
  }
  void grow();
  bool walk_item(PyObject* obj, int depth);  // a member or element, held if it is a container
  bool walk_int(PyObject* obj);
  bool walk_text(PyObject* obj);
  const char* text_of(const Token& token) const;
  bool walk_dict(PyObject* obj, int depth);
  bool walk_list(PyObject* obj, int depth);
  bool walk_mapping(PyObject* obj, int depth);
  bool walk_iterable(PyObject* obj, int depth);
  bool fail(std::string message);
  bool fail_with_pending();
  json::Value build_at(std::size_t& index) const;

  // The lists of the last capture of this thread, kept for the next one (see to_json.cpp).
  static thread_local std::vector<Token> spare_tokens_;
  static thread_local std::string spare_texts_;

  std::vector<Token> tokens_;  // the value in document order; a key is a Text before its value
  std::string texts_;  // the UTF-8 of every copied Text token, one after another
  std::vector<PyObject*> held_;  // strong references to the str objects of long texts
  std::string error_;
};

// Both steps at once, with the lock held.
Result<json::Value, std::string> to_json(PyObject* value);

// Returns a new reference, or NULL with an exception set.
PyObject* from_json(const json::Value& value);

}  // namespace lumira::python
