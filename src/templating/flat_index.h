// A lookup from keys to small values in one array (open addressing, linear probing), for the
// conversions' per-request tables of tool-call ids.
//
// std::unordered_map allocates a node per key and its bucket array again at every doubling; on a
// long conversation those nodes scatter over memory that the rest of the conversion also fills,
// and each rehash walks them all. Here a table reserved for its keys makes one allocation, from the
// render's memory inside a render, and a lookup reads one contiguous run of slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lumira::templating {

template <class Key, class Mapped, class Hash = std::hash<Key>>
class FlatIndex {
 public:
  // Makes room for `keys` keys without growing.
  void reserve(std::size_t keys) {
    std::size_t capacity = 16;
    while (3 * capacity < 4 * keys + 4) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The value of `key`, inserting `mapped` first when the key is new; and whether it was new.
  std::pair<Mapped*, bool> try_emplace(const Key& key, Mapped mapped) {
    if (4 * (size_ + 1) > 3 * slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    Slot& slot = probe(key);
    if (slot.used) return {&slot.mapped, false};
    slot = Slot{key, std::move(mapped), true};
    ++size_;
    return {&slot.mapped, true};
  }

  // The value of `key`, or null.
  Mapped* find(const Key& key) {
    if (size_ == 0) return nullptr;
    Slot& slot = probe(key);
    return slot.used ? &slot.mapped : nullptr;
  }
  const Mapped* find(const Key& key) const { return const_cast<FlatIndex*>(this)->find(key); }

  std::size_t size() const { return size_; }

  // Forgets every key. The cost follows the keys inserted since the last clear, not the room a
  // larger earlier use left: a sparse table starts over small.
  void clear() {
    if (size_ == 0) return;
    if (slots_.size() > 64 && 8 * size_ < slots_.size()) {
      slots_ = Slots(16);
    } else {
      for (Slot& slot : slots_) slot.used = false;
    }
    size_ = 0;
  }

 private:
  struct Slot {
    Key key{};
    Mapped mapped{};
    bool used = false;
  };
  using Slots = std::vector<Slot>;

  // The slot of `key`, or the empty slot where it belongs. REQUIRES: a free slot exists.
  Slot& probe(const Key& key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = Hash{}(key) & mask;; k = (k + 1) & mask) {
      Slot& slot = slots_[k];
      if (!slot.used || slot.key == key) return slot;
    }
  }

  void rehash(std::size_t capacity) {
    Slots old = std::exchange(slots_, Slots(capacity));
    for (Slot& slot : old) {
      if (slot.used) probe(slot.key) = std::move(slot);
    }
  }

  Slots slots_;
  std::size_t size_ = 0;
};

// Mixes all bits of an integer key into the low ones that the table's mask keeps.
struct IntegerKeyHash {
  std::size_t operator()(std::int64_t key) const {
    auto x = static_cast<std::uint64_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

}  // namespace lumira::templating
