// The JSON document model of the library: nlohmann's JSON value with insertion-ordered objects.
//
// Every layer that holds JSON (request records, template variables, filter options, the JSON
// readers and the writer) spells the type json::Value and includes this header; json/writer.h gives
// its one text form, and json/value_fwd.h the bare name for headers that need no more.
#pragma once

#include <nlohmann/json.hpp>

#include "json/value_fwd.h"
