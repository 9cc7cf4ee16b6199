// The name of the JSON document model without its definition, for headers that only pass values
// by reference and want to stay light. Users of the value itself include json/value.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "memory/render_memory.h"

namespace lumira::json {

// nlohmann's JSON value with insertion-ordered objects. Its nodes (objects, arrays, the string
// headers) come from memory::allocate: inside a render they are the render's memory, freed with it.
using Value = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                   double, memory::Allocator>;

}  // namespace lumira::json
