// Flat ruvo tool calls: the state of the parser of ruvo:tool_call elements with ruvo:tool_param parameters.
// PLACEHOLDER: the parser is not built yet; its state is empty.
#pragma once

namespace lumira::parsing {

struct FilterRuvoAction {};

}  // namespace lumira::parsing
