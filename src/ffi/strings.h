// Strings across the C boundary: reading callers' NUL-terminated UTF-8 (leniently or strictly)
// and handing out heap C strings that the C free functions release with std::free.
//
// Lenient reading replaces each maximal invalid subpart (the longest prefix of a well-formed
// sequence, or a single byte that starts none) with one U+FFFD, as the Unicode standard's
// "substitution of maximal subparts" does: F0 9F 98 is one U+FFFD, FF FE are two. Valid input,
// the common case, is not copied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace lumira::ffi {

// Reads `text` (non-NULL, NUL-terminated) leniently. Returns a view of the caller's bytes when
// they are valid UTF-8, else a view of `repaired`, which then holds the replaced text. The view
// lives as long as both the caller's text and `repaired`.
std::string_view read_lenient(const char* text, std::string& repaired);

// The same, returning an owned copy.
std::string lenient_string(const char* text);

// Returns the length of the longest valid UTF-8 prefix of `bytes`; equal to its size iff valid.
inline std::size_t valid_utf8_prefix(std::string_view bytes) { return text::utf8::valid_prefix(bytes); }

// Returns a new heap C string (std::malloc) holding `text`. REQUIRES: `text` holds no NUL byte.
// Exhausted memory ends the process.
char* new_c_string(std::string_view text);

// Returns zeroed heap storage for `count` objects of T (std::calloc), or NULL when count is 0.
// Exhausted memory ends the process.
void* new_zeroed_array(std::size_t count, std::size_t size);
template <class T>
T* new_array(std::size_t count) {
  return static_cast<T*>(new_zeroed_array(count, sizeof(T)));
}
template <class T>
T* new_record() {
  return static_cast<T*>(new_zeroed_array(1, sizeof(T)));
}

}  // namespace lumira::ffi
