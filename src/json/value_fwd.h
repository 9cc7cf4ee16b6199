// The name of the JSON document model without its definition, for headers that only pass values
// by reference and want to stay light. Users of the value itself include json/value.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lumira::json {

// nlohmann's JSON value with insertion-ordered objects, on the heap: the document model of what
// callers build (their requests) and of what they get back (plans). What a render builds for
// itself lives in its arena (memory/arena.h), in the engine's own values.
using Value = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                   double>;

}  // namespace lumira::json
