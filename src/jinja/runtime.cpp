// The per-render runtime: budget accounting and loop items (see runtime.h), and the per-thread
// blocks that lists and maps are made of.
#include "jinja/runtime.h"

#include <algorithm>
#include <bit>

namespace lumira::jinja {
namespace {

// A render makes and frees a list or map, with its header and its block of items, for each
// message, item and literal, and freeing a request's lists at once overflows the allocator's
// per-thread cache. So freed blocks of a few sizes are kept, up to a bound, for the next ones made
// on the same thread. Under AddressSanitizer they are freed at once, so that a use after free is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
#define LUMIRA_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMIRA_KEEP_BLOCKS 0
#endif
#endif
#ifndef LUMIRA_KEEP_BLOCKS
#define LUMIRA_KEEP_BLOCKS 1
#endif

// Set when the thread's pool is destroyed. Trivially destructible, so it can be read until the
// thread is gone: values freed after the pool (by other thread-exit handlers) bypass it.
thread_local bool pool_destroyed = false;

// The thread's pool, reached on every block taken or given: through a pointer of the initial-exec
// model, read at a fixed offset. The default model would call into the dynamic linker on each
// access in a loaded module (the Python extension, the C library), and so would the guard of a
// thread_local with a destructor; the pool object itself is touched once per thread, to make it.
class BlockPool;
__attribute__((tls_model("initial-exec"))) thread_local BlockPool* thread_pool = nullptr;

class BlockPool {
 public:
  // Blocks of 64, 128, 256 and 512 bytes; a request takes the smallest that holds it. Larger
  // blocks are not kept.
  static constexpr std::size_t kClasses = 4;
  static constexpr std::size_t kSmallest = 64;
  static constexpr std::size_t kLargest = kSmallest << (kClasses - 1);
  // At most this many bytes kept per size, so a thread keeps at most 512 KiB.
  static constexpr std::size_t kMaxKeptBytes = 128 * 1024;
  static_assert(sizeof(ListData) <= kSmallest && sizeof(MapData) <= kSmallest);

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;  // owns the kept memory
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    pool_destroyed = true;
    thread_pool = nullptr;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (first_[c] != nullptr) ::operator delete(pop(c));
    }
  }

  void* take(std::size_t bytes) {
    if (bytes > kLargest) return ::operator new(bytes);
    const std::size_t c = class_of(bytes);
    return first_[c] != nullptr ? pop(c) : ::operator new(kSmallest << c);
  }
  void give(void* block, std::size_t bytes) noexcept {
    if (bytes <= kLargest) {
      const std::size_t c = class_of(bytes);
      if (LUMIRA_KEEP_BLOCKS && count_[c] < (kMaxKeptBytes >> c) / kSmallest) {
        // The kept blocks of a size are a list linked through their first bytes.
        *static_cast<void**>(block) = first_[c];
        first_[c] = block;
        ++count_[c];
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  // 0 for up to 64 bytes, 1 for up to 128, and so on. REQUIRES: 0 < bytes <= kLargest.
  static std::size_t class_of(std::size_t bytes) { return std::bit_width((bytes - 1) / kSmallest); }
  void* pop(std::size_t c) noexcept {
    void* block = first_[c];
    first_[c] = *static_cast<void**>(block);
    --count_[c];
    return block;
  }
  void* first_[kClasses] = {};
  std::size_t count_[kClasses] = {};
};

thread_local BlockPool owned_pool;

// The thread's pool, made on first use; null once it is destroyed.
BlockPool* pool() {
  BlockPool* own = thread_pool;
  if (own != nullptr || pool_destroyed) return own;
  thread_pool = &owned_pool;
  return thread_pool;
}

}  // namespace

namespace detail {
void* take_block(std::size_t bytes) {
  BlockPool* own = pool();
  return own != nullptr ? own->take(bytes) : ::operator new(bytes);
}
void give_block(void* block, std::size_t bytes) noexcept {
  BlockPool* own = pool();
  if (own != nullptr) {
    own->give(block, bytes);
  } else {
    ::operator delete(block);
  }
}
}  // namespace detail

void* ListData::operator new(std::size_t) { return detail::take_block(sizeof(ListData)); }
void ListData::operator delete(void* header) noexcept { detail::give_block(header, sizeof(ListData)); }
void* MapData::operator new(std::size_t) { return detail::take_block(sizeof(MapData)); }
void MapData::operator delete(void* header) noexcept { detail::give_block(header, sizeof(MapData)); }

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

void Runtime::charge_bytes(std::size_t bytes) {
  if (bytes > limits_.max_output_bytes) text_too_long(limits_.max_output_bytes);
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

// Records the depth of a list or map from the depths of its items, and returns it.
std::uint32_t record_depth(const Value& container) {
  std::uint32_t deepest = 0;
  if (container.type() == Value::Type::List) {
    for (const Value& item : container.list().items) deepest = std::max(deepest, depth_of(item));
    return container.list().depth = deepest + 1;
  }
  for (const auto& [key, value] : container.map().entries) deepest = std::max(deepest, depth_of(value));
  return container.map().depth = deepest + 1;
}
}  // namespace

void seal(const Value& container) {
  if (record_depth(container) > kMaxValueDepth) {
    fail(ErrorKind::LimitExceeded, "value nested more than " + std::to_string(kMaxValueDepth) + " levels deep");
  }
}

}  // namespace lumira::jinja::detail

namespace lumira::jinja {

Value Value::list_of(ValueItems items) {
  Value list = make_list(new ListData);
  list.list().items = std::move(items);
  detail::record_depth(list);
  return list;
}

Value Value::map_of(ValueEntries entries) {
  Value map = make_map(new MapData);
  map.map().entries = std::move(entries);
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
