// {% tablerow item in collection [cols: n] [limit: n] [offset: n] %}...{% endtablerow %}: the
// body once per item inside HTML table cells, a new row after every `cols` cells, with the
// tablerowloop object. The attributes are converted with Ruby's to_i; other names are ignored.
#include <memory>
#include <optional>

#include "liquid/collection.h"
#include "liquid/context.h"
#include "liquid/drops.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/number.h"
#include "liquid/render.h"
#include "liquid/tags.h"

namespace lumira::liquid {
namespace {

// Used as the syntax text for the expression parser that reads the tag's markup.
constexpr std::string_view kSyntax = "tablerow [item] in [collection] cols=3";

// An attribute left out of the tag stays empty: render then uses offset 0, no end bound and cols
// 0.
struct Attributes {
  std::optional<Expression> cols, limit, offset;
};

class TablerowNode final : public Node {
 public:
  TablerowNode(std::string variable, Expression collection, Attributes attributes, Body body, std::size_t line)
      : Node(line),
        variable_(std::move(variable)),
        collection_(std::move(collection)),
        attributes_(std::move(attributes)),
        body_(std::move(body)) {}

  void render(Context& context, std::string& out) const override {
    // Ruby's to_i of an attribute, which reads a text attribute's leading digits.
    const auto attribute = [&](const Expression& expression) {
      const Value value = evaluate(expression, context);
      if (value.is_string()) context.charge_text(value.as_string().size());
      return value_to_i(value);
    };
    const Value collection = evaluate(collection_, context);
    // A nil or false collection renders nothing at all, not even the opening row.
    if (!collection.truthy()) return;
    // Offset is evaluated before limit, and the end bound is offset plus limit rather than the
    // limit alone.
    const std::int64_t from = attributes_.offset ? attribute(*attributes_.offset) : 0;
    std::optional<std::int64_t> to;
    if (attributes_.limit) {
      std::int64_t sum;
      const std::int64_t limit = attribute(*attributes_.limit);
      // __builtin_add_overflow returns true on overflow, and then the bound saturates. For
      // example, offset INT64_MAX-1 with limit 5 gives INT64_MAX, and a negative limit that
      // overflows gives INT64_MIN.
      to = __builtin_add_overflow(from, limit, &sum) ? (limit > 0 ? INT64_MAX : INT64_MIN) : sum;
    }
    const Segment segment = Segment::of(collection, from, to);
    const std::int64_t cols = attributes_.cols ? attribute(*attributes_.cols) : 0;

    // The first row is opened before any item. An empty segment still prints "<tr
    // class=\"row1\">\n</tr>\n".
    out += "<tr class=\"row1\">\n";
    // The loop variable and tablerowloop live in this scope and disappear at pop_scope once the
    // loop ends.
    context.push_scope();
    // The node keeps its own pointer so it can advance the same drop the template reads through
    // the tablerowloop local.
    auto drop = std::make_shared<TablerowloopDrop>(segment.size(), cols);
    context.set_local("tablerowloop", Value::drop(drop));
    for (std::int64_t i = 0; i < segment.size(); ++i) {
      // Each item is charged as one operation.
      context.charge(1);
      context.set_local(variable_, segment.at(i));
      out += "<td class=\"col" + std::to_string(drop->col()) + "\">";
      render_body(body_, context, out);
      out += "</td>";
      // The drop's state still describes the cell just rendered. A row is closed and the next one
      // opened only when that cell ends a row and more items follow, so no empty row is left at
      // the end.
      if (drop->col_last() && !drop->last()) out += "</tr>\n<tr class=\"row" + std::to_string(drop->row() + 1) + "\">";
      // Advancing after the row check keeps col, col_last, last and row pointing at the current
      // cell during its body.
      drop->advance();
    }
    context.pop_scope();
    out += "</tr>\n";
  }
  bool blank() const override { return body_.blank; }

 private:
  std::string variable_;
  Expression collection_;
  Attributes attributes_;
  Body body_;
};

}  // namespace

// Reads "variable in collection", then name: value pairs until the markup ends. The body is parsed
// up to its end tag. Unknown attribute names are parsed and dropped, and a repeated name keeps its
// last value.
std::unique_ptr<Node> parse_tablerow(Parser& parser, const TagMarkup& tag) {
  ExpressionParser markup(tag.markup, tag.line, kSyntax);
  std::string variable(markup.expect(LexToken::Kind::Identifier, "the loop variable"));
  if (!markup.accept_word("in")) markup.fail_here("'in'");
  Expression collection = markup.expression();
  Attributes attributes;
  while (!markup.look(LexToken::Kind::End)) {
    // The comma is optional, so "cols:2 limit:3" and "cols:2, limit:3" both parse.
    markup.accept(LexToken::Kind::Comma);
    const std::string_view name = markup.expect(LexToken::Kind::Identifier, "an attribute (cols, limit, offset)");
    markup.expect(LexToken::Kind::Colon, "':'");
    Expression value = markup.expression();
    if (name == "cols") attributes.cols = std::move(value);
    if (name == "limit") attributes.limit = std::move(value);
    if (name == "offset") attributes.offset = std::move(value);
  }
  Body body;
  const Parser::BodyEnd end = parser.parse_block_body(body, tag);
  // Any end tag other than endtablerow is rejected through reject_tag.
  if (end.tag.name != "endtablerow") Parser::reject_tag(end, "tablerow");
  return std::make_unique<TablerowNode>(std::move(variable), std::move(collection), std::move(attributes),
                                        std::move(body), tag.line);
}

}  // namespace lumira::liquid
