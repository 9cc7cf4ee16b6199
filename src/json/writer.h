// The canonical JSON writer: the one text form of every JSON value the library writes.
//
// Compact form: no whitespace outside strings, object members in insertion order, the minimal
// string escapes (", \, \b \t \n \f \r, other control characters as \u00xx, everything else as
// UTF-8 bytes), integers in decimal and floats as the shortest round-trip digits laid out in plain
// notation for magnitudes in [1e-5, 1e16) and exponent notation otherwise. Spaced form: the compact
// form with one space after every "," and ":" outside strings. Writing never fails and works at any
// nesting depth (the walk keeps its own stack).
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace lumira::json {

// Returns the compact text of `value`.
std::string write_compact(const Value& value);
// Returns the spaced text of `value` (equal to add_spaces(write_compact(value))).
std::string write_spaced(const Value& value);
// Appends the compact (spaced when `spaced`) text of `value` to `out`.
void write(const Value& value, std::string& out, bool spaced);

// Appends `text` as a JSON string, quotation marks included.
void write_string(std::string_view text, std::string& out);
// Appends what write_string writes between the quotation marks.
void write_string_content(std::string_view text, std::string& out);
// Whether write_string escapes any byte of `text`: a quotation mark, a backslash or a control
// character (otherwise it writes `text` as it is, between quotation marks).
bool needs_escape(std::string_view text);
// Appends the canonical text of a float: "1.0", "12.34", "0.001234", "1e16", "1.5e-6", "-0.0".
// CAVEAT: NaN and the infinities have no JSON form and are written as null.
void write_double(double number, std::string& out);
std::string format_double(double number);

// Returns `text` with a space after every "," and ":" that stands outside a string. Does not check
// that `text` is JSON; a separator already followed by a space gets a second one.
std::string add_spaces(std::string_view text);

}  // namespace lumira::json
