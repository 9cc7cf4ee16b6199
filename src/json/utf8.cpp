// The text-wide UTF-8 walks. ASCII, the common case, is skipped eight bytes at a time and copied
// in runs; only other bytes are decoded.
#include "json/utf8.h"

#include <cstdint>
#include <cstring>

namespace lumira::json::utf8 {
namespace {

// Skips ASCII from `at`, eight bytes at a time while possible.
std::size_t skip_ascii(std::string_view s, std::size_t at) {
  while (at + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    if (word & 0x8080808080808080ULL) break;
    at += 8;
  }
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  return at;
}

}  // namespace

std::size_t valid_prefix(std::string_view text) {
  std::size_t at = 0;
  while ((at = skip_ascii(text, at)) < text.size()) {
    const Sequence s = decode(text, at);
    if (!s.valid) return at;
    at += s.length;
  }
  return at;
}

void append_lossy(std::string_view text, std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run_end = skip_ascii(text, at);
    out.append(text.substr(at, run_end - at));
    at = run_end;
    if (at == text.size()) break;
    const Sequence s = decode(text, at);
    if (s.valid) {
      out.append(text.substr(at, s.length));
    } else {
      out.append(kReplacement);
    }
    at += s.length;
  }
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_lossy(text, out);
  return out;
}

}  // namespace lumira::json::utf8
