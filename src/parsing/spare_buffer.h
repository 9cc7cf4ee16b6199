// One spare buffer per thread for the text a filter holds: a filter whose held text must grow
// past kSpareMin takes the spare of its thread if it is large enough, and a filter that ends gives
// its large buffers back. A server whose streams now and then hold megabytes (a long citation, an
// unfinished tool-call string) so does not fault in fresh pages for every such stream.
//
// Measured with bench_filter: an open citation of 4 MB streamed in 4-byte writes takes about 2,900
// page faults per stream without it and none with it (median 231 against 89 ms on a loaded
// machine, 417 against 338 ms on a quiet one). A filter is not a render (it lives across writes,
// on any thread), so render memory does not serve it; this is the one place a filter keeps memory
// for the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumira::parsing::spare_buffer {

// Buffers from kSpareMin to kSpareMax bytes of capacity are kept for reuse: smaller ones cost
// malloc nothing, larger ones would hold too much memory idle. One buffer per thread.
inline constexpr std::size_t kSpareMin = 64 << 10;
inline constexpr std::size_t kSpareMax = 16 << 20;

// Moves `text` into this thread's spare buffer when that holds `size` bytes and `text` cannot.
void adopt(std::string& text, std::size_t size);

// Appends `more` to `text`, taking this thread's spare buffer when `text` outgrows kSpareMin.
inline void append(std::string& text, std::string_view more) {
  const std::size_t size = text.size() + more.size();
  if (size > text.capacity() && size >= kSpareMin) adopt(text, size);
  text.append(more);
}

// Empties `text` and frees its buffer, or keeps it as this thread's spare.
void give_back(std::string& text);

}  // namespace lumira::parsing::spare_buffer
