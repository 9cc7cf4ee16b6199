// {% raw %}...{% endraw %}: the text between the tags, written as it stands.
//
// The end is the first tag token that ends in "{% endraw %}" (Ruby's Liquid also accepts text
// before the "{%" inside that token). Whitespace control works at both ends: "{% raw -%}" strips
// the start of the text, "{%- endraw %}" its end, and "endraw -%}" what follows.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

class RawNode final : public Node {
 public:
  RawNode(std::string text, std::size_t line) : Node(line), text_(std::move(text)) {}
  void render(Context&, std::string& out) const override { out += text_; }
  bool blank() const override { return text_.empty(); }

 private:
  std::string text_;
};

// When `token` ends with an endraw tag, returns the offset of its "{%", else npos.
std::size_t endraw_at(std::string_view token) {
  if (token.size() < 4 || token.substr(token.size() - 2) != "%}") return std::string_view::npos;
  for (std::size_t open = token.rfind("{%", token.size() - 2); open != std::string_view::npos;
       open = open == 0 ? std::string_view::npos : token.rfind("{%", open - 1)) {
    std::size_t pos = open + 2;
    if (pos < token.size() && token[pos] == '-') ++pos;
    while (pos < token.size() && is_space(token[pos])) ++pos;
    const std::size_t word = pos;
    while (pos < token.size() && is_word(token[pos])) ++pos;
    if (pos == word || pos > token.size() - 2) continue;
    return token.substr(word, pos - word) == "endraw" ? open : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

std::unique_ptr<Node> parse_raw(Parser& parser, const TagMarkup& tag) {
  if (!is_blank_text(tag.markup)) {
    detail::fail(ErrorKind::Syntax, "raw takes no parameters, given \"" + std::string(tag.markup) + "\". Valid syntax: raw",
         tag.line);
  }
  const bool trim_start = parser.trim_next();
  parser.set_trim_next(false);
  std::string text;
  Token token;
  while (parser.next_raw(token)) {
    if (parser.in_liquid_tag()) continue;  // a line never holds the end tag
    const std::size_t open = token.kind == Token::Kind::Text ? std::string_view::npos : endraw_at(token.text);
    if (open == std::string_view::npos) {
      text += token.text;
      continue;
    }
    text += token.text.substr(0, open);
    if (token.text[open + 2] == '-') text.resize(rstrip(text).size());
    parser.set_trim_next(token.text[token.text.size() - 3] == '-');
    if (trim_start) text.erase(0, text.size() - lstrip(text).size());
    return std::make_unique<RawNode>(std::move(text), tag.line);
  }
  detail::fail(ErrorKind::Syntax, "'raw' tag was never closed, expected 'endraw'", tag.line);
}

}  // namespace lumira::liquid
