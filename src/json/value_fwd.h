// The name of the JSON document model without its definition, for headers that only pass values
// by reference and want to stay light. Users of the value itself include json/value.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace lumira::json {

// nlohmann's JSON value with insertion-ordered objects.
using Value = nlohmann::ordered_json;

}  // namespace lumira::json
