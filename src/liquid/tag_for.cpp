// {% for item in collection [reversed] [limit: n] [offset: n | continue] %}...{% else %}...{% endfor %}
//
// The collection is cut to [offset, offset + limit) and then reversed when asked; an empty cut
// renders the else body. `offset: continue` starts where the last loop of the same variable and
// collection text stopped. Each iteration costs one operation of the budget, so a loop over
// (1..1000000000) fails with LimitExceeded instead of running for minutes.
#include <memory>
#include <optional>

#include "liquid/collection.h"
#include "liquid/context.h"
#include "liquid/drops.h"
#include "liquid/error.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/filter_support.h"
#include "liquid/number.h"
#include "liquid/render.h"
#include "liquid/tags.h"

namespace lumira::liquid {
namespace {

constexpr std::string_view kSyntax = "for [item] in [collection] [reversed] [limit: n] [offset: n]";

struct ForLoop {
  std::string variable;
  std::string name;  // "variable-collection text", the key of offset: continue
  Expression collection;
  bool reversed = false;
  std::optional<Expression> limit;
  std::optional<Expression> offset;
  bool offset_continue = false;
  Body body;
  std::optional<Body> else_body;
};

class ForNode final : public Node {
 public:
  ForNode(ForLoop loop, bool blank, std::size_t line) : Node(line), loop_(std::move(loop)), blank_(blank) {}

  void render(Context& context, std::string& out) const override {
    std::int64_t from = 0;
    // offset: continue starts at the stop point saved for this loop's name, or at 0 when no loop
    // of that name has run yet.
    if (loop_.offset_continue) {
      auto it = context.for_offsets().find(loop_.name);
      if (it != context.for_offsets().end()) from = it->second;
    } else if (loop_.offset) {
      const Value offset = evaluate(*loop_.offset, context);
      // A nil offset leaves the start at 0.
      if (!offset.is_nil()) from = operand_integer(context, offset);
    }
    const Value collection = evaluate(loop_.collection, context);
    std::optional<std::int64_t> to;
    if (loop_.limit) {
      const Value limit = evaluate(*loop_.limit, context);
      if (!limit.is_nil()) {
        std::int64_t sum;
        const std::int64_t count = operand_integer(context, limit);
        // The limit is counted from the start. For example, offset 5 and limit 3 give to = 8. On
        // overflow, to is clamped to INT64_MAX when from is positive and to INT64_MIN otherwise.
        to = __builtin_add_overflow(count, from, &sum) ? (from > 0 ? INT64_MAX : INT64_MIN) : sum;
      }
    }
    Segment segment = Segment::of(collection, from, to);
    // Reversal happens after the cut. For example, over (1..5) with limit: 2 reversed, the cut 1,
    // 2 is walked as 2, 1.
    if (loop_.reversed) segment.reverse();
    std::int64_t next;
    // The next continue offset is saved before the body runs and also when the cut is empty. A
    // break still leaves it past the whole cut. For example, offset 2 limit 3 over 10 items saves
    // 5. The sum saturates at INT64_MAX.
    context.for_offsets()[loop_.name] = __builtin_add_overflow(from, segment.size(), &next) ? INT64_MAX : next;

    if (segment.empty()) {
      // The else body renders in the caller's scope, with no forloop and no loop variable set.
      if (loop_.else_body) render_body(*loop_.else_body, context, out);
      return;
    }
    // Each forloop takes the enclosing loop's forloop as its parent, or nil when the loop is not
    // nested.
    const Value parent = context.loop_stack().empty() ? Value() : context.loop_stack().back();
    auto drop = std::make_shared<ForloopDrop>(loop_.name, segment.size(), parent);
    const Value forloop = Value::drop(drop);
    // The loop variable and forloop are locals of a new scope, so both disappear at pop_scope. An
    // assign inside the body still reaches the outermost scope.
    context.push_scope();
    context.loop_stack().push_back(forloop);
    context.set_local("forloop", forloop);
    for (std::int64_t i = 0; i < segment.size(); ++i) {
      // Each iteration charges one unit, on top of the per-node charge in render_body.
      context.charge(1);
      context.set_local(loop_.variable, segment.at(i));
      render_body(loop_.body, context, out);
      // advance runs after the body, so forloop describes the current item while the body renders.
      drop->advance();
      // pop_interrupt consumes the pending interrupt. A continue moves on to the next item; only a
      // break leaves the loop.
      if (context.interrupted() && context.pop_interrupt() == Context::Interrupt::Break) break;
    }
    context.loop_stack().pop_back();
    context.pop_scope();
  }
  bool blank() const override { return blank_; }

 private:
  ForLoop loop_;
  bool blank_;
};

}  // namespace

std::unique_ptr<Node> parse_for(Parser& parser, const TagMarkup& tag) {
  ForLoop loop;
  ExpressionParser markup(tag.markup, tag.line, kSyntax);
  loop.variable = std::string(markup.expect(LexToken::Kind::Identifier, "the loop variable"));
  if (!markup.accept_word("in")) markup.fail_here("'in'");
  const std::size_t collection_start = markup.position();
  loop.collection = markup.expression();
  // The name joins the variable and the collection's source text, so two loops share a continue
  // offset only when both match.
  loop.name = loop.variable + "-" + markup.text_between(collection_start, markup.position());
  loop.reversed = markup.accept_word("reversed");
  // Attributes repeat while an identifier is followed by a colon. A later limit or offset replaces
  // an earlier one, and offset: continue and a numeric offset each clear the other.
  while (markup.look(LexToken::Kind::Identifier) && markup.look(LexToken::Kind::Colon, 1)) {
    const std::string_view attribute = markup.peek().text;
    if (attribute != "limit" && attribute != "offset") markup.fail_here("'limit' or 'offset'");
    markup.accept(LexToken::Kind::Identifier);
    markup.accept(LexToken::Kind::Colon);
    // A `continue` followed by `.` or `[` is a variable path, so it is parsed as an ordinary
    // offset expression.
    if (attribute == "offset" && markup.look(LexToken::Kind::Identifier) && markup.peek().text == "continue" &&
        !markup.look(LexToken::Kind::Dot, 1) && !markup.look(LexToken::Kind::OpenSquare, 1)) {
      markup.accept(LexToken::Kind::Identifier);
      loop.offset_continue = true;
      loop.offset.reset();
    } else if (attribute == "offset") {
      loop.offset = markup.expression();
      loop.offset_continue = false;
    } else {
      loop.limit = markup.expression();
    }
  }
  markup.expect_end();

  Parser::BodyEnd end = parser.parse_block_body(loop.body, tag);
  bool blank = loop.body.blank;
  if (end.tag.name == "else") {
    loop.else_body.emplace();
    end = parser.parse_block_body(*loop.else_body, tag);
    blank = blank && loop.else_body->blank;
  }
  if (end.tag.name != "endfor") Parser::reject_tag(end, "for");
  if (blank) {
    loop.body.remove_text();
    if (loop.else_body) loop.else_body->remove_text();
  }
  return std::make_unique<ForNode>(std::move(loop), blank, tag.line);
}

}  // namespace lumira::liquid
