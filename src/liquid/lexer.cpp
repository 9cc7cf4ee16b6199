// The expression lexer: one pass over the markup, longest match in Ruby's order of alternatives.
#include "liquid/lexer.h"

#include <string>

#include "liquid/error.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

// Letters and underscore start an identifier, but digits do not: lex tries numbers first, so "1a"
// gives Number "1" and then Identifier "a".
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The length of a comparison operator at markup[pos..], 0 when there is none.
std::size_t comparison_at(std::string_view markup, std::size_t pos) {
  const std::string_view rest = markup.substr(pos);
  // The two-character operators are tried before a lone '<' or '>', so that "<=" comes out as one
  // token and not as "<" followed by an unexpected '='.
  if (rest.substr(0, 2) == "==" || rest.substr(0, 2) == "!=" || rest.substr(0, 2) == "<>" ||
      rest.substr(0, 2) == "<=" || rest.substr(0, 2) == ">=") {
    return 2;
  }
  if (!rest.empty() && (rest[0] == '<' || rest[0] == '>')) return 1;
  // "contains" is an operator only when whitespace follows it. So "containsx", and "contains" at
  // the very end of the markup, fall through and are lexed as identifiers.
  if (rest.substr(0, 8) == "contains" && rest.size() > 8 && is_space(rest[8])) return 8;
  return 0;
}

}  // namespace

std::vector<LexToken> lex(std::string_view markup, std::size_t line) {
  using Kind = LexToken::Kind;
  std::vector<LexToken> tokens;
  std::size_t pos = 0;
  while (true) {
    while (pos < markup.size() && is_space(markup[pos])) ++pos;
    if (pos >= markup.size()) break;
    const char c = markup[pos];
    const std::size_t start = pos;
    // Comparisons are tried before identifiers, so "contains " becomes a Comparison token rather
    // than an Identifier.
    if (const std::size_t length = comparison_at(markup, pos)) {
      pos += length;
      tokens.push_back({Kind::Comparison, markup.substr(start, length)});
      continue;
    }
    if (c == '\'' || c == '"') {
      // There are no escapes: a string ends at the next quote of the same kind. So 'a"b' yields
      // the text a"b, and the token's view leaves out both quotes.
      const std::size_t close = markup.find(c, pos + 1);
      if (close != std::string_view::npos) {
        tokens.push_back({Kind::String, markup.substr(pos + 1, close - pos - 1)});
        pos = close + 1;
        continue;
      }
      detail::fail(ErrorKind::Syntax, "unterminated string in \"" + std::string(markup) + "\"", line);
    }
    // A minus starts a number only when a digit follows it directly; "-x" lexes as Dash then
    // Identifier. The next line skips the sign so that the digits are scanned.
    if (is_digit(c) || (c == '-' && pos + 1 < markup.size() && is_digit(markup[pos + 1]))) {
      pos += c == '-';
      while (pos < markup.size() && is_digit(markup[pos])) ++pos;
      // The fraction is taken only when a digit follows the dot. So "1..5" lexes as Number "1",
      // DotDot, Number "5".
      if (pos + 1 < markup.size() && markup[pos] == '.' && is_digit(markup[pos + 1])) {
        ++pos;
        while (pos < markup.size() && is_digit(markup[pos])) ++pos;
      }
      tokens.push_back({Kind::Number, markup.substr(start, pos - start)});
      continue;
    }
    if (is_alpha(c)) {
      ++pos;
      while (pos < markup.size() && (is_word(markup[pos]) || markup[pos] == '-')) ++pos;
      if (pos < markup.size() && markup[pos] == '?') ++pos;
      tokens.push_back({Kind::Identifier, markup.substr(start, pos - start)});
      continue;
    }
    // ".." is checked before the single-character '.', so a range's dots never become two Dot
    // tokens.
    if (markup.substr(pos, 2) == "..") {
      pos += 2;
      tokens.push_back({Kind::DotDot, markup.substr(start, 2)});
      continue;
    }
    Kind kind;
    switch (c) {
      case '|': kind = Kind::Pipe; break;
      case '.': kind = Kind::Dot; break;
      case ':': kind = Kind::Colon; break;
      case ',': kind = Kind::Comma; break;
      case '[': kind = Kind::OpenSquare; break;
      case ']': kind = Kind::CloseSquare; break;
      case '(': kind = Kind::OpenRound; break;
      case ')': kind = Kind::CloseRound; break;
      case '?': kind = Kind::Question; break;
      case '-': kind = Kind::Dash; break;
      default: {
        // The error quotes the whole character at pos, which may be several bytes, rather than a
        // single byte of it.
        std::size_t next = pos;
        next_codepoint(markup, next);
        detail::fail(ErrorKind::Syntax, "unexpected character '" + std::string(markup.substr(pos, next - pos)) +
                                    "' in \"" + std::string(markup) + "\"", line);
      }
    }
    ++pos;
    tokens.push_back({kind, markup.substr(start, 1)});
  }
  // End carries an empty view at the end of markup, so every token's text stays inside `markup`.
  tokens.push_back({Kind::End, markup.substr(markup.size())});
  return tokens;
}

std::string describe(const LexToken& token) {
  switch (token.kind) {
    case LexToken::Kind::End:
      return "end of markup";
    case LexToken::Kind::String:
      return "string '" + std::string(token.text) + "'";
    case LexToken::Kind::Number:
      return "number " + std::string(token.text);
    default:
      return "'" + std::string(token.text) + "'";
  }
}

}  // namespace lumira::liquid
