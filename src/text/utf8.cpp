// The text-wide UTF-8 walks. ASCII, the common case, is skipped by the byte scan and copied in
// runs; only other bytes are decoded.
#include "text/utf8.h"

#include "text/byte_scan.h"

namespace lumira::text::utf8 {
using scan::ascii_end;

std::size_t valid_prefix(std::string_view text) {
  std::size_t at = 0;
  while ((at = ascii_end(text, at)) < text.size()) {
    const Sequence s = decode(text, at);
    if (!s.valid) return at;
    at += s.length;
  }
  return at;
}

void append_lossy(std::string_view text, std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run_end = ascii_end(text, at);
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

}  // namespace lumira::text::utf8
