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
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/byte_scan.h"
#include "json/utf8.h"
#include "python_ffi/fault.h"
#include "python_ffi/state.h"
#include "python_ffi/to_json.h"

namespace lumira::python {
namespace {

// Takes the pending Python exception and returns its text.
std::string take_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string text = "unknown error";
  if (value) {
    Ref message(PyObject_Str(value));
    Py_ssize_t size = 0;
    const char* data = message ? PyUnicode_AsUTF8AndSize(message.get(), &size) : nullptr;
    if (data) text.assign(data, static_cast<std::size_t>(size));
    PyErr_Clear();
  }
  return text;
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
  for (PyObject* text : held_) Py_DECREF(text);
}

// A str (value or key): its UTF-8 form is copied, or borrowed from the str, held, when long.
// Keys and most values are short ASCII texts, copied inline at the call; the rest goes out of line.
[[gnu::always_inline]] inline bool JsonCapture::walk_text(PyObject* obj) {
#ifndef PYPY_VERSION
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj));
    if (size <= kLongText) [[likely]] {
      copy_text(static_cast<const char*>(PyUnicode_DATA(obj)), size);
      return true;
    }
  }
#endif
  return walk_any_text(obj);
}

bool JsonCapture::walk_any_text(PyObject* obj) {
  Py_ssize_t size = 0;
  const char* data = utf8_of(obj, size);
  if (!data) return fail_with_pending();
  if (static_cast<std::size_t>(size) <= kLongText) {
    copy_text(data, static_cast<std::size_t>(size));
    return true;
  }
  Token& token = push(Kind::Text);
  token.size = static_cast<std::size_t>(size);
  held_.push_back(obj);
  Py_INCREF(obj);
  token.data = data;
  return true;
}

bool JsonCapture::walk_item(PyObject* obj, int depth) {
  if (PyUnicode_CheckExact(obj)) return walk_text(obj);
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

bool JsonCapture::fail_with_pending() { return fail(take_error()); }

bool JsonCapture::capture(PyObject* value) {
#ifdef PYPY_VERSION
  if (capture_flat(value)) return true;
  if (PyErr_Occurred()) return fail_with_pending();
#endif
  return walk(value, 0);
}

#ifdef PYPY_VERSION
namespace {

// Under PyPy every object that C code reads through the C API gets a proxy made for it, which
// costs more than the walk itself. So the value is first walked in Python, where the JIT compiles
// the walk, into three buffers read from C at once (see Buffer): the tokens (an int64 per kind,
// then its payload: a text's length in code points, a container's size, an integer, a float's
// index), the UTF-8 of all texts joined, and the floats. The walk takes exact dicts, lists,
// tuples, strs, ints, floats, booleans and None only, and gives up (raising _GiveUp) on anything
// else, on a key that is not a str, an int out of range or deep nesting: JsonCapture's own walk
// then converts the value, with its rules and its errors. The tokens go straight into an array and
// the texts into PyPy's string builder, whose UTF-8 is read as it is stored (checked in C): at
// 1,001 messages the walk took 2.3-3.8 ms with a list of tokens made into an array at the end (an
// object per token) and texts joined from a list and encoded, 1.1-1.8 ms so (best of rounds
// alternating in one process).
constexpr const char* kFlatCaptureSource = R"(
from array import array
from math import isfinite
from __pypy__ import utf8content
from __pypy__.builders import StringBuilder

class _GiveUp(Exception):
    pass

def _walk(v, depth, tokens, texts, floats):
    t = type(v)
    if t is str:
        tokens.append(5); tokens.append(len(v)); texts.append(v)
    elif t is dict:
        if depth > 500: raise _GiveUp
        tokens.append(7); tokens.append(len(v))
        for k, item in v.items():
            if type(k) is not str: raise _GiveUp
            tokens.append(5); tokens.append(len(k)); texts.append(k)
            _walk(item, depth + 1, tokens, texts, floats)
    elif t is list or t is tuple:
        if depth > 500: raise _GiveUp
        tokens.append(6); tokens.append(len(v))
        for item in v:
            _walk(item, depth + 1, tokens, texts, floats)
    elif v is None:
        tokens.append(0)
    elif v is True:
        tokens.append(1); tokens.append(1)
    elif v is False:
        tokens.append(1); tokens.append(0)
    elif t is int:
        if -9223372036854775808 <= v <= 9223372036854775807:
            tokens.append(2); tokens.append(v)
        elif 0 <= v <= 18446744073709551615:
            tokens.append(3); tokens.append(v - 18446744073709551616)
        else:
            raise _GiveUp
    elif t is float:
        if isfinite(v):
            tokens.append(4); tokens.append(len(floats)); floats.append(v)
        else:
            tokens.append(0)
    else:
        raise _GiveUp

def capture(value):
    tokens = array('q')
    texts = StringBuilder()
    floats = array('d')
    _walk(value, 0, tokens, texts, floats)
    joined = texts.build()
    encoded = utf8content(joined)
    return tokens, encoded, floats, len(joined) == len(encoded)
)";

// The flat walk's function and its give-up exception, made on first use; null when they could not
// be made (the C walk then serves).
PyObject* flat_capture = nullptr;
PyObject* flat_give_up = nullptr;
bool flat_tried = false;

bool load_flat_capture() {
  if (flat_tried) return flat_capture != nullptr;
  flat_tried = true;
  Ref globals(PyDict_New());
  if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  Ref ran(PyRun_String(kFlatCaptureSource, Py_file_input, globals.get(), globals.get()));
  if (!ran) return false;
  PyObject* function = PyDict_GetItemString(globals.get(), "capture");
  PyObject* give_up = PyDict_GetItemString(globals.get(), "_GiveUp");
  if (!function || !give_up) return false;
  Py_INCREF(function);
  Py_INCREF(give_up);
  flat_capture = function;
  flat_give_up = give_up;
  return true;
}

// The bytes of an object read through the buffer protocol, held until the end of the scope. PyPy
// hands C an array's storage in place, where an array's bytes (tobytes) crossing to C are copied
// twice; a bytes object is read in place too. (A memoryview of a new bytes object is not: it was
// copied, at twice the cost of the bytes object itself.)
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  bool read(PyObject* obj) {
    held_ = PyObject_GetBuffer(obj, &view_, PyBUF_SIMPLE) == 0;
    return held_;
  }
  const char* data() const { return static_cast<const char*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The byte length of the first `code_points` code points of valid UTF-8 `text` from `start`: a run
// of ASCII (a byte a code point) is skipped by the byte scan, bounded by the code points left, and
// a character beyond ASCII by its continuation bytes. Over 1.8 MB of texts with a few such
// characters each: 3.0 ms byte by byte, 0.48 ms so (about 0.5 ms of a 1,001-message render).
std::size_t utf8_bytes(const char* text, std::size_t size, std::size_t start, std::size_t code_points) {
  std::size_t i = start;
  std::size_t left = code_points;
  while (left > 0 && i < size) {
    const std::size_t ascii = json::scan::ascii_end(std::string_view(text + i, std::min(left, size - i)), 0);
    i += ascii;
    left -= ascii;
    if (left == 0 || i == size) break;
    ++i;
    --left;
    while (i < size && json::utf8::is_continuation(static_cast<unsigned char>(text[i]))) ++i;
  }
  return i - start;
}

}  // namespace

// True when the flat walk converted `value`; false with no exception pending when it gave up,
// false with one pending for an exception that must propagate (KeyboardInterrupt and the like).
bool JsonCapture::capture_flat(PyObject* value) {
  if (!load_flat_capture()) {
    PyErr_Clear();
    return false;
  }
  Ref result(PyObject_CallOneArg(flat_capture, value));
  if (!result) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;  // left pending
    PyErr_Clear();  // gave up (or failed where the C walk decides the error)
    return false;
  }
  Buffer tokens, texts_read, floats;
  if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 4 ||
      !tokens.read(PyTuple_GET_ITEM(result.get(), 0)) || !texts_read.read(PyTuple_GET_ITEM(result.get(), 1)) ||
      !floats.read(PyTuple_GET_ITEM(result.get(), 2))) {
    PyErr_Clear();
    return false;
  }
  const char* token_data = tokens.data();
  const char* float_data = floats.data();
  const char* text = texts_read.data();
  const std::size_t token_bytes = tokens.size(), text_bytes = texts_read.size();
  const bool ascii = PyTuple_GET_ITEM(result.get(), 3) == Py_True;
  // PyPy stores a lone surrogate as its three bytes: such a text is left to the C walk's error.
  if (!ascii && json::utf8::valid_prefix(std::string_view(text, text_bytes)) != text_bytes) return false;
  char* texts = texts_.extend(text_bytes);
  if (text_bytes > 0) std::memcpy(texts, text, text_bytes);
  const std::size_t count = token_bytes / sizeof(std::int64_t);
  const auto word = [&](std::size_t i) {
    std::int64_t w;
    std::memcpy(&w, token_data + i * sizeof w, sizeof w);
    return w;
  };
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count;) {
    const std::int64_t kind = word(i++);
    switch (kind) {
      case 0:
        push(Kind::Null);
        break;
      case 1:
        push(Kind::Bool, word(i++) != 0);
        break;
      case 2:
        push(Kind::Int).integer = word(i++);
        break;
      case 3:
        push(Kind::Unsigned).unsigned_integer = static_cast<std::uint64_t>(word(i++));
        break;
      case 4: {
        double number;
        std::memcpy(&number, float_data + static_cast<std::size_t>(word(i++)) * sizeof number, sizeof number);
        push(Kind::Float).number = number;
        break;
      }
      case 5: {
        const auto code_points = static_cast<std::size_t>(word(i++));
        const std::size_t bytes = ascii ? code_points : utf8_bytes(text, text_bytes, offset, code_points);
        Token& token = push(Kind::Text);
        token.data = texts + offset;
        token.size = bytes;
        offset += bytes;
        break;
      }
      default:
        push(kind == 6 ? Kind::Array : Kind::Object).size = static_cast<std::size_t>(word(i++));
        break;
    }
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
  if (!method || !args || !kwargs) return fail_with_pending();
  Ref converted(PyObject_Call(method.get(), args.get(), kwargs.get()));
  if (!converted) return fail_with_pending();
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
    if (!walk_text(borrowed_key) || !walk_item(borrowed_value, depth + 1)) return false;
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
    if (!walk_item(PySequence_Fast_GET_ITEM(obj, i), depth + 1)) return false;
  }
  header.size = static_cast<std::size_t>(i);
  return true;
}

// Any other mapping: its items() pairs, whose keys may repeat (the last one wins when built).
bool JsonCapture::walk_mapping(PyObject* obj, int depth) {
  Token& header = push(Kind::Mapping);
  Ref items(PyMapping_Items(obj));
  if (!items) return fail_with_pending();
  Ref iterator(PyObject_GetIter(items.get()));
  if (!iterator) return fail_with_pending();
  std::size_t members = 0;
  while (Ref pair{PyIter_Next(iterator.get())}) {
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) return fail("mapping items must be pairs");
    PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
    if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
    if (!walk_text(key) || !walk(PyTuple_GET_ITEM(pair.get(), 1), depth + 1)) return false;
    ++members;
  }
  if (PyErr_Occurred()) return fail_with_pending();
  header.size = members;
  return true;
}

bool JsonCapture::walk_iterable(PyObject* obj, int depth) {
  Token& header = push(Kind::Array);
  Ref iterator(PyObject_GetIter(obj));
  if (!iterator) return fail_with_pending();
  std::size_t elements = 0;
  while (Ref item{PyIter_Next(iterator.get())}) {
    if (!walk(item.get(), depth + 1)) return false;
    ++elements;
  }
  if (PyErr_Occurred()) return fail_with_pending();
  header.size = elements;
  return true;
}

bool JsonCapture::walk(PyObject* obj, int depth) {
  if (depth > kMaxJsonDepth) return fail_depth();
  if (PyUnicode_Check(obj)) return walk_text(obj);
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
  const int is_sequence = PyObject_IsInstance(obj, state.abc_sequence);
  if (is_sequence < 0) return fail_with_pending();
  if (is_sequence) return walk_iterable(obj, depth);
  const int is_mapping = PyObject_IsInstance(obj, state.abc_mapping);
  if (is_mapping < 0) return fail_with_pending();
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

Result<json::Value, std::string> to_json(PyObject* value) {
  JsonCapture captured;
  if (!captured.capture(value)) return Err{captured.error()};
  return captured.take();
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
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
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
        Ref py_key(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "replace"));
        Ref py_value(from_json(member));
        if (!py_key || !py_value || PyDict_SetItem(dict.get(), py_key.get(), py_value.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  Py_RETURN_NONE;
}

}  // namespace lumira::python
