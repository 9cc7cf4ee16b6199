// The calling conventions of the module's methods and functions: matching a call's arguments to
// the parameters of a signature (by position or keyword), and converting each argument by its kind.
//
// Matching fails with the interpreter's usual TypeErrors, naming the function as
// "PyFilterOptions.remove_token()". A conversion that fails with a TypeError re-raises it as
// TypeError "argument '<name>': <message>" with the original as its __cause__; any other
// exception (OverflowError, the encoding error of a lone surrogate) passes unchanged. Every
// function returns false (or NULL) with an exception set on failure.
#pragma once

#include "python_ffi/python.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumira::python {

// At most two parameters, all positional-or-keyword; the first `required` have no default.
struct Signature {
  const char* function;  // as messages name it: "PyFilterOptions.remove_token"
  std::array<const char*, 2> names;
  int count;
  int required;
  // The names as interned str, made on the first call that passes keywords.
  mutable std::array<PyObject*, 2> interned{};
};

// Matches a vectorcall argument list. out[i] receives a borrowed reference to the argument of
// parameter i, or NULL when it was not given.
bool match_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// Matches a tuple-and-dict call (constructors); kwargs may be NULL.
bool match_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Replaces a pending TypeError by "argument '<name>': <message>" chained to it.
void reword_type_error(const char* name);

// str -> its UTF-8 form, without a copy (valid while `obj` lives).
bool to_text(PyObject* obj, const char* name, std::string_view& out);
// int or an object with __index__, within size_t.
bool to_size(PyObject* obj, const char* name, std::size_t& out);
// bool, or a numpy boolean scalar; an int is refused.
bool to_flag(PyObject* obj, const char* name, bool& out);
// A sequence (not a str) of str.
bool to_text_list(PyObject* obj, const char* name, std::vector<std::string>& out);
// A dict or a subclass of dict.
bool check_dict(PyObject* obj, const char* name);

// Sets ValueError with the UTF-8 `text` as its message (a NUL inside it is kept). Returns false.
bool set_value_error(const std::string& text);

// Takes the pending exception, normalized, with its traceback set on it. REQUIRES: one is pending.
Ref take_exception();

// Sets an exception of class `type` made from the message `text`, raised from `cause` (NULL
// allowed): its __cause__ and __context__, as `raise type(text) from cause` sets them. Returns false.
bool raise_from(PyObject* type, PyObject* text, Ref cause);

}  // namespace lumira::python
