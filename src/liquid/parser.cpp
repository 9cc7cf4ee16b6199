// The block parser: tokens to nodes, whitespace control, tag dispatch, and {% liquid %} lines.
#include "liquid/parser.h"

#include "liquid/error.h"
#include "liquid/expression_parser.h"
#include "liquid/limits.h"
#include "liquid/render.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

// A token for an error text, cut short when long.
std::string quoted(std::string_view text) {
  // Keeps the first 40 characters, so a 50-character token shows as its first 40 followed by "..."
  // inside quotes.
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

}  // namespace

Body Parser::parse_document() {
  Body body;
  const BodyEnd end = parse_body(body);
  // The top-level body has no enclosing block to hand a tag to, so any tag it stops at is an
  // error: the exact names "else" and "end" are reported as outer tags, every other name as
  // unknown.
  if (!end.end_of_input) {
    if (end.tag.name == "else" || end.tag.name == "end") {
      detail::fail(ErrorKind::Syntax, "unexpected outer '" + std::string(end.tag.name) + "' tag", end.tag.line);
    }
    detail::fail(ErrorKind::Syntax, "unknown tag '" + std::string(end.tag.name) + "'", end.tag.line);
  }
  return body;
}

void Parser::trim_before(Body& body, bool trim_left) {
  // Only a text node directly before "{%-" or "{{-" loses its trailing whitespace; after another
  // output or tag there is nothing to trim.
  if (!trim_left || body.nodes.empty() || !body.nodes.back()->is_text()) return;
  auto& text = static_cast<TextNode&>(*body.nodes.back());
  text.set_text(rstrip(text.text()));
}

Parser::BodyEnd Parser::parse_body(Body& body) {
  // Inside a {% liquid %} tag the same body and block parsers read lines instead of tokens.
  if (lines_) return parse_lines(body);
  Token token;
  while (tokenizer_.next(token)) {
    switch (token.kind) {
      case Token::Kind::Text: {
        std::string_view text = token.text;
        // trim_next_ is left by the previous "-}}" or "-%}", including one that closes a block's
        // opening tag.
        if (trim_next_) text = lstrip(text);
        trim_next_ = false;
        body.add(std::make_unique<TextNode>(text, token.line));
        break;
      }
      case Token::Kind::Output: {
        OutputParts parts;
        if (!split_output(token, parts)) {
          detail::fail(ErrorKind::Syntax, "output " + quoted(token.text) + " is not closed, expected '}}'", token.line);
        }
        trim_before(body, parts.trim_left);
        trim_next_ = parts.trim_right;
        body.add(std::make_unique<OutputNode>(parse_filtered(parts.markup, token.line), token.line));
        break;
      }
      case Token::Kind::Tag: {
        TagParts parts;
        if (!split_tag(token, parts)) {
          if (token.text.size() < 4 || token.text.substr(token.text.size() - 2) != "%}") {
            detail::fail(ErrorKind::Syntax, "tag " + quoted(token.text) + " is not closed, expected '%}'", token.line);
          }
          detail::fail(ErrorKind::Syntax, "tag " + quoted(token.text) + " has no name, expected '{% name ... %}'",
               token.line);
        }
        trim_before(body, parts.trim_left);
        // Set before dispatch, so the first text a block's parse function reads through this
        // parser is trimmed.
        trim_next_ = parts.trim_right;
        const TagMarkup tag{parts.name, parts.markup, parts.line};
        if (parts.name == "liquid") {
          parse_liquid_tag(body, parts.markup, parts.line);
          break;
        }
        const TagParser parse = find_tag(parts.name);
        // An unregistered name ends the body without adding a node; the caller decides whether it
        // is else, an end tag or an error.
        if (parse == nullptr) return BodyEnd{false, tag};
        body.add(parse(*this, tag));
        break;
      }
    }
  }
  return BodyEnd{};
}

bool Parser::next_line(std::string_view& line, std::size_t& number) {
  Lines& lines = *lines_;
  if (lines.pos >= lines.text.size()) return false;
  const std::size_t newline = lines.text.find('\n', lines.pos);
  const std::size_t end = newline == std::string_view::npos ? lines.text.size() : newline;
  line = lines.text.substr(lines.pos, end - lines.pos);
  // Line numbers count on from the tag's own line; a last line without a newline moves pos to the
  // end of the text.
  number = lines.line++;
  lines.pos = newline == std::string_view::npos ? lines.text.size() : newline + 1;
  return true;
}

Parser::BodyEnd Parser::parse_lines(Body& body) {
  std::string_view line;
  std::size_t number = 0;
  while (next_line(line, number)) {
    if (is_blank_text(line)) continue;
    std::size_t pos = 0;
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const std::size_t name_start = pos;
    // A '#' on its own forms the name, so "#note" has name "#"; otherwise the name is the run of
    // word characters.
    if (line[pos] == '#') {
      ++pos;
    } else {
      while (pos < line.size() && is_word(line[pos])) ++pos;
    }
    // A line starting with neither gives the whole line as name and markup, which reject_tag then
    // reports as unknown.
    if (pos == name_start) return BodyEnd{false, TagMarkup{line, line, number}};
    const std::string_view name = line.substr(name_start, pos - name_start);
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const TagMarkup tag{name, line.substr(pos), number};
    const TagParser parse = find_tag(name);
    if (parse == nullptr) return BodyEnd{false, tag};
    body.add(parse(*this, tag));
  }
  return BodyEnd{};
}

void Parser::parse_liquid_tag(Body& body, std::string_view markup, std::size_t line) {
  // While lines_ is set, parse_body and next_raw, including calls from nested tag parsers, read
  // these lines; it is cleared before the end is checked.
  lines_ = Lines{markup, 0, line};
  const BodyEnd end = parse_lines(body);
  lines_.reset();
  // Any tag left over, such as a stray endif, is reported against "liquid".
  if (!end.end_of_input) reject_tag(end, "liquid");
}

bool Parser::next_raw(Token& token) {
  if (!lines_) return tokenizer_.next(token);
  std::string_view line;
  std::size_t number = 0;
  if (!next_line(line, number)) return false;
  token = Token{Token::Kind::Text, line, number};
  return true;
}

Parser::BodyEnd Parser::parse_block_body(Body& body, const TagMarkup& opening) {
  if (depth_ >= kMaxNestingDepth) {
    detail::fail(ErrorKind::LimitExceeded, "blocks nested deeper than " + std::to_string(kMaxNestingDepth) + " levels",
         opening.line);
  }
  // depth_ counts the bodies open through this method, so the nesting limit covers every block
  // kind.
  ++depth_;
  BodyEnd end = parse_body(body);
  --depth_;
  // The input ran out before the block reached a tag it could decide on.
  if (end.end_of_input) {
    detail::fail(ErrorKind::Syntax,
         "'" + std::string(opening.name) + "' tag was never closed, expected 'end" + std::string(opening.name) + "'",
         opening.line);
  }
  return end;
}

void Parser::reject_tag(const BodyEnd& end, std::string_view block) {
  const std::string name(end.tag.name);
  if (name == "else") detail::fail(ErrorKind::Syntax, std::string(block) + " tag does not expect 'else'", end.tag.line);
  // Names starting with "end" get a delimiter message: an endfor inside if expects 'endif', and
  // inside a liquid tag expects '%}'.
  if (name.rfind("end", 0) == 0) {
    detail::fail(ErrorKind::Syntax,
         "'" + name + "' is not a valid delimiter for " + std::string(block) + " tags, expected " +
             (block == "liquid" ? std::string("'%}'") : "'end" + std::string(block) + "'"),
         end.tag.line);
  }
  detail::fail(ErrorKind::Syntax, "unknown tag " + quoted(name), end.tag.line);
}

}  // namespace lumira::liquid
