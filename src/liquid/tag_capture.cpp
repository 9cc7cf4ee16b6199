// {% capture name %}...{% endcapture %}: renders the block into a string variable of the
// outermost scope.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/render.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

class CaptureNode final : public Node {
 public:
  CaptureNode(std::string target, Body body, std::size_t line)
      : Node(line), target_(std::move(target)), body_(std::move(body)) {}
  void render(Context& context, std::string&) const override {
    std::string captured;
    render_body(body_, context, captured);
    // Kept as a value, the text is paid for as a filter's result is (text written to the output
    // is bounded by the output limit instead).
    context.charge_text(captured.size());
    context.assign(target_, Value::string(std::move(captured)));
  }
  bool blank() const override { return true; }

 private:
  std::string target_;
  Body body_;
};

bool is_signature(char c) { return is_word(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == '(' || c == ')'; }

}  // namespace

std::unique_ptr<Node> parse_capture(Parser& parser, const TagMarkup& tag) {
  // The first run of name characters, as Ruby's pattern finds it ({% capture 'x' %} captures x).
  const std::string_view markup = tag.markup;
  std::size_t start = 0;
  while (start < markup.size() && !is_signature(markup[start])) ++start;
  std::size_t end = start;
  while (end < markup.size() && is_signature(markup[end])) ++end;
  if (start == end) {
    detail::fail(ErrorKind::Syntax, "invalid capture \"" + std::string(markup) + "\". Valid syntax: capture [var]", tag.line);
  }
  Body body;
  const Parser::BodyEnd end_tag = parser.parse_block_body(body, tag);
  if (end_tag.tag.name != "endcapture") Parser::reject_tag(end_tag, "capture");
  return std::make_unique<CaptureNode>(std::string(markup.substr(start, end - start)), std::move(body), tag.line);
}

}  // namespace lumira::liquid
