// Cutting the template into tokens, and taking tag and output tokens apart.
#include "liquid/tokenizer.h"

#include <algorithm>

#include "liquid/unicode.h"

namespace lumira::liquid {

// The stored position is reused until it falls behind `from`. For example, with "%}" found at 40,
// searches from 10 and 30 both return 40 without scanning again.
std::size_t Tokenizer::Close::find(std::string_view source, std::size_t from) {
  // Once a search returns npos, `at` stays npos and no later call searches again.
  if (!searched || (at != std::string_view::npos && at < from)) at = source.find(text, from);
  searched = true;
  return at;
}

// Scans for the next "{{" or "{%". Any text before it becomes a Text token of its own, and the
// opening is returned on the next call.
bool Tokenizer::next(Token& token) {
  if (pos_ >= source_.size()) return false;
  std::size_t open = pos_;
  while (true) {
    open = source_.find('{', open);
    // A '{' in the final byte cannot start a delimiter, so the rest of the source is text.
    if (open == std::string_view::npos || open + 1 >= source_.size()) {
      open = std::string_view::npos;
      break;
    }
    // A lone '{' is plain text, and the scan resumes one byte further on.
    if (source_[open + 1] == '{' || source_[open + 1] == '%') break;
    ++open;
  }
  std::size_t end;
  if (open == std::string_view::npos) {
    token.kind = Token::Kind::Text;
    end = source_.size();
  } else if (open > pos_) {
    token.kind = Token::Kind::Text;
    end = open;
  } else if (source_[open + 1] == '%') {
    token.kind = Token::Kind::Tag;
    const std::size_t close = tag_close_.find(source_, open + 2);
    // Without a "%}", the token is only the two bytes "{%", and split_tag then rejects it as too
    // short.
    end = close == std::string_view::npos ? open + 2 : close + 2;
  } else {
    token.kind = Token::Kind::Output;
    const std::size_t close = output_close_.find(source_, open + 2);
    if (close == std::string_view::npos) {
      end = open + 2;
    } else {
      // The output ends at the first '}' and takes one more '}' only when one follows directly.
      // "{{ a }" therefore ends at a single brace, which split_output rejects.
      end = close + 1 < source_.size() && source_[close + 1] == '}' ? close + 2 : close + 1;
    }
  }
  token.text = source_.substr(pos_, end - pos_);
  token.line = line_;
  // Counting the token's newlines keeps line_ right for the token that follows.
  line_ += static_cast<std::size_t>(std::count(token.text.begin(), token.text.end(), '\n'));
  pos_ = end;
  return true;
}

bool split_tag(const Token& token, TagParts& parts) {
  const std::string_view text = token.text;
  if (text.size() < 4 || text.substr(0, 2) != "{%" || text.substr(text.size() - 2) != "%}") return false;
  std::string_view inner = text.substr(2, text.size() - 4);
  // trim_left tests the byte after "{%". Only a leading '-' is then removed from the inner text.
  parts.trim_left = text[2] == '-';
  parts.trim_right = text[text.size() - 3] == '-';
  if (!inner.empty() && inner.front() == '-') inner.remove_prefix(1);
  std::size_t pos = 0;
  std::size_t newlines = 0;
  while (pos < inner.size() && is_space(inner[pos])) newlines += inner[pos++] == '\n';
  const std::size_t name_start = pos;
  // '#' is a complete name by itself, so "{%# note %}" needs no space after it.
  if (pos < inner.size() && inner[pos] == '#') {
    ++pos;
  } else {
    while (pos < inner.size() && is_word(inner[pos])) ++pos;
  }
  if (pos == name_start) return false;
  parts.name = inner.substr(name_start, pos - name_start);
  while (pos < inner.size() && is_space(inner[pos])) newlines += inner[pos++] == '\n';
  parts.line = token.line + newlines;
  std::string_view markup = inner.substr(pos);
  // The trailing '-' of "-%}" is removed, but any whitespace before it stays in the markup.
  if (!markup.empty() && markup.back() == '-') markup.remove_suffix(1);
  parts.markup = markup;
  return true;
}

bool split_output(const Token& token, OutputParts& parts) {
  const std::string_view text = token.text;
  // Only the closing "}}" is checked, because the tokenizer makes Output tokens only at "{{".
  if (text.size() < 4 || text.substr(text.size() - 2) != "}}") return false;
  std::string_view inner = text.substr(2, text.size() - 4);
  parts.trim_left = text[2] == '-';
  parts.trim_right = text[text.size() - 3] == '-';
  if (!inner.empty() && inner.front() == '-') inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '-') inner.remove_suffix(1);
  parts.markup = inner;
  return true;
}

}  // namespace lumira::liquid
