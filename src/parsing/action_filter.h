// JSON-action tool calls: the state of the parser that follows the JSON list of calls after the action token.
// PLACEHOLDER: the parser is not built yet; its state is empty.
#pragma once

namespace lumira::parsing {

struct FilterAction {};

}  // namespace lumira::parsing
