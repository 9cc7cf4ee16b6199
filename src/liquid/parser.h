// Stage 4b: the block parser. It reads tokens (from the template, or the lines of a {% liquid %}
// tag), applies whitespace control, turns text and {{ }} into nodes, and hands each {% tag %} to
// the parse function registered for its name (tags.h). A tag name that is not registered ends the
// current body and goes back to the enclosing block, which either takes it (else, elsif, when, its
// end tag) or reports it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "liquid/ast.h"
#include "liquid/tokenizer.h"

namespace lumira::liquid {

struct TagMarkup {
  std::string_view name;
  std::string_view markup;
  std::size_t line = 1;
};

class Parser {
 public:
  explicit Parser(std::string_view source) : tokenizer_(source) {}
  Parser(const Parser&) = delete;  // holds the reading position in the source
  Parser& operator=(const Parser&) = delete;

  Body parse_document();

  // How a body ended: at the end of the input, or at a tag that no parse function is registered
  // for (an end tag, else, elsif, when, or an unknown name).
  struct BodyEnd {
    bool end_of_input = true;
    TagMarkup tag;
  };

  // Parses one body of the block opened by `opening` (name and line of the opening tag): nodes go
  // into `body` until a tag the block must decide on. Fails when the input ends first, and with
  // LimitExceeded past kMaxNestingDepth nested bodies.
  BodyEnd parse_block_body(Body& body, const TagMarkup& opening);
  // Fails for a tag that the block `block` does not take.
  [[noreturn]] static void reject_tag(const BodyEnd& end, std::string_view block);

  // The next token as it stands, for raw and comment, which do not parse their contents. Inside a
  // {% liquid %} tag every line is a Text token.
  bool next_raw(Token& token);
  bool in_liquid_tag() const { return lines_.has_value(); }
  // What follows a tag that ends with "-%}" loses its leading whitespace.
  void set_trim_next(bool trim) { trim_next_ = trim; }
  bool trim_next() const { return trim_next_; }

 private:
  struct Lines {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line = 1;
  };

  BodyEnd parse_body(Body& body);
  BodyEnd parse_lines(Body& body);
  void parse_liquid_tag(Body& body, std::string_view markup, std::size_t line);
  void trim_before(Body& body, bool trim_left);
  bool next_line(std::string_view& line, std::size_t& number);

  Tokenizer tokenizer_;
  std::optional<Lines> lines_;
  bool trim_next_ = false;
  int depth_ = 0;
};

}  // namespace lumira::liquid
