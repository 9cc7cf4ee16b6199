// Lenient and strict UTF-8 reading of callers' strings, and the heap allocations handed out.
//
// The decoder walks the bytes once. ASCII is skipped eight bytes at a time; a lead byte fixes the
// range of its second byte (which excludes overlongs, surrogates and values past U+10FFFF) and the
// number of continuation bytes. A sequence that stops matching ends a maximal subpart there, and
// decoding restarts at the byte that did not match.
#include "ffi/strings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lumira::ffi {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the maximal subpart starting at `at` (1 to 4 bytes), and whether it is a whole
// well-formed sequence.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  unsigned char low = 0x80, high = 0xBF;
  std::size_t continuation;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t i = at + 1;
  for (std::size_t k = 0; k < continuation; ++k, ++i) {
    if (i >= s.size()) return {i - at, false};
    const unsigned char b = byte(i);
    const bool fits = k == 0 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {i - at, false};
  }
  return {i - at, true};
}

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

[[noreturn]] void out_of_memory() { std::abort(); }

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while ((at = skip_ascii(bytes, at)) < bytes.size()) {
    const Sequence seq = sequence_at(bytes, at);
    if (!seq.valid) return at;
    at += seq.length;
  }
  return at;
}

std::string_view read_lenient(const char* text, std::string& repaired) {
  const std::string_view bytes(text);
  std::size_t at = valid_utf8_prefix(bytes);
  if (at == bytes.size()) return bytes;
  repaired.assign(bytes.substr(0, at));
  while (at < bytes.size()) {
    const Sequence seq = sequence_at(bytes, at);
    if (seq.valid) {
      repaired.append(bytes.substr(at, seq.length));
    } else {
      repaired.append(kReplacement);
    }
    at += seq.length;
    const std::size_t run_end = skip_ascii(bytes, at);
    repaired.append(bytes.substr(at, run_end - at));
    at = run_end;
  }
  return repaired;
}

std::string lenient_string(const char* text) {
  std::string repaired;
  const std::string_view view = read_lenient(text, repaired);
  if (view.data() == repaired.data()) return repaired;
  return std::string(view);
}

char* new_c_string(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) out_of_memory();
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void* new_zeroed_array(std::size_t count, std::size_t size) {
  if (count == 0) return nullptr;
  void* out = std::calloc(count, size);
  if (out == nullptr) out_of_memory();
  return out;
}

}  // namespace lumira::ffi
