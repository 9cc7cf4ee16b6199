// Stage 4a: expressions, filter chains and conditions parsed from the lexer's tokens by recursive
// descent, as Ruby's strict Liquid parser reads them:
//
//   filtered   := [expression] ('|' identifier [':' argument (',' argument)*])* end
//   argument   := identifier ':' expression | expression
//   condition  := comparison (('and' | 'or') comparison)* end
//   comparison := expression [operator expression]
//   expression := identifier lookup* | '[' expression ']' lookup* | string | number
//               | '(' expression '..' expression ')'
//   lookup     := '.' identifier | '[' expression ']'
//
// Tags use the token helpers to read their own markup around these rules. Every error names what
// was found, what was expected, and the tag's valid syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "liquid/ast.h"
#include "liquid/lexer.h"

namespace lumira::liquid {

class ExpressionParser {
 public:
  using Kind = LexToken::Kind;

  // `valid_syntax` is appended to every error ("assign [var] = [source]"); may be empty.
  ExpressionParser(std::string_view markup, std::size_t line, std::string_view valid_syntax = {});

  // `condition_operand`: a bare `blank` or `empty` becomes the method literal that == tests.
  Expression expression(bool condition_operand = false);
  FilteredExpression filtered();
  Condition condition();

  const LexToken& peek(std::size_t ahead = 0) const;
  bool look(Kind kind, std::size_t ahead = 0) const { return peek(ahead).kind == kind; }
  bool accept(Kind kind);
  // Consumes an identifier token equal to `word`.
  bool accept_word(std::string_view word);
  // Consumes a token of `kind` and returns its text, else fails naming `expected`.
  std::string_view expect(Kind kind, std::string_view expected);
  void expect_end();
  [[noreturn]] void fail_here(std::string_view expected) const;

  std::size_t position() const { return pos_; }
  // The tokens [from, to) written without spaces, strings with their quotes: Ruby's text of an
  // expression, which names a for loop.
  std::string text_between(std::size_t from, std::size_t to) const;
  std::size_t line() const { return line_; }

 private:
  std::vector<FilterCall> filters();
  Expression argument_expression();

  std::string_view markup_;
  std::size_t line_;
  std::string valid_;
  std::vector<LexToken> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Parses a complete filtered expression from `markup` (the contents of {{ }}, echo, assign).
FilteredExpression parse_filtered(std::string_view markup, std::size_t line, std::string_view valid_syntax = {});

}  // namespace lumira::liquid
