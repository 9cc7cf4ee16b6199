// {% echo expression | filters %}: the tag form of {{ }}, usable inside {% liquid %}.
#include <memory>

#include "liquid/expression_parser.h"
#include "liquid/render.h"
#include "liquid/tags.h"

namespace lumira::liquid {

std::unique_ptr<Node> parse_echo(Parser&, const TagMarkup& tag) {
  return std::make_unique<OutputNode>(parse_filtered(tag.markup, tag.line, "echo [expression]"), tag.line);
}

}  // namespace lumira::liquid
