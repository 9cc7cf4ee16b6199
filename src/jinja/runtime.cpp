// The per-render runtime: budget accounting and loop items (see runtime.h); lists, maps and
// records made in an arena.
#include "jinja/runtime.h"

#include <algorithm>
#include <bit>
#include <new>

namespace lumira::jinja {

// Strings and filtered loops are materialized into items; any other sequence is indexed in place,
// where a map yields its i-th key and a list its i-th item.
Value LoopData::item(std::size_t i) const {
  if (materialized) return items[i];
  if (sequence.is_map()) return detail::map_key(sequence, i);
  return detail::list_item(sequence, i);
}

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

void Runtime::out_of_budget() {
  fail(ErrorKind::LimitExceeded,
       "the render took more than " + std::to_string(limits_.max_operations) + " operations");
}

// A text longer than the whole output limit fails at once. Otherwise it costs bytes /
// kBytesPerStep steps, rounded down, so a text shorter than kBytesPerStep bytes costs nothing.
void Runtime::charge_bytes(std::size_t bytes) {
  if (bytes > limits_.max_output_bytes) text_too_long(limits_.max_output_bytes);
  charge(bytes / kBytesPerStep);
}

// Refuses a count above kMaxCollectionItems before charging, then charges one step per item.
void Runtime::charge_items(std::size_t items) {
  if (items > kMaxCollectionItems) {
    fail(ErrorKind::LimitExceeded, "a list would have more than " + std::to_string(kMaxCollectionItems) + " items");
  }
  charge(items);
}

// Charges for `size` items and reserves room for them, but the list starts empty: the caller
// appends the items.
Value Runtime::new_list(std::size_t size) {
  charge_items(size);
  Value list = Value::make_list(ListData::new_in(arena_));
  list.list().items.reserve(size);
  return list;
}

Value Runtime::new_map(std::size_t size) {
  charge_items(size);
  Value map = Value::make_map(MapData::new_in(arena_));
  map.map().entries.reserve(size);
  return map;
}

namespace {
// Only arena-made lists and maps record a depth; every other value counts as 0 here.
std::uint32_t depth_of(const Value& value) {
  if (value.type() == Value::Type::List) return value.list().depth;
  if (value.type() == Value::Type::Map) return value.map().depth;
  return 0;
}

// Records the depth of a list or map from the depths of its items, and returns it.
std::uint32_t record_depth(const Value& container) {
  std::uint32_t deepest = 0;
  if (container.type() == Value::Type::List) {
    for (const Value& item : container.list().items) deepest = std::max(deepest, depth_of(item));
    // The depth is stored in the container and returned. For example, an empty list gets 1, and a
    // list holding that list gets 2.
    return container.list().depth = deepest + 1;
  }
  const MapData& map = container.map();
  for (std::size_t i = 0; i < map.size(); ++i) deepest = std::max(deepest, depth_of(map.value(i)));
  return container.map().depth = deepest + 1;
}
}  // namespace

// Each item already carries its recorded depth, so checking against kMaxValueDepth takes one pass
// over the direct items rather than a walk of the whole tree.
void seal(const Value& container) {
  if (record_depth(container) > kMaxValueDepth) {
    fail(ErrorKind::LimitExceeded, "value nested more than " + std::to_string(kMaxValueDepth) + " levels deep");
  }
}

}  // namespace lumira::jinja::detail

namespace lumira::jinja {

Value Value::list_of(ValueItems items) {
  Value list = make_list(ListData::new_in(items.get_allocator().arena()));
  list.list().items = std::move(items);
  // Records the depth but, unlike seal, does not check it against kMaxValueDepth.
  detail::record_depth(list);
  return list;
}

Value Value::map_of(ValueEntries entries) {
  Value map = make_map(MapData::new_in(entries.get_allocator().arena()));
  map.map().entries = std::move(entries);
  detail::record_depth(map);
  return map;
}

Value Value::record_of(const RecordKeys& keys, std::span<Value> values, memory::Arena& arena) {
  // One block: the header, then the values.
  void* block = arena.allocate(sizeof(MapData) + keys.size * sizeof(Value));
  auto* data = new (block) MapData(arena);
  Value* slots = data->record_values();
  for (std::uint32_t i = 0; i < keys.size; ++i) new (slots + i) Value(std::move(values[i]));
  // Only a pointer to the keys is stored, so `keys` must outlive the map.
  data->keys = &keys;
  Value map = make_map(data);
  detail::record_depth(map);
  return map;
}

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

LoopData* Runtime::new_loop() {
  if (free_loops_.empty()) return &loops_.emplace_back();
  LoopData* loop = free_loops_.back();
  free_loops_.pop_back();
  return loop;
}

// Clears the loop for reuse by new_loop. The generation is bumped, never reset.
void Runtime::end_loop(LoopData* loop) {
  ++loop->generation;
  loop->sequence = Value();
  loop->items.clear();
  loop->materialized = false;
  loop->index0 = 0;
  loop->length = 0;
  free_loops_.push_back(loop);
}

// Linear search over the remembered entries, matching both the operation and the exact input text.
const Value* Runtime::find_mapped(char op, std::string_view text) const {
  for (const Mapped& entry : mapped_) {
    if (entry.op == op && entry.input.as_string() == text) return &entry.result;
  }
  return nullptr;
}

void Runtime::remember_mapped(char op, const Value& input, const Value& result) {
  if (input.as_string().size() > kMaxMappedBytes) return;
  // A ring: each new entry overwrites the oldest slot, and inputs over kMaxMappedBytes are never
  // remembered.
  mapped_[next_mapped_] = Mapped{op, input, result};
  next_mapped_ = (next_mapped_ + 1) % mapped_.size();
}

Value Runtime::make_string(std::string_view text) {
  charge_bytes(text.size());
  return Value::string(text, arena_);
}

}  // namespace lumira::jinja::detail
