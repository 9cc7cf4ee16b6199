// Whitespace and case mapping; see unicode.h. The multi-character mappings are the unconditional
// entries of Unicode's SpecialCasing data (text/special_casing.h), which Python's str.upper and
// str.lower apply; the final-sigma rule, which Python adds, is here.
#include "jinja/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "text/special_casing.h"

namespace lumira::jinja::unicode {
namespace {

// Cased in the sense the final-sigma rule uses: ASCII letters are tested directly, and any other
// character counts when it is an upper-case, lower-case or title-case letter or when utf8proc's
// simple lower or upper mapping changes it.
bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
             utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c);
  }
}

// The fixed set of punctuation is tested first because it is case-ignorable whatever its category.
// Above ASCII, nonspacing and enclosing marks, format characters, modifier letters and modifier
// symbols also count, and these are skipped when the final-sigma rule looks past the sigma.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case '\'': case '.': case ':': case '^': case '`': case 0x00B7: case 0x0387: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  if (c < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Capital sigma lower-cases to final sigma when a cased letter precedes it (`cased_before`, with
// case-ignorable characters skipped) and none follows it.
bool is_final_sigma(std::string_view text, std::size_t end, bool cased_before) {
  // With no cased letter before it, the sigma starts a word and keeps its ordinary form. Otherwise
  // the characters after it are walked past case-ignorable ones, and the first other character
  // decides. Reaching the end of the text or an invalid byte counts as the end of the word, so the
  // final form is chosen.
  if (!cased_before) return false;
  std::size_t pos = end;
  while (pos < text.size()) {
    char32_t c = decode(text, pos);
    if (c == kInvalid) return true;
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

}  // namespace

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Walks back one character at a time. An ASCII byte is tested directly; for a higher byte it steps
// back over continuation bytes to a possible lead byte and decodes forward. The character is
// stripped only when that decode ends exactly at `end` and gives a space. For example, a trailing
// three-byte space moves `start` back two bytes and `end` drops by 3.
std::string_view rstrip(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!is_space(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && text::utf8::is_continuation(static_cast<unsigned char>(text[start])) && end - start < 4) --start;
    std::size_t pos = start;
    char32_t c = decode(text, pos);
    if (pos != end) {
      // The trailing bytes do not form one character: an invalid byte, which is no space.
      break;
    }
    if (c == kInvalid || !is_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view lstrip(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t c = decode(text, next);
    // Stops at the first invalid byte or non-space, so an invalid byte is never stripped.
    if (c == kInvalid || !is_space(c)) break;
    pos = next;
  }
  return text.substr(pos);
}

// An empty text is not all space, as with Python's str.isspace.
bool all_space(std::string_view text) { return !text.empty() && lstrip(text).empty(); }

bool to_lower(std::string_view text, std::string& out, std::size_t max_bytes) {
  // Reserves for a result of the same length as the input, but never more than the limit.
  out.reserve(out.size() + std::min(text.size(), max_bytes));
  // The last character that is not case-ignorable, for the final-sigma rule.
  char32_t last_significant = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // The bound is tested before each character, so `out` can pass `max_bytes` by one character's
    // mapping. The final test catches that case.
    if (out.size() > max_bytes) return false;
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++pos;
      if (!is_case_ignorable(b)) last_significant = b;
      continue;
    }
    std::size_t start = pos;
    char32_t c = decode(text, pos);
    // An invalid byte is copied unchanged and resets the run of letters, so a capital sigma right
    // after it is never final.
    if (c == kInvalid) {
      out += text[start];
      last_significant = 0;
      continue;
    }
    if (c == 0x03A3) {
      // A zero `last_significant` means no earlier character counts, at the start of the text or
      // after an invalid byte.
      bool cased_before = last_significant != 0 && is_cased(last_significant);
      append_utf8(is_final_sigma(text, pos, cased_before) ? 0x03C2 : 0x03C3, out);
    } else if (!text::utf8::append_special_case(text::utf8::CaseMapping::Lower, c, out)) {
      // No multi-character expansion exists for `c`, so utf8proc's simple mapping is used; a
      // caseless character maps to itself.
      append_utf8(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))), out);
    }
    if (!is_case_ignorable(c)) last_significant = c;
  }
  return out.size() <= max_bytes;
}

bool to_upper(std::string_view text, std::string& out, std::size_t max_bytes) {
  // Makes the same walk as to_lower, without the sigma rule or the tracking of the previous
  // letter, since upper-casing has no context-dependent case.
  out.reserve(out.size() + std::min(text.size(), max_bytes));
  for (std::size_t pos = 0; pos < text.size();) {
    if (out.size() > max_bytes) return false;
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t c = decode(text, pos);
    if (c == kInvalid) {
      out += text[start];
    } else if (!text::utf8::append_special_case(text::utf8::CaseMapping::Upper, c, out)) {
      append_utf8(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))), out);
    }
  }
  return out.size() <= max_bytes;
}

}  // namespace lumira::jinja::unicode
