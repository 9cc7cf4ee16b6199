// {% ifchanged %}...{% endifchanged %}: writes its body only when the body's text differs from
// what the last ifchanged of this render wrote.
#include <memory>

#include "liquid/context.h"
#include "liquid/render.h"
#include "liquid/tags.h"

namespace lumira::liquid {
namespace {

class IfchangedNode final : public Node {
 public:
  IfchangedNode(Body body, std::size_t line) : Node(line), body_(std::move(body)) {}
  void render(Context& context, std::string& out) const override {
    std::string text;
    render_body(body_, context, text);
    // The text is kept and compared: paid for as a captured text is.
    context.charge_text(text.size());
    if (text != context.ifchanged()) {
      Context::check_room(out, text.size());
      out += text;
      context.ifchanged() = std::move(text);
    }
  }
  bool blank() const override { return body_.blank; }

 private:
  Body body_;
};

}  // namespace

std::unique_ptr<Node> parse_ifchanged(Parser& parser, const TagMarkup& tag) {
  Body body;
  const Parser::BodyEnd end = parser.parse_block_body(body, tag);
  if (end.tag.name != "endifchanged") Parser::reject_tag(end, "ifchanged");
  return std::make_unique<IfchangedNode>(std::move(body), tag.line);
}

}  // namespace lumira::liquid
