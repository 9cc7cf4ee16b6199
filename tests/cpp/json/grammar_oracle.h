// A strict whole-document reference for the JSON grammar, for checking the incremental scanner.
//
// nlohmann's reader refuses numbers beyond the double range ("1e999"), which the grammar allows
// and the scanner accepts. Exponent digits are zeroed first: inside a string, a literal or junk
// that changes no verdict, and in a number it keeps the value finite (a text of a few hundred
// bytes has no mantissa that overflows).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace lumira::json::testing {

inline bool is_json_grammar(std::string doc) {
  // The reader stops at a NUL byte as if the text ended there; JSON has no place for one.
  if (doc.find('\0') != std::string::npos) return false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] != 'e' && doc[i] != 'E') continue;
    std::size_t j = i + 1;
    if (j < doc.size() && (doc[j] == '+' || doc[j] == '-')) ++j;
    for (; j < doc.size() && doc[j] >= '0' && doc[j] <= '9'; ++j) doc[j] = '0';
    i = j - 1;
  }
  return nlohmann::json::accept(doc);
}

}  // namespace lumira::json::testing
