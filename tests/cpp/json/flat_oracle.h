// A document value flattened into the token form that a captured request takes (json/flat.h), for
// checking that reading the flat form gives what reading the document gives. Objects may be marked
// as mappings (keys that may repeat), which the reader builds as documents instead.
#pragma once

#include <cstring>
#include <string>

#include "json/flat.h"
#include "json/value.h"

namespace lumira::json::testing {

struct Flattened {
  memory::Arena arena;
  FlatTokens tokens{arena};
  Chain<char> texts{arena};
};

inline void flatten_text(const std::string& text, Flattened& out) {
  FlatToken& token = *out.tokens.extend(1) = FlatToken(FlatKind::Text);
  char* room = out.texts.extend(text.size());
  if (!text.empty()) std::memcpy(room, text.data(), text.size());
  token.data = room;
  token.size = text.size();
}

// `mappings`: every object at an odd depth is marked a Mapping.
inline void flatten(const Value& value, Flattened& out, bool mappings, int depth = 0) {
  switch (value.type()) {
    case Value::value_t::boolean:
      *out.tokens.extend(1) = FlatToken(FlatKind::Bool, value.get<bool>());
      return;
    case Value::value_t::number_integer:
      (*out.tokens.extend(1) = FlatToken(FlatKind::Int)).integer = value.get<std::int64_t>();
      return;
    case Value::value_t::number_unsigned:
      (*out.tokens.extend(1) = FlatToken(FlatKind::Unsigned)).unsigned_integer = value.get<std::uint64_t>();
      return;
    case Value::value_t::number_float:
      (*out.tokens.extend(1) = FlatToken(FlatKind::Float)).number = value.get<double>();
      return;
    case Value::value_t::string:
      flatten_text(value.get_ref<const std::string&>(), out);
      return;
    case Value::value_t::array: {
      FlatToken& header = *out.tokens.extend(1) = FlatToken(FlatKind::Array);
      header.size = value.size();
      for (const Value& element : value) flatten(element, out, mappings, depth + 1);
      return;
    }
    case Value::value_t::object: {
      FlatToken& header =
          *out.tokens.extend(1) = FlatToken(mappings && depth % 2 == 1 ? FlatKind::Mapping : FlatKind::Object);
      header.size = value.size();
      for (const auto& [key, member] : value.items()) {
        flatten_text(key, out);
        flatten(member, out, mappings, depth + 1);
      }
      return;
    }
    default:
      *out.tokens.extend(1) = FlatToken(FlatKind::Null);
      return;
  }
}

}  // namespace lumira::json::testing
