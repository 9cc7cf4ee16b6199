// PLACEHOLDER: until this parser is built, its handler holds all of its text (consumes nothing).
#include "parsing/filter.h"

namespace lumira::parsing {

std::size_t FilterImpl::parse_ruvo_nested_actions(std::string_view, std::vector<FilterOutput>&) { return 0; }

}  // namespace lumira::parsing
