// The unconditional multi-character case mappings of Unicode's SpecialCasing data: "ß" upper-cases
// to "SS" and title-cases to "Ss", "ﬃ" upper-cases to "FFI", "İ" lower-cases to "i" + U+0307.
//
// These are the mappings that the one-to-one tables of utf8proc lack and that both template
// engines' case filters apply (Python's str.upper and str.lower, Ruby's String#upcase, #downcase
// and #capitalize). The language- and context-dependent rules of SpecialCasing (the final sigma,
// Turkish and Lithuanian) are not here: where an engine applies one, the engine says so.
#pragma once

#include <string>

namespace lumira::text::utf8 {

enum class CaseMapping : unsigned char { Upper, Title, Lower };

// Appends the multi-character mapping of `code_point` under `mapping` (two or three code points) to
// `out` as UTF-8 and returns true; returns false and appends nothing when `code_point` has none, so
// that the caller applies the one-to-one mapping.
bool append_special_case(CaseMapping mapping, char32_t code_point, std::string& out);

}  // namespace lumira::text::utf8
