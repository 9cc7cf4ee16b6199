// The messages of the record layer: unknown and missing fields, arrays of the wrong length and
// values of the wrong kind.
#include "json/record_reader.h"

#include <string>

namespace lumira::json::detail {

// "unknown field `k`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`, `c`".
ReadStatus unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string message = "unknown field `";
  message += key;
  message += "`, expected ";
  if (keys.size() >= 3) message += "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) message += keys.size() == 2 ? " or " : ", ";
    message += '`';
    message += keys[i];
    message += '`';
  }
  return ReadStatus::fail(std::move(message));
}

ReadStatus missing_field(std::string_view key) {
  std::string message = "missing field `";
  message += key;
  message += '`';
  return ReadStatus::fail(std::move(message));
}

ReadStatus record_too_short(std::size_t index, std::string_view name, std::size_t field_count) {
  std::string expected = "struct ";
  expected += name;
  expected += " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
  return invalid_length(index, expected);
}

ReadStatus record_too_long(std::size_t length) { return invalid_length(length, "fewer elements in array"); }

ReadStatus not_a_record(const Value& found, std::string_view name) {
  std::string expected = "struct ";
  expected += name;
  return invalid_type(found, expected);
}

}  // namespace lumira::json::detail
