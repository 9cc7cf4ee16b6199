// {% if %}/{% elsif %}/{% else %}/{% endif %} and its negation {% unless %}.
//
// The first branch whose condition holds is rendered; unless negates only its first condition
// (its elsif branches work as in if). A block whose every body is blank drops its whitespace text.
#include <memory>
#include <optional>

#include "liquid/context.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/render.h"
#include "liquid/tags.h"

namespace lumira::liquid {
namespace {

struct Branch {
  std::optional<Condition> condition;  // none for else
  Body body;
};

class IfNode final : public Node {
 public:
  IfNode(std::vector<Branch> branches, bool negate_first, bool blank, std::size_t line)
      : Node(line), branches_(std::move(branches)), negate_first_(negate_first), blank_(blank) {}

  void render(Context& context, std::string& out) const override {
    for (std::size_t i = 0; i < branches_.size(); ++i) {
      const Branch& branch = branches_[i];
      // A branch with no condition, an else, is always taken, so a branch placed after an else
      // never renders.
      bool taken = !branch.condition || holds(*branch.condition, context);
      // Only the first condition is negated. For example, `unless a` with `elsif b` renders the
      // first body when a fails and the elsif body when a holds and b holds.
      if (i == 0 && negate_first_) taken = !taken;
      if (taken) {
        render_body(branch.body, context, out);
        return;
      }
    }
  }
  bool blank() const override { return blank_; }

 private:
  std::vector<Branch> branches_;
  bool negate_first_;
  bool blank_;
};

// The syntax shown in errors names the tag, for example "unless [condition]".
Condition parse_condition(std::string_view markup, std::size_t line, std::string_view tag) {
  ExpressionParser expression(markup, line, std::string(tag) + " [condition]");
  return expression.condition();
}

std::unique_ptr<Node> parse_conditional(Parser& parser, const TagMarkup& tag, bool negate_first) {
  const std::string end_name = "end" + std::string(tag.name);
  std::vector<Branch> branches;
  branches.push_back(Branch{parse_condition(tag.markup, tag.line, tag.name), Body{}});
  while (true) {
    // Each body fills the newest branch. An elsif or else tag pushes a fresh branch before the
    // next body is parsed.
    const Parser::BodyEnd end = parser.parse_block_body(branches.back().body, tag);
    if (end.tag.name == end_name) break;
    if (end.tag.name == "elsif") {
      branches.push_back(Branch{parse_condition(end.tag.markup, end.tag.line, "elsif"), Body{}});
    } else if (end.tag.name == "else") {
      branches.push_back(Branch{std::nullopt, Body{}});
    } else {
      // Any end tag other than elsif, else or this tag's own end is handed to reject_tag under
      // this tag's name.
      Parser::reject_tag(end, tag.name);
    }
  }
  // The block is blank only when every branch body is blank. In that case, text nodes are removed
  // from all of them.
  bool blank = true;
  for (const Branch& branch : branches) blank = blank && branch.body.blank;
  if (blank) {
    for (Branch& branch : branches) branch.body.remove_text();
  }
  return std::make_unique<IfNode>(std::move(branches), negate_first, blank, tag.line);
}

}  // namespace

std::unique_ptr<Node> parse_if(Parser& parser, const TagMarkup& tag) { return parse_conditional(parser, tag, false); }

std::unique_ptr<Node> parse_unless(Parser& parser, const TagMarkup& tag) {
  return parse_conditional(parser, tag, true);
}

}  // namespace lumira::liquid
