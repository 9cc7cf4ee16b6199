// Nested ruvo tool calls: the state of the parser of ruvo:tool_call elements with nested ruvo:value parameters.
// PLACEHOLDER: the parser is not built yet; its state is empty.
#pragma once

namespace lumira::parsing {

struct FilterRuvoNestedAction {};

}  // namespace lumira::parsing
