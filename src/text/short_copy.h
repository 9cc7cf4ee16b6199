// Copies of short texts without a call to memcpy: up to 16 bytes in at most two overlapping loads
// and stores that read and write exactly the text's bytes. The keys and most values of a JSON
// document are that short, and for them the call costs more than the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumira::text {

// Copies `size` bytes from `data` to `out`; returns out + size.
[[gnu::always_inline]] inline char* copy_bytes(char* out, const char* data, std::size_t size) {
  auto copy_ends = [&](auto word) {  // sizeof(word) <= size <= 2 * sizeof(word)
    decltype(word) head, tail;
    std::memcpy(&head, data, sizeof word);
    std::memcpy(&tail, data + size - sizeof word, sizeof word);
    std::memcpy(out, &head, sizeof word);
    std::memcpy(out + size - sizeof word, &tail, sizeof word);
  };
  if (size > 16) {
    std::memcpy(out, data, size);
  } else if (size >= 8) {
    copy_ends(std::uint64_t{});
  } else if (size >= 4) {
    copy_ends(std::uint32_t{});
  } else if (size > 0) {
    out[0] = data[0];
    out[size / 2] = data[size / 2];
    out[size - 1] = data[size - 1];
  }
  return out + size;
}

}  // namespace lumira::text
