// Python <-> JSON values. The Python side is walked recursively with an explicit depth bound;
// exact built-in types are tested first so that ordinary data never reaches the slower
// collections.abc checks, which are imported on first need. The walk records a flat list of
// tokens (json/flat.h) and copies the UTF-8 text of every str into a buffer of texts; a reader or
// the document model takes them afterwards, possibly without the interpreter lock.
//
// The walk writes to no Python object it only reads: a str, int, float, bool or None is read and
// left, with no reference taken, since reading it runs no Python code. A container is held while
// it is walked, since what lies inside it may (a custom mapping or sequence), and that code could
// drop it. Reference counts of values shared between threads (interned keys, common texts) so
// stay where they are while several threads convert their requests in turn.
#include "python_ffi/python.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "python_ffi/args.h"
#include "python_ffi/fault.h"
#include "python_ffi/prompt_str.h"
#include "python_ffi/state.h"
#include "python_ffi/to_json.h"
#include "text/utf8.h"

namespace lumira::python {
namespace {

// Whether the pending exception reaches the caller as it was raised: one that is not an
// Exception (KeyboardInterrupt, SystemExit, GeneratorExit: an interrupt or an exit must not become
// a config error), or MemoryError.
bool passes_as_raised() {
  return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
}

// str() of an exception, or "" when it has none (or str() fails).
std::string message_of(PyObject* exception) {
  Ref message(PyObject_Str(exception));
  Py_ssize_t size = 0;
  const char* data = message ? PyUnicode_AsUTF8AndSize(message.get(), &size) : nullptr;
  if (!data) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

bool import_abc() {
  if (state.abc_mapping) return true;
  Ref abc(PyImport_ImportModule("collections.abc"));
  if (!abc) return false;
  Ref mapping(PyObject_GetAttrString(abc.get(), "Mapping"));
  Ref sequence(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!mapping || !sequence) return false;
  state.abc_mapping = mapping.release();
  state.abc_sequence = sequence.release();
  return true;
}

// Whether walking `obj` reads it without running Python code (and so without a reference held).
bool is_leaf(PyObject* obj) {
  return PyUnicode_Check(obj) || PyLong_Check(obj) || PyFloat_Check(obj) || obj == Py_None;
}

// The UTF-8 form of a str, or null with a Python exception set. An ASCII str is its own UTF-8:
// read in place on CPython, sparing a call per key.
const char* utf8_of(PyObject* obj, Py_ssize_t& size) {
#ifndef PYPY_VERSION
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    size = PyUnicode_GET_LENGTH(obj);
    return static_cast<const char*>(PyUnicode_DATA(obj));
  }
#endif
  return PyUnicode_AsUTF8AndSize(obj, &size);
}

}  // namespace

JsonCapture::~JsonCapture() {
  for (PyObject* text : held_) drop(text);
}

// A str (value or key): its UTF-8 form is copied, or borrowed from the str, held, when long.
// Keys and most values are short ASCII texts, copied inline at the call; the rest goes out of line.
[[gnu::always_inline]] inline const JsonCapture::Token* JsonCapture::walk_text(PyObject* obj) {
#ifndef PYPY_VERSION
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj));
    if (size <= kLongText) [[likely]] {
      return copy_text(static_cast<const char*>(PyUnicode_DATA(obj)), size);
    }
  }
#endif
  return walk_any_text(obj);
}

const JsonCapture::Token* JsonCapture::walk_any_text(PyObject* obj) {
  Py_ssize_t size = 0;
  const char* data = utf8_of(obj, size);
  if (!data) {
    fail_with_pending();
    return nullptr;
  }
  if (static_cast<std::size_t>(size) <= kLongText) return copy_text(data, static_cast<std::size_t>(size));
  Token& token = push(Kind::Text);
  token.size = static_cast<std::size_t>(size);
  held_.push_back(obj);
  Py_INCREF(obj);
  token.data = data;
  return &token;
}

bool JsonCapture::walk_item(PyObject* obj, int depth) {
  if (PyUnicode_CheckExact(obj)) return walk_text(obj) != nullptr;
  // Exact dicts and lists, the usual containers, go straight to their walks (the leaf test's
  // float check would call into the interpreter for them).
  const bool dict = PyDict_CheckExact(obj);
  if (dict || PyList_CheckExact(obj)) {
    if (depth > kMaxJsonDepth) return fail_depth();
    Py_INCREF(obj);
    Ref held(obj);
    return dict ? walk_dict(obj, depth) : walk_list(obj, depth);
  }
  if (is_leaf(obj)) return walk(obj, depth);
  Py_INCREF(obj);
  Ref held(obj);
  return walk(obj, depth);
}

bool JsonCapture::fail_depth() { return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"); }

bool JsonCapture::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

// The interpreter's exception: its message (or its class's name) is the failure's.
bool JsonCapture::fail_with_pending() {
  if (!PyErr_Occurred()) return fail("unknown error");
  if (passes_as_raised()) return false;
  cause_ = take_exception();
  std::string message = message_of(cause_.get());
  return fail(message.empty() ? Py_TYPE(cause_.get())->tp_name : std::move(message));
}

// The exception of the caller's code: the failure names it and, as the walk returns, its place.
bool JsonCapture::fail_with_raised() {
  if (!PyErr_Occurred()) return fail("unknown error");
  if (passes_as_raised()) return false;
  cause_ = take_exception();
  std::string text = Py_TYPE(cause_.get())->tp_name;
  const std::string message = message_of(cause_.get());
  if (!message.empty()) text += ": " + message;
  raised_ = true;
  return fail(std::move(text));
}

bool JsonCapture::fail_in_member(const Token& key) {
  if (raised_) path_.push_back("." + std::string(key.data, key.size));
  return false;
}

bool JsonCapture::fail_in_element(Py_ssize_t index) {
  if (raised_) path_.push_back("[" + std::to_string(index) + "]");
  return false;
}

bool JsonCapture::raise_failure(std::string_view prefix) {
  if (PyErr_Occurred()) return false;  // passes as raised
  std::string text(prefix);
  for (auto place = path_.rbegin(); place != path_.rend(); ++place) {
    // The path reads as the options reader writes it: "messages[0].content".
    text.append(place == path_.rbegin() && (*place)[0] == '.' ? place->substr(1) : *place);
  }
  if (!path_.empty()) text += ": ";
  text += error_;
  Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return false;
  return raise_from(PyExc_ValueError, message.get(), std::move(cause_));
}

bool JsonCapture::capture(PyObject* value) {
#ifdef PYPY_VERSION
  if (capture_marshalled(value)) return true;
  if (PyErr_Occurred()) return false;  // passes as raised
#endif
  return walk(value, 0);
}

#ifdef PYPY_VERSION
namespace {

// Under PyPy every object that C code reads through the C API gets a proxy made for it, which
// costs more than the walk itself. So the value is first written by the interpreter's own marshal
// (format 2: no references between values, every text as its UTF-8) into one bytes object, which
// C reads at once. marshal takes exact dicts, lists, tuples, strs, ints, floats, booleans and None
// only, refusing subclasses, cycles and deep nesting; whatever it refuses, or writes in a form
// the reading below does not take (a key that is not a str, an int out of range, a lone
// surrogate, other types), is left to JsonCapture's own walk, with its rules and its errors. At
// 1,001 messages: 0.57-1.2 ms to marshal, against 2.2-2.9 ms for the same walk written in Python
// (best and median of rounds alternating in one process).
PyObject* marshal_dumps = nullptr;
PyObject* marshal_version = nullptr;
bool marshal_tried = false;

bool load_marshal() {
  if (marshal_tried) return marshal_dumps != nullptr;
  marshal_tried = true;
  Ref module(PyImport_ImportModule("marshal"));
  if (!module) return false;
  Ref dumps(PyObject_GetAttrString(module.get(), "dumps"));
  Ref version(PyLong_FromLong(2));
  if (!dumps || !version) return false;
  marshal_dumps = dumps.release();
  marshal_version = version.release();
  return true;
}

// The `bytes`-byte little-endian number at `at` (the marshal format's byte order on every host).
std::uint64_t little_endian(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

// A 32-bit integer of the marshal format.
bool read_int32(const char*& at, const char* end, std::int32_t& value) {
  if (end - at < 4) return false;
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(little_endian(at, 4)));
  at += 4;
  return true;
}

}  // namespace

// True when `value` was captured from its marshalled form; false with no exception pending when
// that form was refused or not taken, false with one pending for an exception that passes as
// raised (KeyboardInterrupt, MemoryError and the like).
bool JsonCapture::capture_marshalled(PyObject* value) {
  if (!load_marshal()) {
    PyErr_Clear();
    return false;
  }
  Ref blob(PyObject_CallFunctionObjArgs(marshal_dumps, value, marshal_version, nullptr));
  if (!blob) {
    if (passes_as_raised()) return false;  // left pending
    PyErr_Clear();
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(blob.get()) || PyBytes_AsStringAndSize(blob.get(), &data, &size) < 0) {
    PyErr_Clear();
    return false;
  }
  const char* at = data;
  if (read_marshalled(at, data + size, 0) && at == data + size) return true;
  release();
  return false;
}

// Reads one marshalled value at `at` (format 2), appending its tokens; false for what the C walk
// is left to decide. A container at `depth` deeper than the C walk takes is left to it too.
bool JsonCapture::read_marshalled(const char*& at, const char* end, int depth) {
  if (at == end) return false;
  switch (*at++) {
    case 'N':
      push(Kind::Null);
      return true;
    case 'T':
      push(Kind::Bool, true);
      return true;
    case 'F':
      push(Kind::Bool, false);
      return true;
    case 'i': {
      std::int32_t number;
      if (!read_int32(at, end, number)) return false;
      push(Kind::Int).integer = number;
      return true;
    }
    case 'l':
      return read_marshalled_long(at, end);
    case 'g': {
      if (end - at < 8) return false;
      const auto number = std::bit_cast<double>(little_endian(at, 8));
      at += 8;
      if (std::isfinite(number)) {
        push(Kind::Float).number = number;
      } else {
        push(Kind::Null);  // as the C walk writes NaN and the infinities
      }
      return true;
    }
    case 'u':
      return read_marshalled_text(at, end);
    case '[':
    case '(': {
      std::int32_t count;
      if (depth > kMaxJsonDepth || !read_int32(at, end, count) || count < 0) return false;
      push(Kind::Array).size = static_cast<std::size_t>(count);
      for (std::int32_t i = 0; i < count; ++i) {
        if (!read_marshalled(at, end, depth + 1)) return false;
      }
      return true;
    }
    case '{': {
      if (depth > kMaxJsonDepth) return false;
      Token& object = push(Kind::Object);  // a chain's items stay where they are written
      std::size_t members = 0;
      for (;;) {
        if (at == end) return false;
        const char key = *at++;
        if (key == '0') break;  // the end of the members
        if (key != 'u' || !read_marshalled_text(at, end) || !read_marshalled(at, end, depth + 1)) return false;
        ++members;
      }
      object.size = members;
      return true;
    }
    default:
      return false;
  }
}

// A text: its length, then its UTF-8 as PyPy stores it, where a lone surrogate has three bytes of
// its own (not UTF-8: the C walk raises the error for it).
bool JsonCapture::read_marshalled_text(const char*& at, const char* end) {
  std::int32_t length;
  if (!read_int32(at, end, length) || length < 0 || end - at < length) return false;
  const std::string_view text(at, static_cast<std::size_t>(length));
  if (text::utf8::valid_prefix(text) != text.size()) return false;
  copy_text(text.data(), text.size());
  at += length;
  return true;
}

// An int beyond 32 bits: a signed count of 15-bit digits, least significant first. Within 64
// bits (signed, or unsigned above) it is taken; beyond, the C walk raises the range error.
bool JsonCapture::read_marshalled_long(const char*& at, const char* end) {
  std::int32_t count;
  if (!read_int32(at, end, count) || count < -5 || count > 5) return false;  // at most 75 bits
  const int digits = count < 0 ? -count : count;
  if (end - at < 2 * digits) return false;
  unsigned __int128 magnitude = 0;
  for (int i = 0; i < digits; ++i) {
    const std::uint64_t digit = little_endian(at + 2 * i, 2);
    if (digit >= 0x8000) return false;
    magnitude |= static_cast<unsigned __int128>(digit) << (15 * i);
  }
  at += 2 * digits;
  constexpr auto kSignedMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  if (count < 0) {
    if (magnitude > kSignedMax + 1) return false;
    push(Kind::Int).integer = static_cast<std::int64_t>(-static_cast<std::uint64_t>(magnitude));
  } else if (magnitude <= kSignedMax) {
    push(Kind::Int).integer = static_cast<std::int64_t>(magnitude);
  } else if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
    push(Kind::Unsigned).unsigned_integer = static_cast<std::uint64_t>(magnitude);
  } else {
    return false;
  }
  return true;
}
#endif

bool JsonCapture::walk_int(PyObject* obj) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (value == -1 && PyErr_Occurred()) return fail_with_pending();
  if (overflow == 0) {
    Token& token = push(Kind::Int);
    token.integer = value;
    return true;
  }
  if (overflow > 0) {
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(obj);
    if (!PyErr_Occurred()) {
      Token& token = push(Kind::Unsigned);
      token.unsigned_integer = unsigned_value;
      return true;
    }
    PyErr_Clear();
  }
  // Out of range for JSON numbers. Within 128 bits that is all there is to say; beyond, the
  // interpreter's own overflow message for a 128-bit conversion. A subclass may define to_bytes:
  // `obj` is held while Python code runs.
  Py_INCREF(obj);
  Ref held(obj);
  Ref method(PyObject_GetAttrString(obj, "to_bytes"));
  Ref args(Py_BuildValue("(is)", 16, "little"));
  Ref kwargs(Py_BuildValue("{s:O}", "signed", overflow < 0 ? Py_True : Py_False));
  // A subclass's to_bytes is the caller's code.
  if (!method || !args || !kwargs) return PyLong_CheckExact(obj) ? fail_with_pending() : fail_with_raised();
  Ref converted(PyObject_Call(method.get(), args.get(), kwargs.get()));
  if (!converted) return PyLong_CheckExact(obj) ? fail_with_pending() : fail_with_raised();
  return fail("JSON number out of range");
}

// A dict (or a subclass), walked in place. A key is copied at once; a container value is held
// while it is walked, since it may run Python code (a custom mapping or sequence inside it) that
// could change this dict. Its keys are distinct, so members are later appended without a search;
// should the dict change size under the walk, the conversion fails as Python's own iteration
// would.
bool JsonCapture::walk_dict(PyObject* obj, int depth) {
  Token& header = push(Kind::Object);
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  std::size_t members = 0;
  Py_ssize_t pos = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(obj, &pos, &borrowed_key, &borrowed_value)) {
    if (!PyUnicode_Check(borrowed_key)) return fail("dict keys must have type str");
    const Token* key = walk_text(borrowed_key);
    if (!key) return false;
    if (!walk_item(borrowed_value, depth + 1)) return fail_in_member(*key);
    if (PyDict_GET_SIZE(obj) != size) return fail("dictionary changed size during iteration");
    ++members;
  }
  header.size = members;
  return true;
}

// An exact list or tuple, read by index. As for dicts, a container item is held while it is walked
// and the length is read again on every step, since Python code may shorten a list meanwhile.
bool JsonCapture::walk_list(PyObject* obj, int depth) {
  Token& header = push(Kind::Array);
  Py_ssize_t i = 0;
  for (; i < PySequence_Fast_GET_SIZE(obj); ++i) {
    if (!walk_item(PySequence_Fast_GET_ITEM(obj, i), depth + 1)) return fail_in_element(i);
  }
  header.size = static_cast<std::size_t>(i);
  return true;
}

// Any other mapping: its items() pairs, whose keys may repeat (the last one wins when built).
bool JsonCapture::walk_mapping(PyObject* obj, int depth) {
  Token& header = push(Kind::Mapping);
  Ref items(PyMapping_Items(obj));
  if (!items) return fail_with_raised();
  Ref iterator(PyObject_GetIter(items.get()));
  if (!iterator) return fail_with_raised();
  std::size_t members = 0;
  while (Ref pair{PyIter_Next(iterator.get())}) {
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) return fail("mapping items must be pairs");
    PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
    if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
    const Token* key_text = walk_text(key);
    if (!key_text) return false;
    if (!walk(PyTuple_GET_ITEM(pair.get(), 1), depth + 1)) return fail_in_member(*key_text);
    ++members;
  }
  if (PyErr_Occurred()) return fail_with_raised();
  header.size = members;
  return true;
}

bool JsonCapture::walk_iterable(PyObject* obj, int depth) {
  Token& header = push(Kind::Array);
  Ref iterator(PyObject_GetIter(obj));
  if (!iterator) return fail_with_raised();
  std::size_t elements = 0;
  while (Ref item{PyIter_Next(iterator.get())}) {
    if (!walk(item.get(), depth + 1)) return fail_in_element(static_cast<Py_ssize_t>(elements));
    ++elements;
  }
  if (PyErr_Occurred()) {
    fail_with_raised();
    return fail_in_element(static_cast<Py_ssize_t>(elements));  // reading the next element raised
  }
  header.size = elements;
  return true;
}

bool JsonCapture::walk(PyObject* obj, int depth) {
  if (depth > kMaxJsonDepth) return fail_depth();
  if (PyUnicode_Check(obj)) return walk_text(obj) != nullptr;
  if (PyDict_Check(obj)) return walk_dict(obj, depth);
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return walk_list(obj, depth);
  if (obj == Py_None) {
    push(Kind::Null);
    return true;
  }
  if (PyBool_Check(obj)) {
    push(Kind::Bool, obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) return walk_int(obj);
  if (PyBytes_Check(obj) || PyByteArray_Check(obj)) {
    return fail("invalid type: byte array, expected any valid JSON value");
  }
  if (PyFloat_Check(obj)) {
    const double value = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(value)) {
      push(Kind::Null);
      return true;
    }
    Token& token = push(Kind::Float);
    token.number = value;
    return true;
  }
  if (PyList_Check(obj) || PyTuple_Check(obj) || PyAnySet_Check(obj)) return walk_iterable(obj, depth);
  if (!import_abc()) return fail_with_pending();
  // The class's own __subclasshook__ or __class__ may run here.
  const int is_sequence = PyObject_IsInstance(obj, state.abc_sequence);
  if (is_sequence < 0) return fail_with_raised();
  if (is_sequence) return walk_iterable(obj, depth);
  const int is_mapping = PyObject_IsInstance(obj, state.abc_mapping);
  if (is_mapping < 0) return fail_with_raised();
  if (is_mapping) return walk_mapping(obj, depth);
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  Py_ssize_t size = 0;
  const char* data = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (!data) return fail_with_pending();
  return fail("unsupported type " + std::string(data, static_cast<std::size_t>(size)));
}

json::Value JsonCapture::take() {
  // Recursion as deep as the walk's, which kMaxJsonDepth bounds.
  json::FlatReader reader(tokens_);
  json::Value value = reader.build();
  release();
  return value;
}

bool to_json(PyObject* value, std::string_view prefix, json::Value& out) {
  memory::Arena arena;
  JsonCapture captured(arena);
  if (!captured.capture(value)) return captured.raise_failure(prefix);
  out = captured.take();
  return true;
}

PyObject* from_json(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      Py_RETURN_NONE;
    case json::Value::value_t::boolean:
      return PyBool_FromLong(value.get<bool>());
    case json::Value::value_t::number_integer:
      return PyLong_FromLongLong(value.get<std::int64_t>());
    case json::Value::value_t::number_unsigned:
      return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
    case json::Value::value_t::number_float:
      return PyFloat_FromDouble(value.get<double>());
    case json::Value::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return str_of(text);
    }
    case json::Value::value_t::binary:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.get_binary().data()),
                                       static_cast<Py_ssize_t>(value.get_binary().size()));
    case json::Value::value_t::array: {
      Ref list(PyList_New(static_cast<Py_ssize_t>(value.size())));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const auto& element : value) {
        PyObject* item = from_json(element);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
      }
      return list.release();
    }
    case json::Value::value_t::object: {
      Ref dict(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& [key, member] : value.items()) {
        Ref py_key(str_of(key));
        Ref py_value(from_json(member));
        if (!py_key || !py_value || PyDict_SetItem(dict.get(), py_key.get(), py_value.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  Py_RETURN_NONE;
}

}  // namespace lumira::python
