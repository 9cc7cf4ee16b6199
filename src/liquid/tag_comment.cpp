// {% comment %}...{% endcomment %} and the inline comment {% # ... %}.
//
// A comment block is skipped without being parsed, so anything may stand in it; nested comment
// blocks and raw blocks are tracked so that their end tags do not end the comment early. An inline
// comment may span several lines, each of which must start with "#".
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/tags.h"
#include "liquid/tokenizer.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

class CommentNode final : public Node {
 public:
  explicit CommentNode(std::size_t line) : Node(line) {}
  void render(Context&, std::string&) const override {}
  bool blank() const override { return true; }
};

// The tag name of a raw token, empty when it is no tag: a {% %} token in a template, or a line
// inside a {% liquid %} tag.
std::string_view tag_name(const Token& token, bool liquid_line, TagParts& parts) {
  if (liquid_line) {
    std::string_view line = token.text;
    std::size_t pos = 0;
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && is_word(line[pos])) ++pos;
    parts = TagParts{};
    return line.substr(start, pos - start);
  }
  if (token.kind != Token::Kind::Tag || !split_tag(token, parts)) return {};
  return parts.name;
}

}  // namespace

std::unique_ptr<Node> parse_comment(Parser& parser, const TagMarkup& tag) {
  int depth = 1;
  bool in_raw = false;
  Token token;
  TagParts parts;
  while (parser.next_raw(token)) {
    const std::string_view name = tag_name(token, parser.in_liquid_tag(), parts);
    if (in_raw) {
      in_raw = name != "endraw";
    } else if (name == "raw") {
      in_raw = true;
    } else if (name == "comment") {
      ++depth;
    } else if (name == "endcomment" && --depth == 0) {
      parser.set_trim_next(parts.trim_right);
      return std::make_unique<CommentNode>(tag.line);
    }
  }
  detail::fail(ErrorKind::Syntax, "'comment' tag was never closed, expected 'endcomment'", tag.line);
}

std::unique_ptr<Node> parse_inline_comment(Parser&, const TagMarkup& tag) {
  const std::string_view markup = tag.markup;
  for (std::size_t newline = markup.find('\n'); newline != std::string_view::npos;
       newline = markup.find('\n', newline + 1)) {
    std::size_t pos = newline + 1;
    while (pos < markup.size() && is_space(markup[pos])) ++pos;
    if (pos < markup.size() && markup[pos] != '#') {
      detail::fail(ErrorKind::Syntax, "every line of an inline comment must start with '#'", tag.line);
    }
  }
  return std::make_unique<CommentNode>(tag.line);
}

}  // namespace lumira::liquid
