// Collections as the loops and the array filters see them.
//
// Segment is what for and tablerow iterate: an array's elements, an object's [key, value] pairs,
// a range's integers, or a non-empty string as one item, cut to [from, to) without copying.
// to_items() is Ruby's InputIterator for the array filters: arrays flattened, an object or any
// other value as a one-item list, a range expanded (within kMaxArrayLength), nil as nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "liquid/value.h"

namespace lumira::liquid {

class Segment {
 public:
  // The items of `collection` with index in [from, to); `to` absent means to the end.
  static Segment of(const Value& collection, std::int64_t from, std::optional<std::int64_t> to);
  std::int64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void reverse() { reversed_ = !reversed_; }
  // REQUIRES: 0 <= index < size().
  Value at(std::int64_t index) const;

 private:
  Value collection_;
  std::int64_t start_ = 0;
  std::int64_t count_ = 0;
  bool reversed_ = false;
};

class Context;

// The items of `value` for an array filter (see above), charged as an array a filter makes.
Array to_items(Context& context, const Value& value);

}  // namespace lumira::liquid
