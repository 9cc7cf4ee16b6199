// The per-render runtime: budget accounting and loop items (see runtime.h).
#include "jinja/runtime.h"

#include <algorithm>

namespace lumira::jinja {
namespace {

// A render makes and frees a list or map header for each message, item and literal, and freeing
// a request's lists at once overflows the allocator's per-thread cache. So freed headers (all of
// one size) are kept, up to a bound, for the next ones made on the same thread. Under
// AddressSanitizer they are freed at once, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define LUMIRA_KEEP_HEADERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMIRA_KEEP_HEADERS 0
#endif
#endif
#ifndef LUMIRA_KEEP_HEADERS
#define LUMIRA_KEEP_HEADERS 1
#endif

class HeaderPool {
 public:
  static constexpr std::size_t kSize = sizeof(ListData);
  static_assert(sizeof(MapData) == kSize && alignof(MapData) == alignof(ListData));
  static_assert(kSize >= sizeof(void*));
  static constexpr std::size_t kMaxKept = 1024;

  HeaderPool() = default;
  HeaderPool(const HeaderPool&) = delete;  // owns the kept memory
  HeaderPool& operator=(const HeaderPool&) = delete;
  ~HeaderPool() {
    alive_ = false;
    while (first_ != nullptr) ::operator delete(pop());
  }

  void* take() { return first_ != nullptr ? pop() : ::operator new(kSize); }
  // A header freed after the thread's pool is gone (a value destroyed at exit) is freed at once.
  void give(void* header) noexcept {
    if (LUMIRA_KEEP_HEADERS && alive_ && count_ < kMaxKept) {
      // The kept headers are a list linked through their first bytes.
      *static_cast<void**>(header) = first_;
      first_ = header;
      ++count_;
    } else {
      ::operator delete(header);
    }
  }

 private:
  void* pop() noexcept {
    void* header = first_;
    first_ = *static_cast<void**>(header);
    --count_;
    return header;
  }
  void* first_ = nullptr;
  std::size_t count_ = 0;
  bool alive_ = true;
};

thread_local HeaderPool header_pool;

}  // namespace

void* ListData::operator new(std::size_t) { return header_pool.take(); }
void ListData::operator delete(void* header) noexcept { header_pool.give(header); }
void* MapData::operator new(std::size_t) { return header_pool.take(); }
void MapData::operator delete(void* header) noexcept { header_pool.give(header); }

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

void Runtime::charge(std::uint64_t steps) {
  if (steps > remaining_) {
    remaining_ = 0;
    out_of_budget();
  }
  remaining_ -= steps;
}

void Runtime::charge_bytes(std::size_t bytes) {
  if (bytes > limits_.max_output_bytes) {
    fail(ErrorKind::LimitExceeded,
         "a text would exceed the output limit of " + std::to_string(limits_.max_output_bytes) + " bytes");
  }
  charge(bytes / kBytesPerStep);
}

void Runtime::charge_items(std::size_t items) {
  if (items > kMaxCollectionItems) {
    fail(ErrorKind::LimitExceeded, "a list would have more than " + std::to_string(kMaxCollectionItems) + " items");
  }
  charge(items);
}

Value Runtime::new_list(std::size_t size) {
  charge_items(size);
  Value list = Value::make_list(new ListData);
  list.list().items.reserve(size);
  return list;
}

Value Runtime::new_map(std::size_t size) {
  charge_items(size);
  Value map = Value::make_map(new MapData);
  map.map().entries.reserve(size);
  return map;
}

namespace {
std::uint32_t depth_of(const Value& value) {
  if (value.type() == Value::Type::List) return value.list().depth;
  if (value.type() == Value::Type::Map) return value.map().depth;
  return 0;
}
}  // namespace

}  // namespace lumira::jinja::detail

namespace lumira::jinja {

Value Value::list_of(std::vector<Value> items) {
  Value list = make_list(new ListData);
  std::uint32_t deepest = 0;
  for (const Value& item : items) deepest = std::max(deepest, detail::depth_of(item));
  list.list().items = std::move(items);
  list.list().depth = deepest + 1;
  return list;
}

Value Value::map_of(std::vector<std::pair<Value, Value>> entries) {
  Value map = make_map(new MapData);
  std::uint32_t deepest = 0;
  for (const auto& entry : entries) deepest = std::max(deepest, detail::depth_of(entry.second));
  map.map().entries = std::move(entries);
  map.map().depth = deepest + 1;
  return map;
}

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

void seal(const Value& container) {
  std::uint32_t deepest = 0;
  if (container.type() == Value::Type::List) {
    for (const Value& item : container.list().items) deepest = std::max(deepest, depth_of(item));
    container.list().depth = deepest + 1;
  } else {
    for (const auto& [key, value] : container.map().entries) deepest = std::max(deepest, depth_of(value));
    container.map().depth = deepest + 1;
  }
  if (deepest + 1 > kMaxValueDepth) {
    fail(ErrorKind::LimitExceeded, "value nested more than " + std::to_string(kMaxValueDepth) + " levels deep");
  }
}

LoopData* Runtime::new_loop() {
  if (free_loops_.empty()) return &loops_.emplace_back();
  LoopData* loop = free_loops_.back();
  free_loops_.pop_back();
  return loop;
}

void Runtime::end_loop(LoopData* loop) {
  ++loop->generation;
  loop->sequence = Value();
  loop->items.clear();
  loop->materialized = false;
  loop->index0 = 0;
  loop->length = 0;
  free_loops_.push_back(loop);
}

const Value* Runtime::find_mapped(char op, std::string_view text) const {
  for (const Mapped& entry : mapped_) {
    if (entry.op == op && entry.input.as_string() == text) return &entry.result;
  }
  return nullptr;
}

void Runtime::remember_mapped(char op, const Value& input, const Value& result) {
  if (input.as_string().size() > kMaxMappedBytes) return;
  mapped_[next_mapped_] = Mapped{op, input, result};
  next_mapped_ = (next_mapped_ + 1) % mapped_.size();
}

Value Runtime::make_string(std::string text) {
  charge_bytes(text.size());
  return Value::string(std::move(text));
}

}  // namespace lumira::jinja::detail
