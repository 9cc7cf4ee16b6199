// The per-render runtime: the namespaces, macros and loop objects a template makes, and the
// operation budget and size limits that bound one render.
//
// Lists and maps are reference-counted (value.h) and release what they hold when the last value
// lets go; their memory, like that of every string the render builds, is the render's arena
// (memory/arena.h), which the runtime is given.
// Namespaces and macros live until the runtime ends; values refer to them by plain pointers. Loop
// objects are recycled when their loop ends. Every evaluation step calls step(); work
// proportional to a size calls charge_bytes() or charge_items() before building a string or a
// list, charge_scan() for text it reads (a search, a comparison, a walk to a character) and step()
// for each item it compares, so that the budget bounds time and memory alike.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jinja/ast.h"
#include "jinja/limits.h"
#include "jinja/value.h"
#include "memory/arena.h"

namespace lumira::jinja {

// The objects behind Value's List and Map types (reference-counted) and its Namespace, Macro
// and Loop types (owned by the Runtime).
// Made in an arena (new_in), whose end gives its memory back.
struct ListData : RefCounted {
  explicit ListData(memory::Arena& arena) : items(memory::ArenaAllocator<Value>(arena)) {}
  ValueItems items;
  std::uint32_t depth = 1;  // 1 + the depth of the deepest list or map inside, set by seal()

  // A new list in `arena`, born with one reference.
  static ListData* new_in(memory::Arena& arena) { return new (arena.allocate(sizeof(ListData))) ListData(arena); }
};

// A map holds its entries, or is a record (Value::record_of): the keys its RecordKeys names and
// its values after the header, in the same block. Read a map through size(), key() and value().
struct MapData : RefCounted {
  std::uint32_t depth = 1;
  const RecordKeys* keys = nullptr;  // a record's; null for a map of entries
  ValueEntries entries;              // insertion order, keys unique by ==; empty in a record

  explicit MapData(memory::Arena& arena) : entries(memory::ArenaAllocator<std::pair<Value, Value>>(arena)) {}
  MapData(const MapData&) = delete;  // a record's values live past the end of the object
  MapData& operator=(const MapData&) = delete;
  ~MapData() {
    if (keys != nullptr) std::destroy_n(record_values(), keys->size);
  }

  std::size_t size() const noexcept { return keys != nullptr ? keys->size : entries.size(); }
  Value key(std::size_t i) const noexcept {
    return keys != nullptr ? Value::borrowed_string(keys->names[i]) : entries[i].first;
  }
  const Value& value(std::size_t i) const noexcept { return keys != nullptr ? record_values()[i] : entries[i].second; }
  Value* record_values() const noexcept { return reinterpret_cast<Value*>(const_cast<MapData*>(this) + 1); }

  // A new map of entries in `arena`, born with one reference.
  static MapData* new_in(memory::Arena& arena) { return new (arena.allocate(sizeof(MapData))) MapData(arena); }
};
static_assert(sizeof(MapData) % alignof(Value) == 0, "a record's values follow its header");

struct NamespaceData {
  std::vector<std::pair<std::string, Value>> attrs;
};

struct MacroData {
  const detail::MacroStmt* node = nullptr;
  // Variables of the enclosing loops and macros at the definition, searched from the back; a macro
  // defined at the top level has none and sees the top-level variables as they are at each call.
  std::vector<std::pair<std::uint32_t, Value>> closure;
};

struct LoopData {
  // Counts the loops this object has served: a `loop` value kept past the end of its loop (in
  // a namespace) sees another generation and reads as undefined.
  std::uint32_t generation = 0;
  Value sequence;            // the iterated value, indexed in place when it is a list or a map
  std::vector<Value> items;  // the items, when materialised (strings, filtered loops)
  bool materialized = false;
  std::size_t index0 = 0;
  std::size_t length = 0;

  Value item(std::size_t i) const;
};

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

class Runtime {
 public:
  // REQUIRES: `arena` outlives the runtime and every value it makes.
  Runtime(const Limits& limits, memory::Arena& arena)
      : limits_(limits),
        remaining_(limits.max_operations),
        arena_(arena),
        namespaces_(memory::ArenaAllocator<NamespaceData>(arena)),
        macros_(memory::ArenaAllocator<MacroData>(arena)),
        loops_(memory::ArenaAllocator<LoopData>(arena)),
        free_loops_(memory::ArenaAllocator<LoopData*>(arena)) {}
  Runtime(const Runtime&) = delete;  // owns the namespaces and macros values point into
  Runtime& operator=(const Runtime&) = delete;

  const Limits& limits() const { return limits_; }
  // Where the render's values live.
  memory::Arena& arena() const { return arena_; }

  // One evaluation step.
  void step() {
    if (remaining_ == 0) out_of_budget();
    --remaining_;
  }
  // The prices that make the budget bound memory as well as time: what a render can build is at
  // most max_operations items, 16 x max_operations bytes of text, and max_operations / 16
  // namespaces and macros (which live until the render ends).
  static constexpr std::uint64_t kBytesPerStep = 16;
  static constexpr std::uint64_t kArenaObjectSteps = 16;

  // Steps for building `bytes` bytes of text; fails when one text would exceed the output limit.
  void charge_bytes(std::size_t bytes);
  // Steps for building a list or map of `items` items (one each); fails past kMaxCollectionItems.
  void charge_items(std::size_t items);
  // Steps for reading `bytes` bytes of text (searching or comparing it, walking to a character)
  // or passing `bytes` entries of a map in a lookup by name.
  void charge_scan(std::size_t bytes) { charge(bytes / kBytesPerStep); }

  // A new empty list or map with room for `size` items, after charging for them. Fill it through
  // Value::list() or Value::map(), then seal() it.
  Value new_list(std::size_t size);
  Value new_map(std::size_t size);
  NamespaceData* new_namespace() {
    charge(kArenaObjectSteps);
    return &namespaces_.emplace_back();
  }
  MacroData* new_macro() {
    charge(kArenaObjectSteps);
    return &macros_.emplace_back();
  }
  // Loop objects are reused: a template that runs a loop millions of times holds as many loop
  // objects as loops are open at once.
  LoopData* new_loop();
  void end_loop(LoopData* loop);

  // Returns a string value owning `text`, after charging for it.
  Value make_string(std::string_view text);

  // `steps` evaluation steps at once.
  void charge(std::uint64_t steps) {
    if (steps > remaining_) {
      remaining_ = 0;
      out_of_budget();
    }
    remaining_ -= steps;
  }

  // A few recent results of a text mapping (`lower`, `upper`), so that mapping the same short text
  // again (each message's role) shares one string instead of building another. `op` tells the
  // mappings apart. find_mapped returns the remembered result of `op` on `text`, or nullptr.
  static constexpr std::size_t kMaxMappedBytes = 64;  // longer texts are not remembered
  const Value* find_mapped(char op, std::string_view text) const;
  void remember_mapped(char op, const Value& input, const Value& result);

 private:
  [[noreturn]] void out_of_budget();
  const Limits& limits_;
  std::uint64_t remaining_;
  memory::Arena& arena_;
  // In the render's arena, as the values are.
  std::deque<NamespaceData, memory::ArenaAllocator<NamespaceData>> namespaces_;
  std::deque<MacroData, memory::ArenaAllocator<MacroData>> macros_;
  std::deque<LoopData, memory::ArenaAllocator<LoopData>> loops_;
  std::vector<LoopData*, memory::ArenaAllocator<LoopData*>> free_loops_;
  struct Mapped {
    char op = 0;
    Value input;
    Value result;
  };
  std::array<Mapped, 4> mapped_;
  std::size_t next_mapped_ = 0;  // the entry to replace next
};

// Records the depth of a list or map just filled; fails past kMaxValueDepth, which also bounds
// the recursion of freeing it.
void seal(const Value& container);

}  // namespace lumira::jinja::detail
