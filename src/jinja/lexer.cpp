// The lexer (see lexer.h). One pass over the source: find the next tag opening, emit the text
// before it (after whitespace control), then lex the tag's inside token by token until its
// closing. Brackets are tracked so that "}}" inside a map literal does not close a variable tag.
#include "jinja/lexer.h"

#include <array>
#include <cstring>
#include <string>

#include "jinja/error.h"
#include "jinja/unicode.h"

namespace lumira::jinja::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

constexpr auto kNameChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  }
  return table;
}();
bool is_name_char(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

class Lexer {
 public:
  Lexer(std::string_view source, const LexerOptions& options) : src_(source), options_(options) {
    // Where each line after the first starts: tokens look their line up here.
    line_starts_.reserve(src_.size() / 32 + 8);
    for (const char* p = src_.data(); (p = static_cast<const char*>(std::memchr(p, '\n', src_.size() - static_cast<std::size_t>(p - src_.data())))) != nullptr;) {
      line_starts_.push_back(static_cast<std::size_t>(++p - src_.data()));
    }
  }

  std::vector<Token> run() {
    tokens_.reserve(src_.size() / 6 + 16);
    while (pos_ < src_.size()) {
      std::size_t tag = find_tag_opening(pos_);
      if (tag == std::string_view::npos) {
        emit_data(src_.substr(pos_));
        pos_ = src_.size();
        break;
      }
      lex_tag(tag);
    }
    tokens_.push_back(Token{TokenKind::End, 0, line(), {}});
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void error(std::string detail) { fail(ErrorKind::Syntax, std::move(detail), line()); }

  // The line of the current position. Positions only grow, so the search goes on from the last one.
  std::uint32_t line() {
    while (lines_passed_ < line_starts_.size() && line_starts_[lines_passed_] <= pos_) ++lines_passed_;
    return static_cast<std::uint32_t>(lines_passed_ + 1);
  }


  std::size_t find_tag_opening(std::size_t from) const {
    for (std::size_t i = src_.find('{', from); i != std::string_view::npos; i = src_.find('{', i + 1)) {
      if (i + 1 < src_.size() && (src_[i + 1] == '{' || src_[i + 1] == '%' || src_[i + 1] == '#')) return i;
    }
    return std::string_view::npos;
  }

  void emit_data(std::string_view text) {
    if (!text.empty()) tokens_.push_back(Token{TokenKind::Data, 0, line(), text});
  }

  // The text before a tag, after the tag's whitespace control. `sign` is the character after the
  // tag opening ('-', '+' or 0); `strippable` is false for variable tags, which lstrip_blocks
  // leaves alone.
  std::string_view control_before(std::string_view text, char sign, bool strippable) const {
    if (sign == '-') return unicode::rstrip(text);
    if (sign == '+' || !strippable || !options_.lstrip_blocks) return text;
    std::size_t line_start = text.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    if ((line_start > 0 || line_starting_) && unicode::all_space(text.substr(line_start))) {
      return text.substr(0, line_start);
    }
    return text;
  }

  // Skips white space after a "-" tag closing.
  std::size_t skip_space(std::size_t from) const {
    while (from < src_.size() && (src_[from] == ' ' || src_[from] == '\t' || src_[from] == '\n')) ++from;
    if (from < src_.size() && static_cast<unsigned char>(src_[from]) > ' ' && static_cast<unsigned char>(src_[from]) < 0x80) {
      return from;
    }
    return src_.size() - unicode::lstrip(src_.substr(from)).size();
  }

  // Called with the position of a tag opening: emits the text before it and lexes the tag.
  void lex_tag(std::size_t tag) {
    char type = src_[tag + 1];
    std::size_t inner = tag + 2;
    char sign = 0;
    if (inner < src_.size() && (src_[inner] == '-' || src_[inner] == '+')) {
      sign = src_[inner];
      ++inner;
    }
    std::string_view text = src_.substr(pos_, tag - pos_);
    emit_data(control_before(text, sign, type != '{'));
    pos_ = tag;
    if (type == '#') {
      lex_comment(inner);
    } else if (type == '%' && lex_raw(inner)) {
      // done
    } else {
      lex_tag_inside(type == '%' ? TokenKind::BlockBegin : TokenKind::VariableBegin, inner);
    }
  }

  // Sets the position after a tag closing that ends at `end`, applying "-" (strip white space),
  // "+" (keep everything) or the plain closing (trim_blocks drops one newline when `trimmable`).
  void close_tag(std::size_t end, char sign, bool trimmable) {
    std::size_t to = end;
    if (sign == '-') {
      to = skip_space(end);
    } else if (sign == 0 && trimmable && options_.trim_blocks && to < src_.size() && src_[to] == '\n') {
      ++to;
    }
    line_starting_ = to > 0 && src_[to - 1] == '\n';
    pos_ = to;
  }

  void lex_comment(std::size_t inner) {
    std::size_t close = src_.find("#}", inner);
    if (close == std::string_view::npos) error("missing end of comment tag");
    char sign = 0;
    if (close > inner && (src_[close - 1] == '-' || src_[close - 1] == '+')) sign = src_[close - 1];
    close_tag(close + 2, sign, true);
  }

  // Returns the position after `word` if it follows (after white space) at `from`.
  std::size_t match_word(std::size_t from, std::string_view word) const {
    std::size_t at = skip_space(from);
    if (src_.substr(at, word.size()) != word) return std::string_view::npos;
    return skip_space(at + word.size());
  }

  // Lexes `{% raw %}...{% endraw %}` when the block tag opening at pos_ is one; returns false when
  // it is another block tag.
  bool lex_raw(std::size_t inner) {
    std::size_t after = match_word(inner, "raw");
    if (after == std::string_view::npos) return false;
    std::size_t content;
    if (src_.compare(after, 3, "-%}") == 0) {
      content = skip_space(after + 3);
    } else if (src_.compare(after, 2, "%}") == 0) {
      content = after + 2;
    } else {
      return false;
    }
    line_starting_ = content > 0 && src_[content - 1] == '\n';
    pos_ = content;
    for (std::size_t open = src_.find("{%", content); open != std::string_view::npos;
         open = src_.find("{%", open + 1)) {
      std::size_t end_inner = open + 2;
      char sign = 0;
      if (end_inner < src_.size() && (src_[end_inner] == '-' || src_[end_inner] == '+')) {
        sign = src_[end_inner];
        ++end_inner;
      }
      std::size_t end_after = match_word(end_inner, "endraw");
      if (end_after == std::string_view::npos) continue;
      char close_sign = 0;
      std::size_t close;
      if (src_.compare(end_after, 3, "-%}") == 0 || src_.compare(end_after, 3, "+%}") == 0) {
        close_sign = src_[end_after];
        close = end_after + 3;
      } else if (src_.compare(end_after, 2, "%}") == 0) {
        close = end_after + 2;
      } else {
        continue;
      }
      emit_data(control_before(src_.substr(content, open - content), sign, true));
      pos_ = open;
      close_tag(close, close_sign, true);
      return true;
    }
    error("missing end of raw directive");
  }

  void lex_tag_inside(TokenKind begin, std::size_t inner) {
    bool block = begin == TokenKind::BlockBegin;
    tokens_.push_back(Token{begin, 0, line(), src_.substr(pos_, inner - pos_)});
    pos_ = inner;
    std::string brackets;
    for (;;) {
      pos_ = skip_space(pos_);
      if (pos_ >= src_.size()) error(block ? "unexpected end of template, expected '%}'" : "unexpected end of template, expected '}}'");
      if (brackets.empty() && lex_closing(block)) return;
      char c = src_[pos_];
      if (is_digit(c)) {
        lex_number();
      } else if (is_name_start(c)) {
        std::size_t end = pos_ + 1;
        while (end < src_.size() && is_name_char(src_[end])) ++end;
        push(TokenKind::Name, end);
      } else if (c == '\'' || c == '"') {
        lex_string(c);
      } else {
        lex_operator(brackets);
      }
    }
  }

  // Recognises the tag closing at pos_; returns true (and moves past it) when there is one.
  bool lex_closing(bool block) {
    const char close0 = block ? '%' : '}';
    auto closes_at = [&](std::size_t at) {
      return at + 1 < src_.size() && src_[at] == close0 && src_[at + 1] == '}';
    };
    char first = src_[pos_];
    char sign = 0;
    std::size_t length;
    if (first == '-' && closes_at(pos_ + 1)) {
      sign = '-';
      length = 3;
    } else if (block && first == '+' && closes_at(pos_ + 1)) {
      sign = '+';
      length = 3;
    } else if (closes_at(pos_)) {
      length = 2;
    } else {
      return false;
    }
    std::string_view rest = src_.substr(pos_);
    tokens_.push_back(Token{block ? TokenKind::BlockEnd : TokenKind::VariableEnd, 0, line(), rest.substr(0, length)});
    close_tag(pos_ + length, sign, block);
    return true;
  }

  void push(TokenKind kind, std::size_t end) {
    std::string_view text = src_.substr(pos_, end - pos_);
    tokens_.push_back(Token{kind, kind == TokenKind::Operator ? pack_op(text) : std::uint16_t{0}, line(), text});
    pos_ = end;
  }

  // `(\d+_)*\d+` from `from`; returns the end, or `from` when no digit is there.
  std::size_t digit_run(std::size_t from) const {
    std::size_t i = from;
    if (i >= src_.size() || !is_digit(src_[i])) return from;
    for (;;) {
      while (i < src_.size() && is_digit(src_[i])) ++i;
      if (i + 1 < src_.size() && src_[i] == '_' && is_digit(src_[i + 1])) {
        ++i;
        continue;
      }
      return i;
    }
  }

  std::size_t exponent(std::size_t from) const {
    if (from >= src_.size() || (src_[from] != 'e' && src_[from] != 'E')) return from;
    std::size_t i = from + 1;
    if (i < src_.size() && (src_[i] == '+' || src_[i] == '-')) ++i;
    std::size_t end = digit_run(i);
    return end == i ? from : end;
  }

  void lex_number() {
    // A float is never lexed right after a dot: `x.0.1` is two subscripts.
    bool after_dot = pos_ > 0 && src_[pos_ - 1] == '.';
    std::size_t int_end = digit_run(pos_);
    if (!after_dot) {
      std::size_t end = int_end;
      bool is_float = false;
      if (end + 1 < src_.size() && src_[end] == '.' && is_digit(src_[end + 1])) {
        end = digit_run(end + 1);
        is_float = true;
      }
      std::size_t exp_end = exponent(end);
      if (exp_end != end) {
        end = exp_end;
        is_float = true;
      }
      if (is_float) {
        push(TokenKind::Float, end);
        return;
      }
    }
    // Integers: 0b / 0o / 0x forms, a decimal without leading zero, or zeros.
    char prefix = pos_ + 1 < src_.size() ? static_cast<char>(src_[pos_ + 1] | 0x20) : 0;
    if (src_[pos_] == '0' && (prefix == 'b' || prefix == 'o' || prefix == 'x')) {
      auto valid = [prefix](char c) {
        if (prefix == 'b') return c == '0' || c == '1';
        if (prefix == 'o') return c >= '0' && c <= '7';
        return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      };
      std::size_t i = pos_ + 2;
      std::size_t end = pos_ + 2;
      for (;;) {
        std::size_t j = i;
        if (j < src_.size() && src_[j] == '_') ++j;
        if (j < src_.size() && valid(src_[j])) {
          i = j + 1;
          end = i;
          continue;
        }
        break;
      }
      if (end > pos_ + 2) {
        push(TokenKind::Integer, end);
        return;
      }
    }
    if (src_[pos_] == '0') {
      std::size_t i = pos_ + 1;
      for (;;) {
        std::size_t j = i;
        if (j < src_.size() && src_[j] == '_') ++j;
        if (j < src_.size() && src_[j] == '0') {
          i = j + 1;
          continue;
        }
        break;
      }
      push(TokenKind::Integer, i);
      return;
    }
    push(TokenKind::Integer, int_end);
  }

  void lex_string(char quote) {
    std::size_t i = pos_ + 1;
    while (i < src_.size() && src_[i] != quote) {
      if (src_[i] == '\\') ++i;
      ++i;
    }
    if (i >= src_.size()) error("unterminated string");
    push(TokenKind::String, i + 1);
  }

  void lex_operator(std::string& brackets) {
    char c = src_[pos_];
    char next = pos_ + 1 < src_.size() ? src_[pos_ + 1] : 0;
    // The two-character operators: // ** == != >= <=
    if (((c == '/' || c == '*') && next == c) || ((c == '=' || c == '!' || c == '>' || c == '<') && next == '=')) {
      push(TokenKind::Operator, pos_ + 2);
      return;
    }
    static constexpr std::string_view kSingle = "+-/*%~[](){}><=.:|,;";
    if (kSingle.find(c) == std::string_view::npos) {
      std::size_t end = pos_;
      unicode::decode(src_, end);
      error("unexpected character '" + std::string(src_.substr(pos_, end - pos_)) + "'");
    }
    if (c == '(' || c == '[' || c == '{') {
      brackets += c;
    } else if (c == ')' || c == ']' || c == '}') {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (brackets.empty()) error(std::string("unexpected '") + c + "'");
      if (brackets.back() != open) {
        char expected = brackets.back() == '(' ? ')' : brackets.back() == '[' ? ']' : '}';
        error(std::string("unexpected '") + c + "', expected '" + expected + "'");
      }
      brackets.pop_back();
    }
    push(TokenKind::Operator, pos_ + 1);
  }

  std::string_view src_;
  const LexerOptions& options_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> line_starts_;
  std::size_t lines_passed_ = 0;
  // Whether the last tag closing ended with a newline (true at the start of the source): a tag
  // after it whose line holds only white space before it stands at the start of a line.
  bool line_starting_ = true;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, const LexerOptions& options) {
  return Lexer(source, options).run();
}

}  // namespace lumira::jinja::detail
