// The result classes: one record value per object, getters that convert on every read.
//
// RecordObject<R> is the object header followed by the record. Getters run under the fault net
// because copying a record list may throw std::bad_alloc. Texts are decoded with "replace" so that
// a read never fails on a record value (the filter only releases valid UTF-8 anyway).
#include "python_ffi/python.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "python_ffi/fault.h"
#include "python_ffi/prompt_str.h"
#include "python_ffi/results.h"
#include "python_ffi/state.h"

namespace lumira::python {
namespace {

using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterToolParameter;
using parsing::SearchQueryDelta;

// Each result object is this struct: the CPython header first, so a PyObject* to an instance is
// also a pointer to the struct, followed by the record. Each spec uses sizeof(RecordObject<R>) as
// its basic size, so alloc_object reserves exactly this much. The record is built by make_record
// and destroyed by dealloc_object, which runs ~RecordObject.
template <class R>
struct RecordObject {
  // Must stay the first member: alloc_object initialises only this header, and the reinterpret
  // casts in record and make_record rely on the record sitting directly after it.
  PyObject_HEAD
  R value;
};

// Reads the record of `self` in place, with no copy. This holds only when `self` is an instance of
// the class whose spec names RecordObject<R>. Each getter is installed only on that class, so the
// cast always matches the layout.
template <class R>
const R& record(PyObject* self) {
  return reinterpret_cast<RecordObject<R>*>(self)->value;
}

// Moves `value` into a new instance of `type`. Returns a new reference, or NULL.
template <class R>
PyObject* make_record(PyTypeObject* type, R&& value) {
  // A class that could not be made (lazy_type gives NULL with an exception set) yields NULL here,
  // before any allocation.
  if (!type) return nullptr;
  // The memory after the header is raw at this point. The record must be constructed before the
  // object can ever reach its deallocator, which destroys it.
  PyObject* self = alloc_object(type);
  if (!self) return nullptr;
  // Placement new builds the record inside the object's own storage. The moved-from argument is
  // left to the caller.
  new (&reinterpret_cast<RecordObject<R>*>(self)->value) R(std::move(value));
  return self;
}

PyObject* text(const std::string& value) { return str_of(value); }

// An absent text becomes None, while a present but empty text becomes "", so Python callers can
// tell the two apart.
PyObject* optional_text(const std::optional<std::string>& value) {
  if (!value) Py_RETURN_NONE;
  return text(*value);
}

// A new list of new objects, one per element of `items` (each element copied into its object).
template <class R, class Make>
PyObject* list_of(const std::vector<R>& items, Make make) {
  // The list is created at its final length and filled slot by slot. If a later element fails, the
  // Ref drops the partly filled list; CPython's list deallocation skips the slots still NULL.
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each call builds a new object. For the record makers below, this copies the element, so the
    // parent record is never changed by a read.
    PyObject* item = make(items[i]);
    if (!item) return nullptr;
    // PyList_SET_ITEM steals the reference to `item`, so no decref follows, and the slot is
    // written only once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // Hands the list's only reference to the caller.
  return list.release();
}

// --- Lazily made classes -------------------------------------------------------------------------

PyTypeObject* tool_parameter_type();
// Declared ahead because the make_* functions below need the types, while the definitions come
// after the class namespaces they read specs from.
PyTypeObject* source_type();
PyTypeObject* citation_type();

// The record is copied because make_record takes an rvalue, and the parent record must stay whole
// for later reads.
PyObject* make_tool_parameter(const FilterToolParameter& value) {
  return make_record(tool_parameter_type(), FilterToolParameter(value));
}
PyObject* make_source(const Source& value) { return make_record(source_type(), Source(value)); }
PyObject* make_citation(const FilterCitation& value) { return make_record(citation_type(), FilterCitation(value)); }
// Module-attribute classes are read straight from state, not made lazily. Module initialisation
// sets these entries; while one is still null, make_record returns NULL.
PyObject* make_tool_call(const AccumulatedToolCall& value) {
  return make_record(state.tool_call, AccumulatedToolCall(value));
}
PyObject* make_search_query(const SearchQueryDelta& value) {
  return make_record(state.search_query, SearchQueryDelta(value));
}

// Getter of a field, run under the fault net.
#define LUMIRA_GETTER(Record, name, expr)                                       \
  PyObject* get_##name(PyObject* self, void*) {                                 \
    return guarded([&]() -> PyObject* { const Record& r = record<Record>(self); \
                                        return expr; });                       \
  }

// FilterToolParameter
namespace tool_parameter {
// The macro defines get_name inside this namespace. Every class namespace can therefore reuse the
// names get_*, getset, slots and spec without clashing.
LUMIRA_GETTER(FilterToolParameter, name, text(r.name))
LUMIRA_GETTER(FilterToolParameter, value_delta, text(r.value_delta))

PyGetSetDef getset[] = {
    {"name", get_name, nullptr, "Parameter name", nullptr},
    {"value_delta", get_value_delta, nullptr, "Incremental parameter value (may be partial JSON)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// No tp_new slot is given here. Instances come only from make_record, and make_type makes the
// class non-instantiable from Python.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "A parsed tool parameter update.\n"
                    "\n"
                    "When `stream_processed_params` is enabled, tool parameters are parsed into\n"
                    "name-value pairs, and the value is streamed incrementally as `value_delta`.\n"
                    "\n"
                    "# Examples\n"
                    "\n"
                    "```cpp\n"
                    "FilterToolParameter param{.name = \"query\", .value_delta = \"\\\"hello\"};\n"
                    "assert(param.name == \"query\");\n"
                    "```")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<FilterToolParameter>>)},
    {0, nullptr},  // sentinel
};

// The "builtins." prefix is the form make_type expects. The basic size must match RecordObject of
// the same record type, since alloc_object allocates tp_basicsize bytes and the getters cast to
// that layout. The item size is 0: instances are fixed-size.
PyType_Spec spec = {"builtins.FilterToolParameter", sizeof(RecordObject<FilterToolParameter>), 0,
                    Py_TPFLAGS_DEFAULT, slots};
}  // namespace tool_parameter

// Source
namespace source {
// The size_t index becomes a Python int through PyLong_FromSize_t, so the full unsigned range
// converts.
LUMIRA_GETTER(Source, tool_call_index, PyLong_FromSize_t(r.tool_call_index))
LUMIRA_GETTER(Source, tool_result_indices,
              list_of(r.tool_result_indices, [](std::size_t i) { return PyLong_FromSize_t(i); }))
LUMIRA_GETTER(Source, document_ids, list_of(r.document_ids, [](const std::string& s) { return text(s); }))

PyGetSetDef getset[] = {
    {"tool_call_index", get_tool_call_index, nullptr, "Index of the tool call that produced these results",
     nullptr},
    {"tool_result_indices", get_tool_result_indices, nullptr, "Indices of specific results from this tool call",
     nullptr},
    {"document_ids", get_document_ids, nullptr,
     "Identifiers of the cited documents, as they were when the documents were\n"
     "rendered, aligned one-to-one with `tool_result_indices`. Resolved through the\n"
     "lookup table the parser was configured with (see\n"
     "`FilterOptions::with_message_history`). Empty when no lookup was configured;\n"
     "an index outside the table gives an empty string in its place.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// Source is reached only through FilterCitation.sources, whose getter builds these objects. Its
// class is made on the first such read.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Source attribution for a citation.\n"
                    "\n"
                    "Identifies which tool call and which specific results of that tool call\n"
                    "are cited. One citation may reference several sources.\n"
                    "\n"
                    "# Examples\n"
                    "\n"
                    "```cpp\n"
                    "// The citation references results 0, 1 and 2 of tool call 0.\n"
                    "Source source{.tool_call_index = 0, .tool_result_indices = {0, 1, 2}, .document_ids = {}};\n"
                    "```")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<Source>>)},
    {0, nullptr},  // sentinel
};

// Same pattern as the other specs: a fixed size taken from RecordObject<Source>, and no flags
// beyond the default, since make_type adds the rest.
PyType_Spec spec = {"builtins.Source", sizeof(RecordObject<Source>), 0, Py_TPFLAGS_DEFAULT, slots};
}  // namespace source

// FilterCitation
namespace citation {
// Each getter converts afresh on every read. Reading `sources` below builds new Source objects
// and, on the first read, makes the Source class. A nonzero is_thinking becomes True through
// PyBool_FromLong.
LUMIRA_GETTER(FilterCitation, start_index, PyLong_FromSize_t(r.start_index))
LUMIRA_GETTER(FilterCitation, end_index, PyLong_FromSize_t(r.end_index))
LUMIRA_GETTER(FilterCitation, text, text(r.text))
LUMIRA_GETTER(FilterCitation, sources, list_of(r.sources, make_source))
LUMIRA_GETTER(FilterCitation, is_thinking, PyBool_FromLong(r.is_thinking))

PyGetSetDef getset[] = {
    {"start_index", get_start_index, nullptr,
     "Character index where the citation starts in the overall text output.\n"
     "Example: In \"Hello world\", if \"world\" is cited, start_index would be 6.",
     nullptr},
    {"end_index", get_end_index, nullptr,
     "Character index where the citation ends (exclusive) in the overall text output.\n"
     "Example: In \"Hello world\", if \"world\" is cited, end_index would be 11.",
     nullptr},
    {"text", get_text, nullptr, "The actual cited text content", nullptr},
    {"sources", get_sources, nullptr, "Source documents/results that ground this citation", nullptr},
    {"is_thinking", get_is_thinking, nullptr, "True if this citation appears in a thinking/reasoning block",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// The doc examples show the C++ record, not Python usage.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "A citation parsed from the model output with source attribution.\n"
                    "\n"
                    "Citations indicate which parts of the generated text are grounded in\n"
                    "specific source documents or tool results. A citation holds character\n"
                    "indices into the overall text output.\n"
                    "\n"
                    "# Format Support\n"
                    "\n"
                    "- **Legacy format**: `<qv: 1,2>text</qv: 1,2>` (single tool call, multiple results)\n"
                    "- **VSP3+ format**: `<qv>text</qv: 0:[1,2],1:[0]>` (multiple tool calls with result indices)\n"
                    "\n"
                    "# Examples\n"
                    "\n"
                    "```cpp\n"
                    "FilterCitation citation{\n"
                    "    .start_index = 6,\n"
                    "    .end_index = 11,\n"
                    "    .text = \"world\",\n"
                    "    .sources = {Source{.tool_call_index = 0, .tool_result_indices = {0, 1}, .document_ids = {}}},\n"
                    "    .is_thinking = false,\n"
                    "};\n"
                    "assert(citation.text == \"world\");\n"
                    "```")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<FilterCitation>>)},
    {0, nullptr},  // sentinel
};

// FilterCitation is made lazily through citation_type on the first `citations` read.
PyType_Spec spec = {"builtins.FilterCitation", sizeof(RecordObject<FilterCitation>), 0, Py_TPFLAGS_DEFAULT,
                    slots};
}  // namespace citation

// lazy_type caches the class in its state entry. The first call makes it and later calls return
// the same borrowed pointer. A failed make leaves the entry null, so the next read tries again.
PyTypeObject* tool_parameter_type() { return lazy_type(state.tool_parameter, &tool_parameter::spec); }
PyTypeObject* source_type() { return lazy_type(state.source, &source::spec); }
PyTypeObject* citation_type() { return lazy_type(state.citation, &citation::spec); }

// --- Module classes ------------------------------------------------------------------------------

// AccumulatedToolCall
namespace tool_call {
// `processed_params` builds one FilterToolParameter object per parameter, making that class on
// first use.
LUMIRA_GETTER(AccumulatedToolCall, index, PyLong_FromSize_t(r.index))
LUMIRA_GETTER(AccumulatedToolCall, id, text(r.id))
LUMIRA_GETTER(AccumulatedToolCall, name, text(r.name))
LUMIRA_GETTER(AccumulatedToolCall, arguments, text(r.arguments))
LUMIRA_GETTER(AccumulatedToolCall, processed_params, list_of(r.processed_params, make_tool_parameter))

PyGetSetDef getset[] = {
    {"index", get_index, nullptr, "Index of this tool call in the sequence.", nullptr},
    {"id", get_id, nullptr, "Tool call ID.", nullptr},
    {"name", get_name, nullptr, "Tool name.", nullptr},
    {"arguments", get_arguments, nullptr, "JSON-encoded arguments string.", nullptr},
    {"processed_params", get_processed_params, nullptr,
     "Structured parameters (if `stream_processed_params` is enabled).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// Only a docstring, the getters and the deallocator are given. Construction is governed by
// make_type's settings.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("A tool call accumulated from one or more deltas.")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<AccumulatedToolCall>>)},
    {0, nullptr},  // sentinel
};

// Basic size taken from RecordObject<AccumulatedToolCall>, matching what make_tool_call allocates.
PyType_Spec spec = {"builtins.AccumulatedToolCall", sizeof(RecordObject<AccumulatedToolCall>), 0,
                    Py_TPFLAGS_DEFAULT, slots};
}  // namespace tool_call

// SearchQueryDelta
namespace search_query {
// Both fields are converted on every read, so two reads give equal but separate objects.
LUMIRA_GETTER(SearchQueryDelta, index, PyLong_FromSize_t(r.index))
LUMIRA_GETTER(SearchQueryDelta, text, text(r.text))

PyGetSetDef getset[] = {
    {"index", get_index, nullptr, "Index of this search query.", nullptr},
    {"text", get_text, nullptr, "Search query text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// Same slot set as the other record classes, with the deallocator instantiated for
// SearchQueryDelta.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("A search query delta extracted from the stream.")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<SearchQueryDelta>>)},
    {0, nullptr},  // sentinel
};

// Exported through search_query_spec for the module initialisation.
PyType_Spec spec = {"builtins.SearchQueryDelta", sizeof(RecordObject<SearchQueryDelta>), 0, Py_TPFLAGS_DEFAULT,
                    slots};
}  // namespace search_query

// FilterAggregatedResult
namespace aggregated {
// `content` and `reasoning` give None when the record holds no text. The list getters build one
// new object per element, copied from the record.
LUMIRA_GETTER(FilterAggregatedResult, content, optional_text(r.content))
LUMIRA_GETTER(FilterAggregatedResult, reasoning, optional_text(r.reasoning))
LUMIRA_GETTER(FilterAggregatedResult, tool_calls, list_of(r.tool_calls, make_tool_call))
LUMIRA_GETTER(FilterAggregatedResult, citations, list_of(r.citations, make_citation))
LUMIRA_GETTER(FilterAggregatedResult, search_queries, list_of(r.search_queries, make_search_query))

PyGetSetDef getset[] = {
    {"content", get_content, nullptr, "Non-reasoning text content, if any.", nullptr},
    {"reasoning", get_reasoning, nullptr, "Reasoning/thinking text content, if any.", nullptr},
    {"tool_calls", get_tool_calls, nullptr, "Tool call deltas (streaming) or accumulated tool calls (unary).",
     nullptr},
    {"citations", get_citations, nullptr, "Citations extracted from the text.", nullptr},
    {"search_queries", get_search_queries, nullptr, "Search query deltas extracted from the stream.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

// The deallocator destroys the whole FilterAggregatedResult, including its nested vectors of tool
// calls, citations and search queries.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Aggregated result from filter processing, separating content, reasoning,\n"
                                  "tool calls, citations, and search queries.")},
    {Py_tp_getset, getset},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_object<RecordObject<FilterAggregatedResult>>)},
    {0, nullptr},  // sentinel
};

// Exported through aggregated_result_spec. Instances come from make_aggregated_result.
PyType_Spec spec = {"builtins.FilterAggregatedResult", sizeof(RecordObject<FilterAggregatedResult>), 0,
                    Py_TPFLAGS_DEFAULT, slots};
}  // namespace aggregated

#undef LUMIRA_GETTER

}  // namespace

// These accessors expose specs that live in the anonymous namespace. The pointers refer to static
// objects and stay valid for the life of the process.
PyType_Spec* aggregated_result_spec() { return &aggregated::spec; }
PyType_Spec* tool_call_spec() { return &tool_call::spec; }
PyType_Spec* search_query_spec() { return &search_query::spec; }

// The caller's record is moved from, so it should not be read afterwards. Returns a new reference,
// or NULL when the class is not in state or allocation fails.
PyObject* make_aggregated_result(FilterAggregatedResult&& value) {
  return make_record(state.aggregated_result, std::move(value));
}

}  // namespace lumira::python
