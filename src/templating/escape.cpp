// Special-token escaping of texts and of JSON values.
//
// Values are rebuilt with an explicit stack of open containers rather than by recursion
// (json::rebuild), so a value of any depth is safe. Each new container is reserved to its source's size before its
// children are added, which keeps pointers to its slots valid while a child is being built. When
// escaping changes an object key, the new key may meet an earlier one; those lookups go through a
// hash index once the object is large, so a big document costs linear time.
#include "templating/escape.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "json/tree.h"
#include "json/utf8.h"

namespace lumira::templating {
namespace {

using json::Value;

// Objects with more members than this find colliding keys through a hash index.
constexpr std::size_t kLinearKeyScan = 16;

// Inserts `insert` before every character of `text` and once at its end.
void insert_at_boundaries(const std::string& text, const std::string& insert, std::string& out) {
  out.clear();
  for (char c : text) {
    if (!json::utf8::is_continuation(static_cast<unsigned char>(c))) out += insert;
    out += c;
  }
  out += insert;
}

// What an object being filled knows of its keys.
struct KeyState {
  bool keys_changed = false;  // some key so far came out different, so collisions are possible
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> key_index;
};

// Makes `target` the escaped copy of `source` if that is a leaf, or an empty container of the
// same kind, reserved to size, if it has children. Returns true for the latter.
bool start_copy(const Value& source, Value& target, const EscapesMap& escapes) {
  switch (source.type()) {
    case Value::value_t::string:
      target = escape_special_tokens(source.get_ref<const std::string&>(), escapes);
      return false;
    case Value::value_t::array:
      target = Value::array();
      target.get_ref<Value::array_t&>().reserve(source.size());
      return !source.empty();
    case Value::value_t::object:
      target = Value::object();
      target.get_ref<Value::object_t&>().reserve(source.size());
      return !source.empty();
    default:
      target = source;
      return false;
  }
}

// The slot of the object member with `key` (escaped): an earlier member of the same key, whose
// value is then replaced, or a new member at the end.
Value& member_slot(KeyState& state, Value& object, const std::string& source_key, std::string key) {
  auto& members = object.get_ref<Value::object_t&>();
  if (!state.keys_changed && key == source_key) {
    // Source keys are unique, so no collision is possible yet.
    members.emplace_back(std::move(key), Value());
    return members.back().second;
  }
  state.keys_changed = true;
  if (members.size() < kLinearKeyScan) {
    for (auto& member : members) {
      if (member.first == key) return member.second = Value();
    }
  } else {
    if (!state.key_index) {
      state.key_index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) {
        state.key_index->emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
      }
    }
    if (const auto found = state.key_index->find(key); found != state.key_index->end()) {
      return (members.begin() + static_cast<std::ptrdiff_t>(found->second))->second = Value();
    }
  }
  members.emplace_back(std::move(key), Value());
  // The member was reserved for, so its key never moves and the index may view it.
  if (state.key_index) state.key_index->emplace(members.back().first, members.size() - 1);
  return members.back().second;
}

}  // namespace

std::string escape_special_tokens(std::string_view text, const EscapesMap& escapes) {
  std::string current(text);
  std::string next;
  for (const auto& [key, replacement] : escapes) {
    if (key.empty()) {
      insert_at_boundaries(current, replacement, next);
      current.swap(next);
      continue;
    }
    std::size_t found = current.find(key);
    if (found == std::string::npos) continue;
    next.clear();
    std::size_t from = 0;
    while (found != std::string::npos) {
      next.append(current, from, found - from);
      next += replacement;
      from = found + key.size();
      found = current.find(key, from);
    }
    next.append(current, from);
    current.swap(next);
  }
  return current;
}

Value escape_value_special_tokens(const Value& value, const EscapesMap& escapes) {
  return json::rebuild<KeyState>(
      value, [&](const Value& source, Value& target) { return start_copy(source, target, escapes); },
      [&](KeyState& state, Value& object, const std::string& source_key) -> Value& {
        return member_slot(state, object, source_key, escape_special_tokens(source_key, escapes));
      });
}

Value escape_array_special_tokens(const Value& list, const EscapesMap& escapes) {
  return escape_value_special_tokens(list, escapes);
}

Value escape_document_special_tokens(const Value& object, const EscapesMap& escapes) {
  return escape_value_special_tokens(object, escapes);
}

}  // namespace lumira::templating
