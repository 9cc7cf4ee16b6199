// Python <-> JSON values. The Python side is walked recursively with an explicit depth bound;
// exact built-in types are tested first so that ordinary data never reaches the slower
// collections.abc checks, which are imported on first need.
#include "python_ffi/python.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "python_ffi/fault.h"
#include "python_ffi/state.h"
#include "python_ffi/to_json.h"

namespace lumira::python {
namespace {

using Converted = Result<json::Value, std::string>;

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

Converted failed(std::string message) { return Err{std::move(message)}; }
Converted failed_with_pending() { return Err{take_error()}; }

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

Converted convert(PyObject* obj, int depth);

Converted convert_int(PyObject* obj) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (value == -1 && PyErr_Occurred()) return failed_with_pending();
  if (overflow == 0) return json::Value(static_cast<std::int64_t>(value));
  if (overflow > 0) {
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(obj);
    if (!PyErr_Occurred()) return json::Value(static_cast<std::uint64_t>(unsigned_value));
    PyErr_Clear();
  }
  // Out of range for JSON numbers. Within 128 bits that is all there is to say; beyond, the
  // interpreter's own overflow message for a 128-bit conversion.
  Ref method(PyObject_GetAttrString(obj, "to_bytes"));
  Ref args(Py_BuildValue("(is)", 16, "little"));
  Ref kwargs(Py_BuildValue("{s:O}", "signed", overflow < 0 ? Py_True : Py_False));
  if (!method || !args || !kwargs) return failed_with_pending();
  Ref converted(PyObject_Call(method.get(), args.get(), kwargs.get()));
  if (!converted) return failed_with_pending();
  return failed("JSON number out of range");
}

Converted convert_text(PyObject* obj) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return failed_with_pending();
  return json::Value(std::string(data, static_cast<std::size_t>(size)));
}

// A key's UTF-8 text, or a failure.
Result<std::string_view, std::string> key_text(PyObject* key) {
  if (!PyUnicode_Check(key)) return Err{std::string("dict keys must have type str")};
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (!data) return Err{take_error()};
  return std::string_view(data, static_cast<std::size_t>(size));
}

Converted convert_key_value(json::Value& object, PyObject* key, PyObject* value, int depth) {
  auto text = key_text(key);
  if (!text.ok()) return failed(std::move(text).error());
  Converted member = convert(value, depth + 1);
  if (!member.ok()) return member;
  object[std::string(text.value())] = std::move(member).value();
  return json::Value();
}

// A dict (or a subclass), walked in place. Keys and values are held while converting: a value's
// conversion may run Python code (a custom mapping or sequence inside it), which could change the
// dict. Its keys are distinct, so members are appended without a search; should the dict change
// size under the walk, the conversion fails as Python's own iteration would.
Converted convert_dict(PyObject* obj, int depth) {
  json::Value object = json::Value::object();
  auto& members = object.get_ref<json::Value::object_t&>();
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  members.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(obj, &pos, &borrowed_key, &borrowed_value)) {
    Py_INCREF(borrowed_key);
    Py_INCREF(borrowed_value);
    Ref key(borrowed_key), value(borrowed_value);
    auto text = key_text(key.get());
    if (!text.ok()) return failed(std::move(text).error());
    Converted member = convert(value.get(), depth + 1);
    if (!member.ok()) return member;
    if (PyDict_GET_SIZE(obj) != size) return failed("dictionary changed size during iteration");
    members.emplace_back(std::string(text.value()), std::move(member).value());
  }
  return object;
}

// An exact list or tuple, read by index. As for dicts, each item is held while it is converted
// and the length is read again on every step, since Python code may shorten a list meanwhile.
Converted convert_list(PyObject* obj, int depth) {
  json::Value array = json::Value::array();
  auto& elements = array.get_ref<json::Value::array_t&>();
  elements.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj)));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(obj); ++i) {
    PyObject* borrowed = PySequence_Fast_GET_ITEM(obj, i);
    Py_INCREF(borrowed);
    Ref item(borrowed);
    Converted element = convert(item.get(), depth + 1);
    if (!element.ok()) return element;
    elements.push_back(std::move(element).value());
  }
  return array;
}

Converted convert_mapping(PyObject* obj, int depth) {
  json::Value object = json::Value::object();
  Ref items(PyMapping_Items(obj));
  if (!items) return failed_with_pending();
  Ref iterator(PyObject_GetIter(items.get()));
  if (!iterator) return failed_with_pending();
  while (Ref pair{PyIter_Next(iterator.get())}) {
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) return failed("mapping items must be pairs");
    Converted status = convert_key_value(object, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1), depth);
    if (!status.ok()) return status;
  }
  if (PyErr_Occurred()) return failed_with_pending();
  return object;
}

Converted convert_iterable(PyObject* obj, int depth) {
  json::Value array = json::Value::array();
  Ref iterator(PyObject_GetIter(obj));
  if (!iterator) return failed_with_pending();
  while (Ref item{PyIter_Next(iterator.get())}) {
    Converted element = convert(item.get(), depth + 1);
    if (!element.ok()) return element;
    array.push_back(std::move(element).value());
  }
  if (PyErr_Occurred()) return failed_with_pending();
  return array;
}

Converted convert(PyObject* obj, int depth) {
  if (depth > kMaxJsonDepth) {
    return failed("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (obj == Py_None) return json::Value(nullptr);
  if (PyBool_Check(obj)) return json::Value(obj == Py_True);
  if (PyLong_Check(obj)) return convert_int(obj);
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return convert_list(obj, depth);
  if (PyDict_Check(obj)) return convert_dict(obj, depth);
  if (PyUnicode_Check(obj)) return convert_text(obj);
  if (PyBytes_Check(obj) || PyByteArray_Check(obj)) {
    return failed("invalid type: byte array, expected any valid JSON value");
  }
  if (PyFloat_Check(obj)) {
    const double value = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(value)) return json::Value(nullptr);
    return json::Value(value);
  }
  if (PyList_Check(obj) || PyTuple_Check(obj) || PyAnySet_Check(obj)) return convert_iterable(obj, depth);
  if (!import_abc()) return failed_with_pending();
  const int is_sequence = PyObject_IsInstance(obj, state.abc_sequence);
  if (is_sequence < 0) return failed_with_pending();
  if (is_sequence) return convert_iterable(obj, depth);
  const int is_mapping = PyObject_IsInstance(obj, state.abc_mapping);
  if (is_mapping < 0) return failed_with_pending();
  if (is_mapping) return convert_mapping(obj, depth);
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  Py_ssize_t size = 0;
  const char* data = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (!data) return failed_with_pending();
  return failed("unsupported type " + std::string(data, static_cast<std::size_t>(size)));
}

}  // namespace

Result<json::Value, std::string> to_json(PyObject* value) { return convert(value, 0); }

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
