// Character counting and case mapping for the string filters.
#include "liquid/unicode.h"

#include <utf8proc.h>

#include "liquid/context.h"
#include "text/special_casing.h"

namespace lumira::liquid {

using text::utf8::CaseMapping;
using text::utf8::append_special_case;

// ASCII bytes take a fast path. Any other character advances through next_codepoint, which moves
// an invalid byte forward by one, so each such byte counts as one character.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_codepoint(text, pos);
    }
    ++count;
  }
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  // The loop stops at the end of the text, so an index past the last character yields text.size().
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_codepoint(text, pos);
    }
  }
  return pos;
}

namespace {

// utf8proc's one-to-one mapping, used only when no special case applied.
char32_t simple_case(CaseMapping mapping, char32_t cp) {
  switch (mapping) {
    case CaseMapping::Upper:
      return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
    case CaseMapping::Title:
      return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(cp)));
    case CaseMapping::Lower:
      return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
  }
  return cp;
}

// Maps the characters of text[pos..] with `mapping` onto `out`. A character can map to up to
// three times its bytes, so the size is checked as the text grows.
void map_case(std::string_view text, std::size_t pos, CaseMapping mapping, std::string& out) {
  while (pos < text.size()) {
    // The size is checked before each character, and the callers check once more after the last
    // one.
    Context::check_text(out);
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      char c = static_cast<char>(byte);
      // ASCII is mapped inline: Lower maps A–Z, while Upper and Title both map a–z.
      if (mapping == CaseMapping::Lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      } else if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 32);
      }
      out += c;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const std::int32_t cp = next_codepoint(text, pos);
    // An invalid byte is copied through unchanged.
    if (cp < 0) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    // Multi-character special cases are tried first, and the one-to-one table is the fallback.
    if (!append_special_case(mapping, static_cast<char32_t>(cp), out)) {
      append_utf8(simple_case(mapping, static_cast<char32_t>(cp)), out);
    }
  }
}

}  // namespace

std::string upcase(std::string_view text) {
  std::string out;
  // The reserve is only a first guess, since mapped text can grow longer than the input.
  out.reserve(text.size());
  map_case(text, 0, CaseMapping::Upper, out);
  Context::check_text(out);
  return out;
}

std::string downcase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  map_case(text, 0, CaseMapping::Lower, out);
  Context::check_text(out);
  return out;
}

std::string capitalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Empty text returns at once, because next_codepoint requires at least one byte.
  if (text.empty()) return out;
  std::size_t pos = 0;
  const std::int32_t cp = next_codepoint(text, pos);
  if (cp < 0) {
    // An invalid first byte is kept as it is, and the rest of the text is still lowercased.
    out.append(text.substr(0, pos));
  } else if (!append_special_case(CaseMapping::Title, static_cast<char32_t>(cp), out)) {
    append_utf8(simple_case(CaseMapping::Title, static_cast<char32_t>(cp)), out);
  }
  map_case(text, pos, CaseMapping::Lower, out);
  Context::check_text(out);
  return out;
}

std::string_view lstrip(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_strip_space(text[start])) ++start;
  return text.substr(start);
}

std::string_view rstrip(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_strip_space(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string_view strip(std::string_view text) { return rstrip(lstrip(text)); }

bool is_blank_text(std::string_view text) {
  for (char c : text) {
    // Unlike strip, a NUL here makes the text not blank, because only is_space is tested.
    if (!is_space(c)) return false;
  }
  return true;
}

}  // namespace lumira::liquid
