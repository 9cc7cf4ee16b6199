// PyFilterOptions. The receiver is never changed, so a shared borrow is all a method needs and it
// never conflicts; arguments are converted before anything is copied, so a failed call leaves no
// trace. The Python method names are the plain step names; the C++ steps whose name is also a
// field's name carry a with_ prefix.
#include "python_ffi/python.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_ffi/args.h"
#include "python_ffi/fault.h"
#include "python_ffi/filter_options.h"
#include "python_ffi/message_history.h"
#include "python_ffi/state.h"

namespace lumira::python {
namespace {

using parsing::FilterOptions;

// Returns only a const reference, because no method changes the receiver and every step works on a
// copy.
const FilterOptions& options_of(PyObject* self) { return reinterpret_cast<FilterOptionsObject*>(self)->value; }

// A new PyFilterOptions of the receiver's class holding `value`.
PyObject* wrap(PyTypeObject* type, FilterOptions&& value) {
  // Allocates first and moves the options in only on success; on NULL, `value` is left to its
  // owner to destroy.
  PyObject* self = alloc_object(type);
  if (!self) return nullptr;
  // Placement new, because the raw storage holds no FilterOptions yet.
  new (&reinterpret_cast<FilterOptionsObject*>(self)->value) FilterOptions(std::move(value));
  return self;
}

// Copies the receiver's options, applies `step` to the copy and wraps the result.
template <class Step>
PyObject* derive(PyObject* self, Step&& step) {
  // The copy, the step and the allocation all run under guarded, so std::bad_alloc anywhere
  // becomes MemoryError and any other throw from the step raises the internal fault, with no new
  // object made and the receiver untouched.
  return guarded([&] {
    FilterOptions copy = options_of(self);
    step(copy);
    // The new object has the receiver's class.
    return wrap(Py_TYPE(self), std::move(copy));
  });
}

// PyFilterOptions() accepts no arguments; argv is null because the signature names none. It starts
// from default-constructed options.
PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature sig{"PyFilterOptions", {}, 0, 0};
  if (!match_args(sig, args, kwargs, nullptr)) return nullptr;
  return guarded([&] { return wrap(type, FilterOptions{}); });
}

// A fixed text that shows none of the settings.
PyObject* options_repr(PyObject*) { return PyUnicode_FromString("PyFilterOptions(...)"); }

// Steps without an argument.
#define LUMIRA_PLAIN_STEP(py_name, call) \
  PyObject* py_name(PyObject* self, PyObject*) { return derive(self, [](FilterOptions& o) { o.call(); }); }
// Each line defines a METH_NOARGS method: the Python name first, then the FilterOptions member it
// calls. For example, rag() copies the options and runs handle_rag() on the copy.
LUMIRA_PLAIN_STEP(vsp3, vsp3)
LUMIRA_PLAIN_STEP(vsp4, vsp4)
LUMIRA_PLAIN_STEP(vsp5, vsp5)
LUMIRA_PLAIN_STEP(rag, handle_rag)
LUMIRA_PLAIN_STEP(multi_hop, handle_multi_hop)
LUMIRA_PLAIN_STEP(search_query, handle_search_query)
LUMIRA_PLAIN_STEP(with_left_trimmed, with_left_trimmed)
LUMIRA_PLAIN_STEP(with_right_trimmed, with_right_trimmed)
LUMIRA_PLAIN_STEP(stream_tool_actions, with_stream_tool_actions)
LUMIRA_PLAIN_STEP(stream_processed_params, with_stream_processed_params)
LUMIRA_PLAIN_STEP(stream_non_grounded_answer, with_stream_non_grounded_answer)
LUMIRA_PLAIN_STEP(no_tools, no_tools)
LUMIRA_PLAIN_STEP(start_in_answer, start_in_answer)
#undef LUMIRA_PLAIN_STEP

PyObject* with_chunk_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // size is required and may be given positionally or by keyword.
  static const Signature sig{"PyFilterOptions.with_chunk_size", {"size"}, 1, 1};
  PyObject* argv[1];
  std::size_t size = 0;
  // The || short-circuits, so to_size runs only after match_args has filled argv. Either failure
  // returns before the receiver's options are even read.
  if (!match_args(sig, args, nargs, kwnames, argv) || !to_size(argv[0], "size", size)) return nullptr;
  // The lambda captures size by reference, which is safe because derive runs it before this
  // function returns.
  return derive(self, [&](FilterOptions& o) { o.with_chunk_size(size); });
}

// One template serves two methods: Inclusive picks the name used in error messages and the builder
// step, both at compile time, and each instantiation has its own static signature.
template <bool Inclusive>
PyObject* with_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{Inclusive ? "PyFilterOptions.with_inclusive_stops" : "PyFilterOptions.with_exclusive_stops",
                             {"stops"},
                             1,
                             1};
  PyObject* argv[1];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  // The list is converted inside guarded, since a long list may allocate a lot; a failed
  // conversion returns NULL before the copy is made.
  return guarded([&]() -> PyObject* {
    std::vector<std::string> stops;
    if (!to_text_list(argv[0], "stops", stops)) return nullptr;
    FilterOptions copy = options_of(self);
    if (Inclusive) {
      // The converted strings are moved into the copy instead of being copied again.
      copy.with_inclusive_stops(std::move(stops));
    } else {
      copy.with_exclusive_stops(std::move(stops));
    }
    return wrap(Py_TYPE(self), std::move(copy));
  });
}

// Decode=true serves ruvo_decode_xml_text and false serves ruvo_nested_xml. Each call sets one
// flag on a copy, so opts.ruvo_nested_xml(False).ruvo_decode_xml_text(True) makes two new objects,
// and the second holds both settings.
template <bool Decode>
PyObject* ruvo_flag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{Decode ? "PyFilterOptions.ruvo_decode_xml_text" : "PyFilterOptions.ruvo_nested_xml",
                             {"enabled"},
                             1,
                             1};
  PyObject* argv[1];
  bool enabled = false;
  // to_flag reads enabled before derive, so a rejected value leaves nothing made.
  if (!match_args(sig, args, nargs, kwnames, argv) || !to_flag(argv[0], "enabled", enabled)) return nullptr;
  return derive(self, [&](FilterOptions& o) {
    if (Decode) {
      o.with_ruvo_decode_xml_text(enabled);
    } else {
      o.with_ruvo_nested_xml(enabled);
    }
  });
}

PyObject* remove_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilterOptions.remove_token", {"token"}, 1, 1};
  PyObject* argv[1];
  std::string_view token;
  if (!match_args(sig, args, nargs, kwnames, argv) || !to_text(argv[0], "token", token)) return nullptr;
  // Removes one special token from the copy's token map; the text was read before derive, so a bad
  // argument copies nothing.
  return derive(self, [&](FilterOptions& o) { o.remove_token(token); });
}

// Both arguments are optional. An unfilled slot stays NULL, and apply_message_history reads NULL
// or None as an empty list.
PyObject* with_message_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"PyFilterOptions.with_message_history", {"messages", "documents"}, 2, 0};
  PyObject* argv[2];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  // The copy is wrapped only if reading the history succeeded. Otherwise it is discarded, and the
  // ValueError set by apply_message_history goes out as NULL.
  return guarded([&]() -> PyObject* {
    FilterOptions copy = options_of(self);
    if (!apply_message_history(copy, argv[0], argv[1])) return nullptr;
    return wrap(Py_TYPE(self), std::move(copy));
  });
}

// As in PyFilter's table, the cast through void(*)() stores a fastcall function in a PyCFunction
// slot, and the flags give its real signature.
#define LUMIRA_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
constexpr int kKeywords = METH_FASTCALL | METH_KEYWORDS;

// Every method returns a new PyFilterOptions, so calls chain:
// PyFilterOptions().vsp3().with_chunk_size(10) makes three objects and leaves the first two as
// they were.
PyMethodDef methods[] = {
    {"vsp3", vsp3, METH_NOARGS, "vsp3($self)\n--\n\nConfigure for Vesper 3 format."},
    {"vsp4", vsp4, METH_NOARGS, "vsp4($self)\n--\n\nConfigure for Vesper 4 format."},
    {"vsp5", vsp5, METH_NOARGS, "vsp5($self)\n--\n\nConfigure for Vesper 5 format (ruvo-tagged tool calls)."},
    {"rag", rag, METH_NOARGS, "rag($self)\n--\n\nConfigure for RAG format."},
    {"multi_hop", multi_hop, METH_NOARGS, "multi_hop($self)\n--\n\nConfigure for multi-hop reasoning format."},
    {"search_query", search_query, METH_NOARGS, "search_query($self)\n--\n\nConfigure for search query extraction."},
    {"with_chunk_size", LUMIRA_FASTCALL(with_chunk_size), kKeywords,
     "with_chunk_size($self, size)\n--\n\nSet the chunk size for output batching."},
    {"with_left_trimmed", with_left_trimmed, METH_NOARGS,
     "with_left_trimmed($self)\n--\n\nEnable left trimming of whitespace."},
    {"with_right_trimmed", with_right_trimmed, METH_NOARGS,
     "with_right_trimmed($self)\n--\n\nEnable right trimming of whitespace."},
    {"with_inclusive_stops", LUMIRA_FASTCALL(with_stops<true>), kKeywords,
     "with_inclusive_stops($self, stops)\n--\n\nAdd inclusive stop sequences."},
    {"with_exclusive_stops", LUMIRA_FASTCALL(with_stops<false>), kKeywords,
     "with_exclusive_stops($self, stops)\n--\n\nAdd exclusive stop sequences."},
    {"stream_tool_actions", stream_tool_actions, METH_NOARGS,
     "stream_tool_actions($self)\n--\n\nEnable streaming of tool actions."},
    {"stream_processed_params", stream_processed_params, METH_NOARGS,
     "stream_processed_params($self)\n--\n\nEnable streaming of processed tool parameters."},
    {"stream_non_grounded_answer", stream_non_grounded_answer, METH_NOARGS,
     "stream_non_grounded_answer($self)\n--\n\nEnable streaming of non-grounded answers."},
    {"no_tools", no_tools, METH_NOARGS,
     "no_tools($self)\n--\n\nDisable tool call parsing by removing the action tokens."},
    {"ruvo_decode_xml_text", LUMIRA_FASTCALL(ruvo_flag<true>), kKeywords,
     "ruvo_decode_xml_text($self, enabled)\n--\n\n"
     "Enable or disable XML entity decoding for ruvo parameter bodies.\n"
     "\n"
     "Does not change nested vs flat parsing. vsp5 defaults to false; pass\n"
     "`True` with `ruvo_nested_xml(False)` for vsp5-strict."},
    {"ruvo_nested_xml", LUMIRA_FASTCALL(ruvo_flag<false>), kKeywords,
     "ruvo_nested_xml($self, enabled)\n--\n\n"
     "Enable or disable nested `<ruvo:value>` ruvo parameter parsing.\n"
     "\n"
     "Nested is the vsp5 default. Pass `False` for vsp5-no-escape; chain\n"
     "`ruvo_decode_xml_text(True)` for vsp5-strict."},
    {"start_in_answer", start_in_answer, METH_NOARGS,
     "start_in_answer($self)\n--\n\n"
     "Start parsing in grounded-answer (content) mode instead of the preset default."},
    {"remove_token", LUMIRA_FASTCALL(remove_token), kKeywords,
     "remove_token($self, token)\n--\n\nRemove a special token from the token map."},
    {"with_message_history", LUMIRA_FASTCALL(with_message_history), kKeywords,
     "with_message_history($self, messages=None, documents=None)\n--\n\n"
     "Configure the parser with the `messages` and `documents` that will be rendered\n"
     "into the prompt, so that it can resolve citation indices back to the\n"
     "documents' identifiers.\n"
     "\n"
     "The parser walks the message history the same way the renderer does, builds a\n"
     "lookup table indexed by `[tool_call_index][tool_result_index]`, and uses it to\n"
     "fill `Source.document_ids` on every citation it emits.\n"
     "\n"
     "# Arguments\n"
     "\n"
     "* `messages` - Optional, defaults to `[]`. The same message shape as for\n"
     "  `render_vsp3` / `render_vsp4`.\n"
     "* `documents` - Optional, defaults to `[]`. The top-level documents, in the same\n"
     "  shape as for rendering.\n"
     "\n"
     "Best-effort: template-shape mistakes in `messages` (a missing `tool_call_id`,\n"
     "an empty or repeated `id`, `tool_calls` on a role other than `chatbot`) are the\n"
     "renderer's concern and do not raise here. Only failures to read the arguments\n"
     "(for example `messages` is not a list, or an item lacks a required field)\n"
     "raise `ValueError`.\n"
     "\n"
     "# Example\n"
     "\n"
     "```python\n"
     "opts = PyFilterOptions().vsp3().with_message_history(\n"
     "    messages=[...],\n"
     "    documents=[{\"id\": \"doc-a\"}, {\"id\": \"doc-b\"}],\n"
     ")\n"
     "filter = PyFilter(opts)\n"
     "# Citations from this filter have source.document_ids filled in with the\n"
     "# callers' id strings.\n"
     "```"},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};
#undef LUMIRA_FASTCALL

// There is no Py_tp_init, because options_new builds the whole object; the dealloc template is
// given FilterOptionsObject so that it handles the wrapped value.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("PyFilterOptions()\n--\n\n"
                                  "Configuration builder for creating filters.\n"
                                  "\n"
                                  "Use the builder pattern to configure filter behavior.\n"
                                  "\n"
                                  "# Example\n"
                                  "\n"
                                  "```python\n"
                                  "opts = PyFilterOptions().vsp3().with_chunk_size(10)\n"
                                  "filter = PyFilter(opts)\n"
                                  "```")},
    {Py_tp_new, reinterpret_cast<void*>(options_new)},
    {Py_tp_repr, reinterpret_cast<void*>(options_repr)},
    {Py_tp_methods, methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<FilterOptionsObject>)},
    {0, nullptr},  // sentinel
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, so Py_TYPE(self) in derive is always
// this class.
PyType_Spec spec = {"builtins.PyFilterOptions", sizeof(FilterOptionsObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The spec is static because the class made from it at import uses it for the rest of the process.
PyType_Spec* filter_options_spec() { return &spec; }

}  // namespace lumira::python
