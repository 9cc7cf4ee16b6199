// Loop segments and the array filters' view of their input.
#include "liquid/collection.h"

#include <algorithm>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/limits.h"

namespace lumira::liquid {
namespace {

// The number of items a segment can hold: elements, members or integers. Any other kind counts as
// none, and Segment::of handles strings before it asks.
std::int64_t length_of(const Value& collection) {
  switch (collection.kind()) {
    case Value::Kind::Array:
      return static_cast<std::int64_t>(collection.as_array().size());
    case Value::Kind::Object:
      return static_cast<std::int64_t>(collection.as_object().size());
    case Value::Kind::Range:
      return collection.as_range().size();
    default:
      return 0;
  }
}

// Appends the items of `items` and of the arrays inside it to `out`. An array met costs an
// operation, empty or not: a list of empty lists gives nothing, but is read all the same.
void flatten_into(Context& context, const Array& items, Array& out, int depth) {
  // Depth counts arrays inside arrays, with the filter's input at 0, so the recursion stops at
  // kMaxValueDepth levels instead of running the stack out.
  if (depth > kMaxValueDepth) detail::fail(ErrorKind::LimitExceeded, "array nested too deeply to flatten");
  for (const Value& item : items) {
    if (item.kind() == Value::Kind::Array) {
      context.charge(1);
      flatten_into(context, item.as_array(), out, depth + 1);
    } else {
      // Checked before each push, so the flattened list never grows past kMaxArrayLength however
      // the nesting splits its elements.
      if (out.size() >= kMaxArrayLength) {
        detail::fail(ErrorKind::LimitExceeded, "array longer than " + std::to_string(kMaxArrayLength) + " elements");
      }
      out.push_back(item);
    }
  }
}

}  // namespace

Segment Segment::of(const Value& collection, std::int64_t from, std::optional<std::int64_t> to) {
  Segment segment;
  segment.collection_ = collection;
  if (collection.is_string()) {
    // A string is one item, whatever the offset and limit.
    segment.count_ = collection.as_string().empty() ? 0 : 1;
    return segment;
  }
  // Offsets are clamped, not checked: from 2 and to 10 over five items give start 2 and end 5, so
  // three items; a start at or past the end gives an empty segment.
  const std::int64_t length = length_of(collection);
  const std::int64_t start = std::max<std::int64_t>(from, 0);
  std::int64_t end = length;
  if (to) end = std::min(end, *to);
  segment.start_ = start;
  segment.count_ = end > start ? end - start : 0;
  return segment;
}

Value Segment::at(std::int64_t index) const {
  // Reversal reads the same window from its far end: with start 1, count 3 and reversed, index 0
  // reads position 3.
  const std::int64_t position = start_ + (reversed_ ? count_ - 1 - index : index);
  switch (collection_.kind()) {
    case Value::Kind::Array:
      return collection_.as_array()[static_cast<std::size_t>(position)];
    case Value::Kind::Object: {
      const auto& entry = collection_.as_object().entries()[static_cast<std::size_t>(position)];
      // An object member becomes the two-item array [key, value], the pair a for loop over an
      // object binds.
      return Value::array(Array{Value::string(entry.first), entry.second});
    }
    case Value::Kind::Range:
      return Value::integer(collection_.as_range().first + position);
    default:
      // Only a non-empty string reaches here with a valid index, as the segment's single item.
      return collection_;
  }
}

Array to_items(Context& context, const Value& value) {
  Array items;
  switch (value.kind()) {
    case Value::Kind::Nil:
      break;
    case Value::Kind::Array:
      flatten_into(context, value.as_array(), items, 0);
      break;
    case Value::Kind::Range: {
      const Range& range = value.as_range();
      // Checked before reserving, so a huge range fails instead of allocating its whole length.
      if (range.size() > static_cast<std::int64_t>(kMaxArrayLength)) {
        detail::fail(ErrorKind::LimitExceeded, "range longer than " + std::to_string(kMaxArrayLength) + " elements");
      }
      items.reserve(static_cast<std::size_t>(range.size()));
      for (std::int64_t i = 0; i < range.size(); ++i) items.push_back(Value::integer(range.first + i));
      break;
    }
    default:
      items.push_back(value);
  }
  // Charged once, after the list is built, for each item it holds; nil costs nothing.
  context.charge(items.size() * kElementOperations);
  return items;
}

}  // namespace lumira::liquid
