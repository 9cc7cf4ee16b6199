// The display text shared by the errors of the two template engines (jinja::Error, liquid::Error).
//
// Both engines describe a failure by a kind, a detail, the template name and the line, and both
// show it the same way, so that the rendering layer can carry either text into a LumiraError
// unchanged. The engines depend on this header, never on each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumira {

// Returns "kind: detail (in name:line)". The ": detail" part is left out when `detail` is empty and
// the place when `line` is 0 (the failure has no place in a template); a place without a name reads
// " (line N)".
std::string format_engine_error(std::string_view kind, std::string_view detail, std::string_view name,
                                std::uint32_t line);

}  // namespace lumira
