// A range of a text's bytes by offsets: what the template engines record of where their output
// came from (the places where a render printed a traced text, jinja::Value::traced and
// liquid::Tracing), and what the escaping of a prompt reads.
#pragma once

#include <cstddef>

namespace lumira::text {

// The bytes [begin, end) of a text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool operator==(const Span&) const = default;
};

}  // namespace lumira::text
