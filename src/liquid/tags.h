// The tag registry: the parse function of every tag by name. Each tag lives in its own file
// (tag_if.cpp, tag_for.cpp ...), which defines its node and its parse function.
#pragma once

#include <memory>
#include <string_view>

#include "liquid/ast.h"
#include "liquid/parser.h"

namespace lumira::liquid {

using TagParser = std::unique_ptr<Node> (*)(Parser& parser, const TagMarkup& tag);

// Returns the parse function of the tag `name`, or nullptr when no tag has that name.
TagParser find_tag(std::string_view name);

std::unique_ptr<Node> parse_assign(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_capture(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_if(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_unless(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_case(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_for(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_break(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_continue(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_cycle(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_increment(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_decrement(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_comment(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_inline_comment(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_raw(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_tablerow(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_echo(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_ifchanged(Parser& parser, const TagMarkup& tag);
std::unique_ptr<Node> parse_file_tag(Parser& parser, const TagMarkup& tag);

}  // namespace lumira::liquid
