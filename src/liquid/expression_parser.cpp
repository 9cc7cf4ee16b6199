// The recursive-descent expression parser.
#include "liquid/expression_parser.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "liquid/error.h"
#include "liquid/filters.h"
#include "liquid/limits.h"

namespace lumira::liquid {

// The whole markup is lexed up front; parsing then only moves `pos_` through `tokens_`.
ExpressionParser::ExpressionParser(std::string_view markup, std::size_t line, std::string_view valid_syntax)
    : markup_(markup), line_(line), valid_(valid_syntax), tokens_(lex(markup, line)) {}

const LexToken& ExpressionParser::peek(std::size_t ahead) const {
  const std::size_t index = pos_ + ahead;
  // Lookahead past the end sees the final token again instead of indexing beyond the vector.
  return index < tokens_.size() ? tokens_[index] : tokens_.back();
}

bool ExpressionParser::accept(Kind kind) {
  if (!look(kind)) return false;
  ++pos_;
  return true;
}

bool ExpressionParser::accept_word(std::string_view word) {
  if (!look(Kind::Identifier) || peek().text != word) return false;
  ++pos_;
  return true;
}

std::string_view ExpressionParser::expect(Kind kind, std::string_view expected) {
  if (!look(kind)) fail_here(expected);
  return tokens_[pos_++].text;
}

void ExpressionParser::expect_end() {
  if (!look(Kind::End)) fail_here("end of markup");
}

void ExpressionParser::fail_here(std::string_view expected) const {
  // The message names the token found and the quoted markup; `detail::unexpected` receives the
  // expected item, the line and the valid syntax.
  detail::unexpected(describe(peek()) + " in \"" + std::string(markup_) + "\"", expected, line_, valid_);
}

std::string ExpressionParser::text_between(std::size_t from, std::size_t to) const {
  std::string text;
  // `to` is clamped to the token count.
  for (std::size_t i = from; i < to && i < tokens_.size(); ++i) {
    const LexToken& token = tokens_[i];
    if (token.kind == Kind::String) {
      // The quotes stand just outside the token's text in the markup.
      text.append(token.text.data() - 1, token.text.size() + 2);
    } else {
      text += token.text;
    }
  }
  return text;
}

Expression ExpressionParser::expression(bool condition_operand) {
  // Every nested expression counts, including `[...]` names, lookup indexes and range bounds, so
  // deep markup fails with LimitExceeded.
  if (++depth_ > kMaxNestingDepth) {
    detail::fail(ErrorKind::LimitExceeded, "expression nested deeper than " + std::to_string(kMaxNestingDepth) + " levels",
         line_);
  }
  Expression result;
  const LexToken token = peek();
  switch (token.kind) {
    case Kind::Identifier:
    case Kind::OpenSquare: {
      ++pos_;
      if (token.kind == Kind::Identifier) {
        result.name = std::string(token.text);
      } else {
        result.name_index = std::make_unique<Expression>(expression());
        expect(Kind::CloseSquare, "']'");
      }
      while (true) {
        // Lookups chain in any number and order, as in `a.b[0].c`.
        if (accept(Kind::OpenSquare)) {
          LookupStep step;
          step.index = std::make_unique<Expression>(expression());
          expect(Kind::CloseSquare, "']'");
          result.steps.push_back(std::move(step));
        } else if (accept(Kind::Dot)) {
          LookupStep step;
          step.key = std::string(expect(Kind::Identifier, "a name after '.'"));
          // Only size, first and last are marked as commands, so only they may fall back to the
          // size/first/last properties when the key is absent.
          step.command = step.key == "size" || step.key == "first" || step.key == "last";
          result.steps.push_back(std::move(step));
        } else {
          break;
        }
      }
      result.kind = Expression::Kind::Variable;
      // Keyword literals are recognised only as bare words with no steps, so `nil.size` stays a
      // variable lookup of "nil". nil keeps the default Value as its literal.
      if (token.kind == Kind::Identifier && result.steps.empty()) {
        const std::string_view word = token.text;
        if (word == "nil" || word == "null") {
          result.kind = Expression::Kind::Literal;
        } else if (word == "true" || word == "false") {
          result.kind = Expression::Kind::Literal;
          result.literal = Value::boolean(word == "true");
        } else if (word == "blank" || word == "empty") {
          result.kind = Expression::Kind::Literal;
          // Outside conditions, `blank` and `empty` are the empty string, so {{ empty }} renders
          // nothing.
          result.literal = condition_operand
                               ? Value::method_literal(word == "blank" ? MethodLiteral::Blank : MethodLiteral::Empty)
                               : Value::string("");
        }
        if (result.kind == Expression::Kind::Literal) result.name.clear();
      }
      break;
    }
    case Kind::String:
      ++pos_;
      result.literal = Value::string(token.text);
      break;
    case Kind::Number: {
      ++pos_;
      // A dot in the number decides between a float through strtod and an integer through
      // from_chars.
      if (token.text.find('.') != std::string_view::npos) {
        result.literal = Value::number(std::strtod(std::string(token.text).c_str(), nullptr));
      } else {
        std::int64_t number = 0;
        const auto parsed = std::from_chars(token.text.data(), token.text.data() + token.text.size(), number);
        // An integer beyond the int64 range, such as 99999999999999999999, fails as a syntax
        // error.
        if (parsed.ec != std::errc()) {
          detail::fail(ErrorKind::Syntax, "integer " + std::string(token.text) + " is out of range", line_);
        }
        result.literal = Value::integer(number);
      }
      break;
    }
    case Kind::OpenRound: {
      ++pos_;
      result.kind = Expression::Kind::Range;
      result.from = std::make_unique<Expression>(expression());
      expect(Kind::DotDot, "'..'");
      result.to = std::make_unique<Expression>(expression());
      expect(Kind::CloseRound, "')'");
      // `literal_bounds` lets evaluation convert the bounds with `value_to_i` instead of
      // `range_bound`.
      result.literal_bounds =
          result.from->kind == Expression::Kind::Literal && result.to->kind == Expression::Kind::Literal;
      break;
    }
    default:
      fail_here("an expression");
  }
  --depth_;
  return result;
}

Expression ExpressionParser::argument_expression() { return expression(); }

std::vector<FilterCall> ExpressionParser::filters() {
  std::vector<FilterCall> calls;
  while (accept(Kind::Pipe)) {
    FilterCall call;
    const std::string_view name = expect(Kind::Identifier, "a filter name after '|'");
    // Unknown filters fail at parse time, not during rendering.
    call.spec = find_filter(name);
    if (call.spec == nullptr) {
      detail::fail(ErrorKind::UnknownFilter,
           "'" + std::string(name) + "'" + (name == "date" ? " (dates are not supported by this engine)" : ""), line_);
    }
    if (accept(Kind::Colon)) {
      // A keyword given again replaces its value; found by hash, since a call may give thousands.
      std::unordered_map<std::string_view, std::size_t> keyword_at;
      do {
        // An identifier followed by a colon is a keyword; anything else is positional. The two
        // kinds may be mixed in any order.
        if (look(Kind::Identifier) && look(Kind::Colon, 1)) {
          const std::string_view keyword = peek().text;
          pos_ += 2;
          Expression value = argument_expression();
          // A repeated keyword keeps its first position but takes the last value, so `a: 1, a: 2`
          // stores a single `a` with the value 2.
          const auto [at, fresh] = keyword_at.try_emplace(keyword, call.keyword_args.size());
          if (fresh) {
            call.keyword_args.emplace_back(std::string(keyword), std::move(value));
          } else {
            call.keyword_args[at->second].second = std::move(value);
          }
        } else {
          call.args.push_back(argument_expression());
        }
      } while (accept(Kind::Comma));
    }
    // Keywords count as one argument, matching the trailing object that evaluation passes to the
    // filter.
    const std::size_t given = call.args.size() + (call.keyword_args.empty() ? 0 : 1);
    if (given < call.spec->min_args || given > call.spec->max_args) {
      std::string expected = std::to_string(call.spec->min_args);
      // For example: "filter 'x' takes 1 to 2 arguments, given 3".
      if (call.spec->max_args != call.spec->min_args) expected += " to " + std::to_string(call.spec->max_args);
      detail::fail(ErrorKind::InvalidArgument,
           "filter '" + std::string(name) + "' takes " + expected +
               (call.spec->max_args == 1 ? " argument" : " arguments") + ", given " + std::to_string(given),
           line_);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

FilteredExpression ExpressionParser::filtered() {
  FilteredExpression result;
  // Markup with no tokens returns before `empty` is cleared.
  if (look(Kind::End)) return result;
  result.empty = false;
  result.base = expression();
  result.filters = filters();
  expect_end();
  return result;
}

Condition ExpressionParser::condition() {
  Condition result;
  while (true) {
    Clause clause;
    // Both operands are parsed as condition operands, so `blank` and `empty` become method
    // literals.
    clause.left = expression(true);
    if (look(Kind::Comparison)) {
      const std::string_view op = peek().text;
      ++pos_;
      // Any comparison token not matched above is taken as `contains`.
      if (op == "==") clause.op = Comparison::Equal;
      else if (op == "!=" || op == "<>") clause.op = Comparison::NotEqual;
      else if (op == "<") clause.op = Comparison::Less;
      else if (op == ">") clause.op = Comparison::Greater;
      else if (op == "<=") clause.op = Comparison::LessEqual;
      else if (op == ">=") clause.op = Comparison::GreaterEqual;
      else clause.op = Comparison::Contains;
      clause.right = expression(true);
    }
    result.clauses.push_back(std::move(clause));
    // `and` and `or` are plain identifier words, and each one adds one flag to `joined_by_and`.
    if (accept_word("and")) {
      result.joined_by_and.push_back(true);
    } else if (accept_word("or")) {
      result.joined_by_and.push_back(false);
    } else {
      break;
    }
  }
  expect_end();
  return result;
}

FilteredExpression parse_filtered(std::string_view markup, std::size_t line, std::string_view valid_syntax) {
  ExpressionParser parser(markup, line, valid_syntax);
  return parser.filtered();
}

}  // namespace lumira::liquid
