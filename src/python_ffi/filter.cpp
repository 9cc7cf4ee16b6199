// PyFilter: one streaming filter per object, with an exclusive borrow around every state-changing
// call.
//
// The borrow is a counter in the object: -1 while a state-changing method runs, the number of
// readers while __repr__ runs, 0 when free. It is taken before the arguments are converted, so
// Python code that runs during a conversion (a custom sequence) and calls back into the same filter
// meets it and fails at once with RuntimeError instead of changing the filter under the call.
#include "python_ffi/python.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/filter.h"
#include "python_ffi/args.h"
#include "python_ffi/fault.h"
#include "python_ffi/filter.h"
#include "python_ffi/filter_options.h"
#include "python_ffi/results.h"
#include "python_ffi/state.h"

namespace lumira::python {
namespace {

using parsing::FilterImpl;
using parsing::FilterOptions;

// The Python object of one filter: the header, the borrow counter that ExclusiveBorrow and
// filter_repr check, the preset label, and the FilterImpl that wrap constructs in place after
// allocation.
struct FilterObject {
  PyObject_HEAD
  int borrow;
  const char* preset;  // "custom", "vsp3", "vsp4" or "vsp5": shown by __repr__ only
  FilterImpl filter;
};

// Valid only for PyFilter objects, whose storage starts with the header that PyObject_HEAD puts
// first.
FilterObject* as_filter(PyObject* self) { return reinterpret_cast<FilterObject*>(self); }

// Holds the exclusive borrow of a filter for one call.
class ExclusiveBorrow {
 public:
  // Takes the borrow only when the counter is 0. Otherwise it sets RuntimeError and leaves object_
  // null, so the caller sees false and returns NULL, and the destructor does not release a borrow
  // that another call holds. For example, a custom sequence passed to process_full whose iteration
  // calls write_decoded on the same filter meets -1 and fails.
  explicit ExclusiveBorrow(PyObject* self) : object_(as_filter(self)) {
    if (object_->borrow != 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      object_ = nullptr;
      return;
    }
    object_->borrow = -1;
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;  // exactly one release per borrow
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  // Resets the counter to 0 on every exit from the call, including a NULL return from a failed
  // conversion and an exception passing through guarded.
  ~ExclusiveBorrow() {
    if (object_) object_->borrow = 0;
  }
  explicit operator bool() const { return object_ != nullptr; }
  // Call only after operator bool returned true, because a failed borrow holds no object.
  FilterImpl& filter() { return object_->filter; }

 private:
  FilterObject* object_;
};

// Allocates an object of `type` and moves a filter built from `options` into it. `preset` must
// live as long as the object, as the string literals passed here do.
PyObject* wrap(PyTypeObject* type, FilterOptions&& options, const char* preset) {
  // Built before the object exists, so that a throw leaves no half-made object behind.
  FilterImpl filter = parsing::new_filter(std::move(options));
  // When this returns NULL, the local filter is destroyed as the function returns and nothing else
  // is left.
  PyObject* self = alloc_object(type);
  if (!self) return nullptr;
  FilterObject* object = as_filter(self);
  // Both fields are set before the object is handed out, so no method can read an unset counter.
  object->borrow = 0;
  object->preset = preset;
  // Placement new, because the storage from alloc_object holds no FilterImpl yet, so one is
  // constructed rather than assigned.
  new (&object->filter) FilterImpl(std::move(filter));
  return self;
}

// PyFilter(options) takes exactly one PyFilterOptions, positionally or by keyword, and labels the
// filter "custom" whatever presets the options carry.
PyObject* filter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature sig{"PyFilter", {"options"}, 1, 1};
  PyObject* argv[1];
  if (!match_args(sig, args, kwargs, argv)) return nullptr;
  // state.filter_options is the class that module init made; any other object, including None, is
  // a TypeError.
  if (!PyObject_TypeCheck(argv[0], state.filter_options)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyFilterOptions'", Py_TYPE(argv[0])->tp_name);
    reword_type_error("options");
    return nullptr;
  }
  // The options object is not changed. The filter gets its own copy, made inside guarded so that
  // running out of memory during the copy becomes MemoryError.
  const FilterOptions& options = reinterpret_cast<FilterOptionsObject*>(argv[0])->value;
  return guarded([&] { return wrap(type, FilterOptions(options), "custom"); });
}

// Refuses only while a state-changing method holds the borrow, for example when Python code
// running during that method's argument conversion calls repr on the filter.
PyObject* filter_repr(PyObject* self) {
  if (as_filter(self)->borrow < 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return nullptr;
  }
  // The label is one of the fixed strings given to wrap, so PyFilter.vsp4() shows as
  // PyFilter("vsp4").
  return PyUnicode_FromFormat("PyFilter(\"%s\")", as_filter(self)->preset);
}

// The factories: default options, the preset, then the chunk size when one is given.
template <FilterOptions& (FilterOptions::*Preset)()>
PyObject* factory(const Signature& sig, const char* preset, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  // argv[0] stays NULL when chunk_size is not passed, and the check below relies on that.
  PyObject* argv[1];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  std::size_t chunk_size = 0;
  // An absent argument and None both mean no chunk size, so with_chunk_size is not called and the
  // preset's own setting stays.
  const bool sized = argv[0] != nullptr && argv[0] != Py_None;
  // to_size reports its error under the name chunk_size, and nothing is built when it fails.
  if (sized && !to_size(argv[0], "chunk_size", chunk_size)) return nullptr;
  return guarded([&] {
    FilterOptions options;
    (options.*Preset)();
    // Applied after the preset step: PyFilter.vsp3(chunk_size=10) runs vsp3() and then
    // with_chunk_size(10) on the same default options.
    if (sized) options.with_chunk_size(chunk_size);
    // Always builds the class kept in state, because a METH_STATIC method receives no class.
    return wrap(state.filter, std::move(options), preset);
  });
}

// Being METH_STATIC, the first parameter is always NULL and unused; vsp4 and vsp5 differ only in
// the preset step and label.
PyObject* vsp3(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.vsp3", {"chunk_size"}, 1, 0};
  return factory<&FilterOptions::vsp3>(sig, "vsp3", args, nargs, kwnames);
}
PyObject* vsp4(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.vsp4", {"chunk_size"}, 1, 0};
  return factory<&FilterOptions::vsp4>(sig, "vsp4", args, nargs, kwnames);
}
PyObject* vsp5(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.vsp5", {"chunk_size"}, 1, 0};
  return factory<&FilterOptions::vsp5>(sig, "vsp5", args, nargs, kwnames);
}

// Feeds one decoded piece to the filter and returns everything it releases for that piece, folded
// into one aggregated result.
PyObject* write_decoded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.write_decoded", {"decoded_token"}, 1, 1};
  PyObject* argv[1];
  // The common call: one positional str.
  if (nargs == 1 && kwnames == nullptr) {
    argv[0] = args[0];
  } else if (!match_args(sig, args, nargs, kwnames, argv)) {
    return nullptr;
  }
  // Held until the function returns, across the text conversion and the whole guarded body.
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  std::string_view token;
  if (!to_text(argv[0], "decoded_token", token)) return nullptr;
  return guarded([&] {
    // One token may release several outputs, which aggregate folds into one result.
    std::vector<parsing::FilterOutput> outputs = borrow.filter().write_text(token);
    // Most writes that release nothing skip the fold: its result would be empty anyway.
    if (outputs.empty()) return make_aggregated_result(parsing::FilterAggregatedResult{});
    return make_aggregated_result(parsing::aggregate(std::move(outputs)));
  });
}

// METH_NOARGS, so the second argument is always NULL; returns whatever the filter still buffers as
// one aggregated result.
PyObject* flush_partials(PyObject* self, PyObject*) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return guarded([&] { return make_aggregated_result(borrow.filter().flush_partials()); });
}

// The shared shape of the two methods that take one list of decoded pieces: match the argument,
// borrow the filter, convert the list, then run `body(filter, pieces)` under the fault net.
template <class Body>
PyObject* with_token_strings(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, Body body) {
  PyObject* argv[1];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  // Unlike write_decoded, the list is converted inside guarded while the borrow is held, so a C++
  // exception while the vector grows becomes a Python exception.
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return guarded([&]() -> PyObject* {
    std::vector<std::string> pieces;
    // to_text_list reports its error under token_strings; NULL returned from inside guarded passes
    // through unchanged.
    if (!to_text_list(argv[0], "token_strings", pieces)) return nullptr;
    return body(borrow.filter(), pieces);
  });
}

PyObject* process_full(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.process_full", {"token_strings"}, 1, 1};
  // The whole list goes to the filter in one call, which returns one result with the tool calls
  // accumulated.
  return with_token_strings(sig, self, args, nargs, kwnames, [](auto& filter, const auto& pieces) {
    return make_aggregated_result(filter.process_full(pieces));
  });
}

PyObject* process_full_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.process_full_text", {"text"}, 1, 1};
  PyObject* argv[1];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  std::string_view text;
  if (!to_text(argv[0], "text", text)) return nullptr;
  // Same order as write_decoded (match, borrow, convert), but the filter receives the whole text
  // and splits it itself.
  return guarded([&] { return make_aggregated_result(borrow.filter().process_full_text(text)); });
}

PyObject* classify_content_chunks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilter.classify_content_chunks", {"token_strings"}, 1, 1};
  return with_token_strings(sig, self, args, nargs, kwnames, [](auto& filter, const auto& pieces) -> PyObject* {
    // One flag per piece, in the order of the pieces; an empty list gives an empty Python list.
    const std::vector<bool> flags = filter.classify_content_chunks(pieces);
    Ref list(PyList_New(static_cast<Py_ssize_t>(flags.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      // PyList_SET_ITEM steals the new bool reference and fills a slot of the fresh list, which
      // holds no earlier item to drop.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyBool_FromLong(flags[i]));
    }
    // Ownership of the list passes to the caller; on the early NULL return, Ref holds nothing.
    return list.release();
  });
}

// Fastcall functions do not have the PyCFunction signature; the cast through void(*)() stores them
// in the table, and the METH_FASTCALL flag tells the interpreter their real signature.
#define LUMIRA_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
// With these flags a method receives the positional values as an array with their count, and any
// keyword values follow them in the same array, named by the kwnames tuple.
constexpr int kKeywords = METH_FASTCALL | METH_KEYWORDS;

// Each docstring starts with "name(signature)\n--\n\n", which the interpreter exposes as
// __text_signature__.
PyMethodDef methods[] = {
    {"vsp3", LUMIRA_FASTCALL(vsp3), kKeywords | METH_STATIC,
     "vsp3(chunk_size=None)\n--\n\n"
     "Create a filter for Vesper 3 format.\n\n# Arguments\n\n"
     "* `chunk_size` - Characters to buffer before emitting (default: 1)"},
    {"vsp4", LUMIRA_FASTCALL(vsp4), kKeywords | METH_STATIC,
     "vsp4(chunk_size=None)\n--\n\n"
     "Create a filter for Vesper 4 format.\n\n# Arguments\n\n"
     "* `chunk_size` - Characters to buffer before emitting (default: 1)"},
    {"vsp5", LUMIRA_FASTCALL(vsp5), kKeywords | METH_STATIC,
     "vsp5(chunk_size=None)\n--\n\n"
     "Create a filter for Vesper 5 format (ruvo-tagged tool calls).\n\n# Arguments\n\n"
     "* `chunk_size` - Characters to buffer before emitting (default: 1)"},
    {"write_decoded", LUMIRA_FASTCALL(write_decoded), kKeywords,
     "write_decoded($self, decoded_token)\n--\n\nProcess a decoded token and return an aggregated result."},
    {"flush_partials", flush_partials, METH_NOARGS, "flush_partials($self)\n--\n\nFlush any buffered partial outputs."},
    {"process_full", LUMIRA_FASTCALL(process_full), kKeywords,
     "process_full($self, token_strings)\n--\n\n"
     "Process a complete output token-by-token and return a single result\n"
     "with fully accumulated tool calls."},
    {"process_full_text", LUMIRA_FASTCALL(process_full_text), kKeywords,
     "process_full_text($self, text)\n--\n\n"
     "Process a complete model output string in one call.\n"
     "\n"
     "The text is split at special-token boundaries internally."},
    {"classify_content_chunks", LUMIRA_FASTCALL(classify_content_chunks), kKeywords,
     "classify_content_chunks($self, token_strings)\n--\n\nClassify decoded chunks by whether they emit content."},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};
#undef LUMIRA_FASTCALL

// There is no Py_tp_init, because filter_new does all the setup; the dealloc template is given the
// object layout so that it handles the FilterImpl member.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("PyFilter(options)\n--\n\n"
                                  "Streaming filter for parsing Tavrin model outputs.\n"
                                  "\n"
                                  "Create filters using `PyFilterOptions` or factory methods.\n"
                                  "\n"
                                  "# Example with options\n"
                                  "\n"
                                  "```python\n"
                                  "opts = PyFilterOptions().vsp3().with_chunk_size(10)\n"
                                  "filter = PyFilter(opts)\n"
                                  "```\n"
                                  "\n"
                                  "# Example with factory methods\n"
                                  "\n"
                                  "```python\n"
                                  "filter = PyFilter.vsp3()\n"
                                  "for token in tokens:\n"
                                  "    result = filter.write_decoded(token)\n"
                                  "    if result.content:\n"
                                  "        print(result.content)\n"
                                  "result = filter.flush_partials()\n"
                                  "```")},
    {Py_tp_new, reinterpret_cast<void*>(filter_new)},
    {Py_tp_repr, reinterpret_cast<void*>(filter_repr)},
    {Py_tp_methods, methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<FilterObject>)},
    {0, nullptr},  // sentinel
};

// The "builtins." prefix sets the class's __module__. Without Py_TPFLAGS_BASETYPE the class cannot
// be subclassed, so every PyFilter object has the FilterObject layout.
PyType_Spec spec = {"builtins.PyFilter", sizeof(FilterObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The spec is static because the class made from it at import uses it for the rest of the process.
PyType_Spec* filter_spec() { return &spec; }

}  // namespace lumira::python
