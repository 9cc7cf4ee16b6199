// The six read-only result classes: FilterAggregatedResult, AccumulatedToolCall,
// SearchQueryDelta (module attributes), and FilterCitation, Source, FilterToolParameter (made on
// first use, reached only as attribute values).
//
// An object owns one record, moved in when the object is made; nothing is converted ahead of a
// read. Every getter builds new Python objects from the record, so two reads give equal but
// separate values and changing what a read returned changes nothing in the object.
#pragma once

#include "python_ffi/python.h"

#include "parsing/types.h"

namespace lumira::python {

// Type specs of the three classes that the module initialisation adds.
PyType_Spec* aggregated_result_spec();
PyType_Spec* tool_call_spec();
PyType_Spec* search_query_spec();

// Moves `record` into a new FilterAggregatedResult (new reference, or NULL with an exception).
PyObject* make_aggregated_result(parsing::FilterAggregatedResult&& record);

}  // namespace lumira::python
