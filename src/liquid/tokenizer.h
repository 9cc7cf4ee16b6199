// Stage 1 of parsing: the template text cut into text, {{ output }} and {% tag %} tokens.
//
// The cut follows Ruby's Liquid exactly: a tag runs from "{%" to the first "%}", an output from
// "{{" to the first "}" (and one more "}" when it follows), so "}}" inside a string literal ends
// the output early, and an opening delimiter without its end becomes a token of its own that the
// parser rejects. Tokens are views into the source with the line they start on. Whether a token is
// well formed (a tag name, the closing "}}") is checked by split_tag()/split_output() when the
// parser reads it, because {% raw %} and {% comment %} take tokens without reading them.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumira::liquid {

struct Token {
  enum class Kind { Text, Output, Tag };
  Kind kind = Kind::Text;
  std::string_view text;  // the whole token, delimiters included
  std::size_t line = 1;   // the line of its first character
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : source_(source) {}
  // Reads the next non-empty token. Returns false at the end of the source.
  bool next(Token& token);

 private:
  // The first place of a closing delimiter at or after a position. Tokens only move forward, so
  // a place found stays the answer until the tokens pass it, and none found stays none: the
  // source is searched once for each, however many openings lack their end.
  struct Close {
    std::string_view text;
    std::size_t at = 0;
    bool searched = false;
    std::size_t find(std::string_view source, std::size_t from);
  };

  std::string_view source_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  Close tag_close_{"%}"};
  Close output_close_{"}"};
};

// A tag token taken apart: {%-? name markup -?%}.
struct TagParts {
  std::string_view name;    // "#" or a run of word characters
  std::string_view markup;  // the rest, without the whitespace after the name and the closing "-"
  std::size_t line = 1;     // the line where the markup starts
  bool trim_left = false;   // "{%-": strip the whitespace before the tag
  bool trim_right = false;  // "-%}": strip the whitespace after it
};

// Takes a tag token apart. Returns false when it is not a complete tag with a name.
bool split_tag(const Token& token, TagParts& parts);

struct OutputParts {
  std::string_view markup;
  bool trim_left = false;
  bool trim_right = false;
};

// Takes an output token apart. Returns false when it does not end with "}}".
bool split_output(const Token& token, OutputParts& parts);

}  // namespace lumira::liquid
