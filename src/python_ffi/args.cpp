// Argument matching and conversion. The common call, positional arguments only, touches no
// keyword machinery; keyword names are compared by identity first (the interpreter interns the
// names written in calls) and by value after.
#include "python_ffi/python.h"

#include <cstring>
#include <utility>

#include "python_ffi/args.h"

namespace lumira::python {
namespace {

// Fills the mutable interned cache of a const Signature on first use, skipping names already made;
// on failure the interpreter's exception is pending and the names made so far stay cached.
bool intern_names(const Signature& sig) {
  for (int i = 0; i < sig.count; ++i) {
    if (!sig.interned[i]) {
      sig.interned[i] = PyUnicode_InternFromString(sig.names[i]);
      if (!sig.interned[i]) return false;
    }
  }
  return true;
}

// Index of the parameter called `key`, or -1.
int find_param(const Signature& sig, PyObject* key) {
  // Identity pass first: the interpreter interns names written in calls, so this usually matches
  // without comparing characters.
  for (int i = 0; i < sig.count; ++i) {
    if (sig.interned[i] == key) return i;
  }
  // Value pass for keys built at run time; a key that is not a str matches nothing, giving -1.
  for (int i = 0; i < sig.count; ++i) {
    if (PyUnicode_Check(key) && PyUnicode_Compare(key, sig.interned[i]) == 0) return i;
  }
  return -1;
}

bool too_many_positional(const Signature& sig, Py_ssize_t nargs) {
  // For count 2 and required 1 with nargs 3, this gives "takes from 1 to 2 positional arguments
  // but 3 were given".
  const char* was = nargs == 1 ? "was" : "were";
  if (sig.required == sig.count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd %s given", sig.function, sig.count,
                 sig.count == 1 ? "" : "s", nargs, was);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given", sig.function,
                 sig.required, sig.count, nargs, was);
  }
  return false;
}

bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
  const int i = find_param(sig, key);
  if (i < 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", sig.function, key);
    return false;
  }
  // A slot already filled holds a positional argument or an earlier keyword for the same
  // parameter.
  if (out[i]) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function, sig.names[i]);
    return false;
  }
  out[i] = value;
  return true;
}

bool check_required(const Signature& sig, PyObject** out) {
  int missing = 0;
  // Missing ones are counted first, because both the plural and the joining words depend on the
  // total.
  for (int i = 0; i < sig.required; ++i) missing += out[i] == nullptr;
  if (missing == 0) return true;
  std::string names;
  int listed = 0;
  for (int i = 0; i < sig.required; ++i) {
    if (out[i]) continue;
    // With 'a' and 'b' both missing, this gives "'a' and 'b'"; a third missing name would give
    // "'a', 'b', and 'c'".
    if (listed > 0) names += listed + 1 == missing ? (missing > 2 ? ", and " : " and ") : ", ";
    names += '\'';
    names += sig.names[i];
    names += '\'';
    ++listed;
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", sig.function, missing,
               missing == 1 ? "" : "s", names.c_str());
  return false;
}

bool type_error(PyObject* obj, const char* target) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(obj)->tp_name, target);
  return false;
}

bool is_numpy_bool(PyObject* obj) {
  // Compared by name so that numpy is never imported by this module (numpy 1 and 2 names).
  const char* name = Py_TYPE(obj)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

bool append_text(PyObject* item, std::vector<std::string>& out) {
  if (!PyUnicode_Check(item)) return type_error(item, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(item, &size);
  if (!data) return false;
  out.emplace_back(data, static_cast<std::size_t>(size));
  return true;
}

bool collect_texts(PyObject* obj, std::vector<std::string>& out) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a str is not accepted as a sequence of str");
    return false;
  }
  // Exact lists and tuples are read through their borrowed item array, with room reserved for
  // every item.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    // No Python code runs below, so the items cannot change under the loop.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
    PyObject** items = PySequence_Fast_ITEMS(obj);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!append_text(items[i], out)) return false;
    }
    return true;
  }
  // Any other sequence is iterated; PyIter_Next returns NULL both at the end and on error, and the
  // PyErr_Occurred check tells them apart.
  if (!PySequence_Check(obj)) return type_error(obj, "Sequence");
  Ref iterator(PyObject_GetIter(obj));
  if (!iterator) return false;
  while (Ref item{PyIter_Next(iterator.get())}) {
    if (!append_text(item.get(), out)) return false;
  }
  return !PyErr_Occurred();
}

}  // namespace

bool match_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // Clearing every slot first is what lets NULL mean "not given"; out must have room for sig.count
  // pointers.
  for (int i = 0; i < sig.count; ++i) out[i] = nullptr;
  // Checked before copying, so positional copying never writes past slot count - 1.
  if (nargs > sig.count) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames) {
    if (!intern_names(sig)) return false;
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In a vectorcall the keyword values follow the positional ones, so args[nargs + k] is the
      // value named by kwnames[k].
      if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    }
  }
  return check_required(sig, out);
}

bool match_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  for (int i = 0; i < sig.count; ++i) out[i] = nullptr;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs > sig.count) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  // An empty dict takes the positional-only path and never interns the names.
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    if (!intern_names(sig)) return false;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, out)) return false;
    }
  }
  return check_required(sig, out);
}

void reword_type_error(const char* name) {
  // Only a TypeError is reworded; any other pending exception is left as it is.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  Ref original = take_exception();
  Ref message(PyObject_Str(original.get()));
  // take_exception has already cleared the original, so if str() fails here its own exception is
  // what stays pending.
  if (!message) return;
  Ref text(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
  if (text) raise_from(PyExc_TypeError, text.get(), std::move(original));
}

Ref take_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns a lazily set type and value into an exception instance; the traceback is
  // stored on it, so dropping the separate reference loses nothing.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref(value);
}

bool raise_from(PyObject* type, PyObject* text, Ref cause) {
  // Builds the replacement by calling the class with the message, as type(text) would.
  Ref replacement(PyObject_CallFunctionObjArgs(type, text, nullptr));
  if (!replacement) return false;
  if (cause) {
    // Both setters steal a reference.
    Py_INCREF(cause.get());
    PyException_SetCause(replacement.get(), cause.get());
    PyException_SetContext(replacement.get(), cause.release());
  }
  // PyErr_SetObject takes its own reference; the local one is released when replacement goes out
  // of scope.
  PyErr_SetObject(type, replacement.get());
  return false;
}

bool to_text(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    type_error(obj, "str");
    reword_type_error(name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool to_size(PyObject* obj, const char* name, std::size_t& out) {
  Ref index;
  if (!PyLong_Check(obj)) {
    // Non-int objects are converted through __index__; index holds the new int so obj stays valid
    // below.
    index = Ref(PyNumber_Index(obj));
    if (!index) {
      reword_type_error(name);
      return false;
    }
    obj = index.get();
  }
  // Checked here because PyPy reports a negative value as ValueError, CPython as OverflowError.
  int overflow = 0;
  // On out-of-range values, overflow gives the sign (-1 below, 1 above the long long range)
  // instead of raising.
  const long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (small == -1 && PyErr_Occurred()) return false;
  // For -1, small is -1 with overflow 0, and for -2**70 overflow is -1; both raise the same
  // OverflowError on every interpreter.
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
    return false;
  }
  // Only values above the long long range reach PyLong_AsSize_t; 2**64 makes it raise
  // OverflowError, which reword_type_error leaves unchanged.
  const std::size_t value = overflow == 0 ? static_cast<std::size_t>(small) : PyLong_AsSize_t(obj);
  if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
    reword_type_error(name);
    return false;
  }
  out = value;
  return true;
}

bool to_flag(PyObject* obj, const char* name, bool& out) {
  // Compared by identity with the two singletons, so an int such as 1 falls through to the error.
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    // PyObject_IsTrue returns -1 with an exception set when the truth test itself fails.
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
  }
  type_error(obj, "bool");
  reword_type_error(name);
  return false;
}

bool to_text_list(PyObject* obj, const char* name, std::vector<std::string>& out) {
  // Cleared first so the result holds only this argument's items; after a failure out may keep the
  // items read before the bad one.
  out.clear();
  if (collect_texts(obj, out)) return true;
  reword_type_error(name);
  return false;
}

bool check_dict(PyObject* obj, const char* name) {
  if (PyDict_Check(obj)) return true;
  type_error(obj, "PyDict");
  reword_type_error(name);
  return false;
}

bool set_value_error(const std::string& text) {
  // The "replace" handler puts U+FFFD in place of invalid UTF-8 bytes instead of failing the
  // decode.
  Ref message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (message) PyErr_SetObject(PyExc_ValueError, message.get());
  return false;
}

}  // namespace lumira::python
