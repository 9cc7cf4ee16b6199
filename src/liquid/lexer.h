// Stage 2 of parsing: the markup inside a tag or an output cut into expression tokens.
//
// The token set of Ruby's strict Liquid parser: comparison operators (== != <> < <= > >= and
// `contains` when a space follows), strings in single or double quotes (no escapes), numbers
// (-?\d+(\.\d+)?), identifiers ([a-zA-Z_][\w-]*\??), the range dots "..", and the punctuation
// | . : , [ ] ( ) ? -. Whitespace separates tokens. Any other character is a syntax error.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumira::liquid {

struct LexToken {
  enum class Kind {
    Comparison, String, Number, Identifier, DotDot, Pipe, Dot, Colon, Comma,
    OpenSquare, CloseSquare, OpenRound, CloseRound, Question, Dash, End
  };
  Kind kind = Kind::End;
  std::string_view text;  // a string's text is without its quotes
};

// Cuts `markup` into tokens ending with an End token. Throws a syntax error on a character that
// starts no token; `line` is the line reported with it.
std::vector<LexToken> lex(std::string_view markup, std::size_t line);

// A description of `token` for error texts: "'foo'", "'=='", "end of markup".
std::string describe(const LexToken& token);

}  // namespace lumira::liquid
