// The table of tags. `liquid` is not here: the parser reads it itself, since its lines join the
// enclosing body.
#include "liquid/tags.h"

#include <array>
#include <utility>

namespace lumira::liquid {

TagParser find_tag(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, TagParser>, 20> kTags{{
      {"assign", parse_assign},
      {"capture", parse_capture},
      {"if", parse_if},
      {"unless", parse_unless},
      {"case", parse_case},
      {"for", parse_for},
      {"break", parse_break},
      {"continue", parse_continue},
      {"cycle", parse_cycle},
      {"increment", parse_increment},
      {"decrement", parse_decrement},
      {"comment", parse_comment},
      {"#", parse_inline_comment},
      {"raw", parse_raw},
      {"tablerow", parse_tablerow},
      {"echo", parse_echo},
      {"ifchanged", parse_ifchanged},
      {"include", parse_file_tag},
      {"render", parse_file_tag},
      {"layout", parse_file_tag},
  }};
  for (const auto& [tag_name, parser] : kTags) {
    if (tag_name == name) return parser;
  }
  return nullptr;
}

}  // namespace lumira::liquid
