// {% case x %}{% when a, b or c %}...{% else %}...{% endcase %}.
//
// As in Ruby's Liquid every matching value renders its body (so `when 1, 1` renders twice), and an
// else body renders when no value before it matched. Text before the first when is discarded.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/render.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

constexpr std::string_view kWhenSyntax = "{% when [condition] [or condition2...] %}";

// Each value of a when tag becomes its own arm. For example, `when 1, 2` makes two arms with the
// same body index, so that body renders once for each value that matches.
struct Arm {
  std::optional<Expression> value;  // none for else
  std::size_t body;                 // index into the bodies
};

class CaseNode final : public Node {
 public:
  CaseNode(Expression subject, std::vector<Arm> arms, std::vector<Body> bodies, bool blank, std::size_t line)
      : Node(line), subject_(std::move(subject)), arms_(std::move(arms)), bodies_(std::move(bodies)), blank_(blank) {}

  void render(Context& context, std::string& out) const override {
    // An else renders only when no when arm before it matched. Arms after an else are still
    // tested. For example, `when 1 … else … when 2` with subject 2 renders the else body and then
    // the `when 2` body.
    bool run_else = true;
    for (const Arm& arm : arms_) {
      if (!arm.value) {
        if (run_else) render_body(bodies_[arm.body], context, out);
        continue;
      }
      // The subject is evaluated again for each when arm, not once per render.
      Value subject_holder;
      Value value_holder;
      if (liquid_equals(context, evaluate_ref(subject_, context, subject_holder),
                        evaluate_ref(*arm.value, context, value_holder))) {
        run_else = false;
        render_body(bodies_[arm.body], context, out);
      }
    }
  }
  bool blank() const override { return blank_; }

 private:
  Expression subject_;
  std::vector<Arm> arms_;
  std::vector<Body> bodies_;
  bool blank_;
};

}  // namespace

std::unique_ptr<Node> parse_case(Parser& parser, const TagMarkup& tag) {
  ExpressionParser subject_parser(tag.markup, tag.line, "case [condition]");
  Expression subject = subject_parser.expression();
  subject_parser.expect_end();

  std::vector<Arm> arms;
  std::vector<Body> bodies;
  Body before_first_when;  // parsed for its errors, never rendered
  Parser::BodyEnd end = parser.parse_block_body(before_first_when, tag);
  // The text before the first when counts toward blank. Non-blank text there keeps the text in
  // every body, although that text is never rendered.
  bool blank = before_first_when.blank;
  while (end.tag.name != "endcase") {
    if (end.tag.name == "when") {
      ExpressionParser values(end.tag.markup, end.tag.line, kWhenSyntax);
      do {
        arms.push_back(Arm{values.expression(true), bodies.size()});
      } while (values.accept(LexToken::Kind::Comma) || values.accept_word("or"));
      values.expect_end();
    } else if (end.tag.name == "else") {
      if (!is_blank_text(end.tag.markup)) {
        detail::fail(ErrorKind::Syntax, "else in case takes no parameters, given \"" + std::string(end.tag.markup) +
                                    "\". Valid syntax: {% else %}",
             end.tag.line);
      }
      arms.push_back(Arm{std::nullopt, bodies.size()});
    } else {
      Parser::reject_tag(end, "case");
    }
    bodies.emplace_back();
    end = parser.parse_block_body(bodies.back(), tag);
    blank = blank && bodies.back().blank;
  }
  // When every body is blank, all text nodes are dropped from the rendered bodies.
  if (blank) {
    for (Body& body : bodies) body.remove_text();
  }
  return std::make_unique<CaseNode>(std::move(subject), std::move(arms), std::move(bodies), blank, tag.line);
}

}  // namespace lumira::liquid
