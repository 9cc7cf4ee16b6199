// Encoding filters: HTML escaping (escape, h, escape_once), URL coding (url_encode, url_decode),
// Base64 (base64_encode/decode and their URL-safe forms), strip_html and newline_to_br.
//
// `date` is not provided: formatting times has no use in prompt templates and would pull a time
// zone database into the library.
#include <algorithm>
#include <array>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/filter_support.h"
#include "liquid/filters.h"
#include "liquid/limits.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"
#include "text/search.h"

namespace lumira::liquid {
namespace {

using Args = std::span<const Value>;

// Implements the encoding filters as byte-level rewrites of an operand's text: each reads the text
// through operand_text, writes a new string and returns it through text_result, which charges it
// and checks it against kMaxTextBytes. The encoders that can expand call Context::check_text
// before each append, and base64_encode checks its computed length up front. The decoders pass
// their bytes through decoded_text, which fails unless the bytes form valid UTF-8. strip_html
// works in two passes: first it removes whole script, comment and style blocks, then it removes
// the tags left in the result.
const char* html_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    // Only these five bytes are replaced. Every other byte passes through, the bytes of multibyte
    // UTF-8 included.
    default: return nullptr;
  }
}

// The encoders below write up to seven bytes per byte read, so they check the size as they go.
Value filter_escape(Context& c, const Value& input, Args) {
  // A nil input gives nil rather than an empty string.
  if (input.is_nil()) return Value();
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The check runs before each append, so the output can pass the limit by at most one entity
    // before it is caught.
    Context::check_text(out);
    if (const char* entity = html_entity(ch)) {
      out += entity;
    } else {
      out += ch;
    }
  }
  return text_result(c, std::move(out));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether text[pos] is an "&" that starts an entity (&name; or &#digits;), which escape_once keeps.
bool starts_entity(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  // A name is one or more ASCII letters. A digit ends the name, so "&frac12;" is not kept as an
  // entity.
  if (i < text.size() && is_alpha(text[i])) {
    while (i < text.size() && is_alpha(text[i])) ++i;
  } else if (i < text.size() && text[i] == '#') {
    // A numeric entity needs at least one decimal digit after "#": "&#39;" is kept, while "&#;"
    // and "&#x27;" are escaped.
    const std::size_t digits = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) return false;
  } else {
    return false;
  }
  // Both forms must have ";" right where the letters or digits stop, so an "&amp" at the end of
  // the text is escaped.
  return i < text.size() && text[i] == ';';
}

Value filter_escape_once(Context& c, const Value& input, Args) {
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    Context::check_text(out);
    const char* entity = html_entity(text[i]);
    // Only an "&" can be spared. "<", ">" and quotes are always escaped, so "&lt;<" becomes
    // "&lt;&lt;".
    if (entity != nullptr && !(text[i] == '&' && starts_entity(text, i))) {
      out += entity;
    } else {
      out += text[i];
    }
  }
  return text_result(c, std::move(out));
}

constexpr char kHex[] = "0123456789ABCDEF";

Value filter_url_encode(Context& c, const Value& input, Args) {
  if (input.is_nil()) return Value();
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    Context::check_text(out);
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes for which is_word holds, and ".", "-" and "~", pass unchanged.
    if (is_word(ch) || ch == '.' || ch == '-' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      // A space becomes "+", not "%20".
      out += '+';
    } else {
      out += '%';
      // Every other byte becomes %XX in upper-case hex, each byte of a multibyte character
      // included. "/" is byte 47, and 47 >> 4 = 2 and 47 & 15 = 15 give "%2F".
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return text_result(c, std::move(out));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit, and url_decode then copies the "%" as it is.
  return -1;
}

bool valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_codepoint moves pos forward. A negative result anywhere rejects the whole text.
    if (next_codepoint(text, pos) < 0) return false;
  }
  return true;
}

// Decoded bytes become a string only when they are UTF-8: every text the engine makes stays valid.
Value decoded_text(Context& c, std::string bytes) {
  if (!valid_utf8(bytes)) detail::fail(ErrorKind::InvalidArgument, "the decoded bytes are not valid UTF-8");
  return text_result(c, std::move(bytes));
}

Value filter_url_decode(Context& c, const Value& input, Args) {
  if (input.is_nil()) return Value();
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // Hex digits of either case give one byte, so "%2f" and "%2F" both become "/". Bytes from
      // several escapes may form one multibyte character, and UTF-8 is checked only at the end.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return decoded_text(c, std::move(out));
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes, bool url_safe) {
  // The output length is known before encoding: each started group of three bytes gives four
  // symbols, so 5 bytes give (5 + 2) / 3 * 4 = 8. An over-long result is refused before any memory
  // is reserved.
  if ((bytes.size() + 2) / 3 * 4 > kMaxTextBytes) Context::text_too_long();
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto symbol = [&](unsigned index) {
    const char ch = kBase64[index];
    // The URL-safe alphabet differs in two symbols only, "-" for "+" and "_" for "/", and the "="
    // padding is kept.
    if (url_safe && ch == '+') return '-';
    if (url_safe && ch == '/') return '_';
    return ch;
  };
  std::size_t i = 0;
  // Each whole group of three bytes becomes 24 bits, read six at a time from the top.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += symbol(n >> 18);
    out += symbol((n >> 12) & 63);
    out += symbol((n >> 6) & 63);
    out += symbol(n & 63);
  }
  // One byte left over gives two symbols and "==", and two bytes left over give three symbols and
  // "=". So 4 bytes encode to one full group plus two symbols and "==", 8 characters in all.
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += symbol(n >> 18);
    out += symbol((n >> 12) & 63);
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += symbol(n >> 18);
    out += symbol((n >> 12) & 63);
    out += symbol((n >> 6) & 63);
    out += '=';
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Only the standard alphabet is accepted here. The URL-safe symbols are translated by the caller
  // before decoding.
  return -1;
}

// RFC 4648 decoding without tolerance: the length a multiple of 4, padding only at the end, no
// stray characters and no set bits after the last byte (Ruby's strict_decode64).
bool base64_decode(std::string_view text, std::string& out) {
  // A length that is not a multiple of 4 fails at once. An empty text passes and gives no bytes.
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char ch = text[i + static_cast<std::size_t>(k)];
      // "=" counts as padding only in the last group, and only in its third or fourth place.
      // Anywhere else, base64_value rejects it.
      if (ch == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // A symbol after padding fails, so "ab=c" is rejected.
      if (padding > 0) return false;
      values[k] = base64_value(ch);
      if (values[k] < 0) return false;
    }
    const unsigned n = (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
                       (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    out += static_cast<char>(n >> 16);
    // With two "=", only 8 bits carry data, and the rest of the second symbol must be zero. So
    // "QQ==" decodes but "QR==" fails.
    if (padding == 2 && (n & 0xFFFF) != 0) return false;
    if (padding == 1 && (n & 0xFF) != 0) return false;
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

Value filter_base64_encode(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, base64_encode(operand_text(c, input, scratch), false));
}

Value filter_base64_url_safe_encode(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, base64_encode(operand_text(c, input, scratch), true));
}

Value filter_base64_decode(Context& c, const Value& input, Args) {
  std::string scratch;
  std::string out;
  if (!base64_decode(operand_text(c, input, scratch), out)) {
    detail::fail(ErrorKind::InvalidArgument, "invalid base64 provided to base64_decode");
  }
  return decoded_text(c, std::move(out));
}

Value filter_base64_url_safe_decode(Context& c, const Value& input, Args) {
  std::string scratch;
  std::string text(operand_text(c, input, scratch));
  // Ruby pads a text without "=" to a multiple of 4 before decoding.
  if ((text.empty() || text.back() != '=') && text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
  for (char& ch : text) {
    // The translation to the standard alphabet runs after padding. A "+" or "/" already in the
    // text passes unchanged.
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
  }
  std::string out;
  if (!base64_decode(text, out)) {
    detail::fail(ErrorKind::InvalidArgument, "invalid base64 provided to base64_url_safe_decode");
  }
  return decoded_text(c, std::move(out));
}

Value filter_strip_html(Context& c, const Value& input, Args) {
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  // First the blocks whose contents go too: <script ...</script>, <!-- ... -->, <style ...</style>.
  // The next opening of each kind is remembered until the text passes it, and a kind that is not
  // closed after one place is not closed after any later one: the text is read in linear time.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBlocks{
      {{"<script", "</script>"}, {"<!--", "-->"}, {"<style", "</style>"}}};
  constexpr std::size_t kNone = std::string_view::npos;
  std::array<std::size_t, kBlocks.size()> next_open{};
  // Each kind is searched once up front. Later searches start at the reading position, which only
  // moves forward, so no part of the text is searched twice for the same kind.
  for (std::size_t k = 0; k < kBlocks.size(); ++k) next_open[k] = text::TextSearch(kBlocks[k].first).find(text);
  std::array<bool, kBlocks.size()> unclosed{};
  std::string stage;
  stage.reserve(text.size());
  // For example, "a<!--x-->b<script>" leaves "ab<script>" after this pass, since the unclosed
  // script opening is kept, and the tag pass then drops "<script>".
  for (std::size_t i = 0; i < text.size();) {
    // The kind that opens first; the text up to it stays.
    std::size_t first = kNone;
    std::size_t kind = 0;
    for (std::size_t k = 0; k < kBlocks.size(); ++k) {
      if (unclosed[k] || next_open[k] == kNone) continue;
      // An opening that the text has already passed, because it lay inside a removed block, is
      // searched for again from the current position.
      if (next_open[k] < i) next_open[k] = text::TextSearch(kBlocks[k].first).find(text, i);
      if (next_open[k] < first) {
        first = next_open[k];
        kind = k;
      }
    }
    if (first == kNone) {
      stage.append(text.substr(i));
      break;
    }
    stage.append(text.substr(i, first - i));
    const auto& [open, close] = kBlocks[kind];
    // The closing is searched for after the whole opening, so "<!-->" does not close itself.
    const std::size_t end = text::TextSearch(close).find(text, first + open.size());
    if (end == kNone) {
      unclosed[kind] = true;
      // An unclosed kind is dropped from the search for the rest of the text, and the loop
      // restarts at its opening, which is kept as text: "a<!--b" stays whole for the tag pass.
      i = first;
      continue;
    }
    i = end + close.size();
  }
  // Then every tag: a "<" with a ">" after it, up to the first such ">"; once no ">" follows,
  // every "<" stays.
  std::string out;
  out.reserve(stage.size());
  // The last ">" bounds the tag pass, since a "<" after it can open no tag and is kept. So "1 < 2"
  // is unchanged, and "a<b>c<d" gives "ac<d".
  const std::size_t last_close = stage.rfind('>');
  bool in_tag = false;
  for (std::size_t i = 0; i < stage.size(); ++i) {
    const char ch = stage[i];
    if (in_tag) {
      // The ">" that ends a tag is dropped with the tag. Tags do not nest, so "<a<b>c>" leaves
      // "c>".
      in_tag = ch != '>';
    } else if (ch == '<' && last_close != std::string::npos && i < last_close) {
      in_tag = true;
    } else {
      out += ch;
    }
  }
  return text_result(c, std::move(out));
}

Value filter_newline_to_br(Context& c, const Value& input, Args) {
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    Context::check_text(out);
    if (text[i] == '\n') {
      // "\n" and "\r\n" each become "<br />" followed by "\n". The "\r" of a pair is dropped, and
      // a lone "\r" is kept.
      out += "<br />\n";
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<br />\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return text_result(c, std::move(out));
}

// "h" is a second name for escape, with the same function and arity.
constexpr FilterSpec kEncodingFilters[] = {
    {"escape", filter_escape, 0, 0},
    {"h", filter_escape, 0, 0},
    {"escape_once", filter_escape_once, 0, 0},
    {"url_encode", filter_url_encode, 0, 0},
    {"url_decode", filter_url_decode, 0, 0},
    {"base64_encode", filter_base64_encode, 0, 0},
    {"base64_decode", filter_base64_decode, 0, 0},
    {"base64_url_safe_encode", filter_base64_url_safe_encode, 0, 0},
    {"base64_url_safe_decode", filter_base64_url_safe_decode, 0, 0},
    {"strip_html", filter_strip_html, 0, 0},
    {"newline_to_br", filter_newline_to_br, 0, 0},
};

}  // namespace

std::span<const FilterSpec> encoding_filters() { return kEncodingFilters; }

}  // namespace lumira::liquid
