// {% cycle [group:] a, b, c %}: writes the next of its values each time it renders.
//
// Cycles with the same group share their position: a named group by the group's value, an unnamed
// cycle by its list of literal values (so two {% cycle 'a', 'b' %} tags take turns); an unnamed
// cycle with a variable among its values has a position of its own.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/evaluate.h"
#include "liquid/expression_parser.h"
#include "liquid/limits.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"

namespace lumira::liquid {
namespace {

constexpr std::string_view kSyntax = "cycle [name :] var [, var2, var3 ...]";

class CycleNode final : public Node {
 public:
  CycleNode(std::optional<Expression> group, std::string key, std::vector<Expression> values, std::size_t line)
      : Node(line), group_(std::move(group)), key_(std::move(key)), values_(std::move(values)) {}

  void render(Context& context, std::string& out) const override {
    std::string key = key_;
    if (group_) {
      key = "named:";
      append_inspect(evaluate(*group_, context), key, &context);
    }
    // The key is copied and compared: an unnamed group's is the text of all its values.
    context.charge_text(key.size());
    auto [entry, added] = context.cycles().try_emplace(std::move(key), 0);
    // A group named by a value can make a register per render of the tag: each is paid for.
    if (added) context.charge_text(kRegisterBytes + entry->first.size());
    std::int64_t& position = entry->second;
    if (position >= 0 && position < static_cast<std::int64_t>(values_.size())) {
      append_output(evaluate(values_[static_cast<std::size_t>(position)], context), out, &context);
    }
    ++position;
    if (position >= static_cast<std::int64_t>(values_.size())) position = 0;
  }

 private:
  std::optional<Expression> group_;
  std::string key_;
  std::vector<Expression> values_;
};

// The end of the group name of a named cycle ("name:" or "'name':"), or npos.
std::size_t group_end(std::string_view markup) {
  std::size_t pos = 0;
  if (!markup.empty() && (markup[0] == '"' || markup[0] == '\'')) {
    pos = markup.find(markup[0], 1);
    if (pos == std::string_view::npos) return pos;
    ++pos;
  } else {
    while (pos < markup.size() && !is_space(markup[pos]) && markup[pos] != ',' && markup[pos] != '|' &&
           markup[pos] != ':' && markup[pos] != '"' && markup[pos] != '\'') {
      ++pos;
    }
    if (pos == 0) return std::string_view::npos;
  }
  const std::size_t name_end = pos;
  while (pos < markup.size() && is_space(markup[pos])) ++pos;
  return pos < markup.size() && markup[pos] == ':' ? name_end : std::string_view::npos;
}

}  // namespace

std::unique_ptr<Node> parse_cycle(Parser&, const TagMarkup& tag) {
  std::string_view markup = tag.markup;
  std::optional<Expression> group;
  const std::size_t name_end = group_end(markup);
  if (name_end != std::string_view::npos) {
    ExpressionParser name(markup.substr(0, name_end), tag.line, kSyntax);
    group = name.expression();
    name.expect_end();
    markup.remove_prefix(markup.find(':', name_end) + 1);
  }
  ExpressionParser list(markup, tag.line, kSyntax);
  std::vector<Expression> values;
  if (list.look(LexToken::Kind::End)) list.fail_here("a value to cycle through");
  bool all_literal = true;
  std::string key = "values:[";
  do {
    values.push_back(list.expression());
    all_literal = all_literal && values.back().kind == Expression::Kind::Literal;
    if (values.size() > 1) key += ", ";
    if (values.back().kind == Expression::Kind::Literal) append_inspect(values.back().literal, key);
  } while (list.accept(LexToken::Kind::Comma));
  list.expect_end();
  key += ']';
  if (!all_literal) key = "tag:" + std::to_string(reinterpret_cast<std::uintptr_t>(tag.markup.data()));
  return std::make_unique<CycleNode>(std::move(group), std::move(key), std::move(values), tag.line);
}

}  // namespace lumira::liquid
