// {% assign name = expression | filters %}: sets a variable in the outermost scope.
//
// The name is a run of word characters, dashes, dots and brackets (a dotted name is stored as it
// stands, as Ruby's Liquid does); the right side is a full filtered expression.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

constexpr std::string_view kSyntax = "assign [var] = [source]";

class AssignNode final : public Node {
 public:
  AssignNode(std::string target, FilteredExpression source, std::size_t line)
      : Node(line), target_(std::move(target)), source_(std::move(source)) {}
  void render(Context& context, std::string&) const override {
    context.assign(target_, evaluate(source_, context));
  }
  bool blank() const override { return true; }

 private:
  std::string target_;
  FilteredExpression source_;
};

bool is_signature(char c) { return is_word(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == '(' || c == ')'; }

}  // namespace

std::unique_ptr<Node> parse_assign(Parser&, const TagMarkup& tag) {
  const std::string_view markup = tag.markup;
  // The first run of name characters that an "=" follows, as Ruby's pattern finds it.
  for (std::size_t start = 0; start < markup.size(); ++start) {
    if (!is_signature(markup[start]) || (start > 0 && is_signature(markup[start - 1]))) continue;
    std::size_t end = start;
    while (end < markup.size() && is_signature(markup[end])) ++end;
    std::size_t equals = end;
    while (equals < markup.size() && is_space(markup[equals])) ++equals;
    if (equals >= markup.size() || markup[equals] != '=') continue;
    std::string_view source = markup.substr(equals + 1);
    return std::make_unique<AssignNode>(std::string(markup.substr(start, end - start)),
                                        parse_filtered(source, tag.line, kSyntax), tag.line);
  }
  detail::fail(ErrorKind::Syntax, "invalid assign \"" + std::string(markup) + "\". Valid syntax: " + std::string(kSyntax),
       tag.line);
}

}  // namespace lumira::liquid
