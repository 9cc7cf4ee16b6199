// The lexer: turns template source into tokens, applying whitespace control on the way.
//
// The source is cut into text (data) and tags: `{{ ... }}` (variable), `{% ... %}` (block) and
// `{# ... #}` (comment, dropped). `{% raw %}...{% endraw %}` becomes one data token. Inside tags it
// produces names, string, integer and float literals and operators. Tokens are spans of the
// source, never copies, so the source must outlive them.
//
// Whitespace control, as Jinja does it: "-" after a tag opening strips all white space before the
// tag, "-" before a tag closing strips all white space after it; with lstrip_blocks, spaces before
// a block or comment tag that stands at the start of a line are dropped (unless the tag opens with
// "+"); with trim_blocks, the first newline after a block or comment tag is dropped (unless it
// closes with "+"). White space is Unicode white space (Python's).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumira::jinja::detail {

enum class TokenKind : std::uint8_t {
  Data,
  VariableBegin,
  VariableEnd,
  BlockBegin,
  BlockEnd,
  Name,
  String,    // text: the literal with its quotes, escapes not yet resolved
  Integer,   // text: the literal as written (underscores, 0x / 0o / 0b prefixes)
  Float,
  Operator,  // text: the operator, e.g. "//" or "("
  End,
};

struct Token {
  TokenKind kind;
  // Operators only: their one or two characters packed by pack_op, so that the parser tests
  // an operator with one comparison; 0 for every other token.
  std::uint16_t op;
  std::uint32_t line;
  std::string_view text;
};

constexpr std::uint16_t pack_op(std::string_view op) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(op[0]) |
                                    (op.size() > 1 ? static_cast<unsigned char>(op[1]) << 8 : 0));
}

struct LexerOptions {
  bool trim_blocks = true;
  bool lstrip_blocks = true;
};

// Returns the tokens of `source`, ending with one End token. Throws Failure (a syntax error with
// its line) on an unterminated tag, comment or string, an unknown character or unbalanced brackets.
// REQUIRES: newlines of `source` are "\n" only.
std::vector<Token> tokenize(std::string_view source, const LexerOptions& options);

}  // namespace lumira::jinja::detail
