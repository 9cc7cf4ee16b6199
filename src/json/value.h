// The JSON document model of the library: nlohmann's JSON value with insertion-ordered objects.
//
// Every layer that holds JSON (request records, template variables, filter options, the JSON
// readers and the writer) spells the type json::Value and includes this header; json/writer.h gives
// its one text form, and json/value_fwd.h the bare name for headers that need no more.
#pragma once

#include <nlohmann/json.hpp>

#include "json/value_fwd.h"

// How a value frees what it holds (json/value.cpp): a tree is torn down from its leaves, in place.
// nlohmann's own way moves every node of a tree onto a stack on the heap first, one allocation per
// container with children and three moves per node: the teardown of a request's tool schemas and
// documents was 7% of a render's time. Declared here, before any use, so that every user of
// json::Value gets this one.
template <>
void lumira::json::Value::json_value::destroy(nlohmann::detail::value_t t);
