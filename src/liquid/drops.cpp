// Attribute lookup of the loop drops.
#include "liquid/drops.h"

#include <optional>

namespace lumira::liquid {

namespace {

// The position counters both loop drops answer to; nullopt for any other name.
std::optional<Value> loop_counter(std::string_view name, std::int64_t index, std::int64_t length) {
  // index is 0-based: with length 3 and index 1, index gives 2, rindex 2 and rindex0 1, and first
  // and last are both false.
  if (name == "length") return Value::integer(length);
  if (name == "index") return Value::integer(index + 1);
  if (name == "index0") return Value::integer(index);
  if (name == "rindex") return Value::integer(length - index);
  if (name == "rindex0") return Value::integer(length - index - 1);
  if (name == "first") return Value::boolean(index == 0);
  if (name == "last") return Value::boolean(index == length - 1);
  return std::nullopt;
}

}  // namespace

Value ForloopDrop::get(std::string_view name) const {
  if (std::optional<Value> counter = loop_counter(name, index_, length_)) return *std::move(counter);
  if (name == "parentloop") return parent_;
  if (name == "name") return Value::string(name_);
  // Counter names are tried first; any other unknown name reads as nil.
  return Value();
}

Value TablerowloopDrop::get(std::string_view name) const {
  if (std::optional<Value> counter = loop_counter(name, index_, length_)) return *std::move(counter);
  if (name == "col") return Value::integer(col_);
  // col is 1-based, so col0 is one less.
  if (name == "col0") return Value::integer(col_ - 1);
  if (name == "row") return Value::integer(row_);
  if (name == "col_first") return Value::boolean(col_ == 1);
  if (name == "col_last") return Value::boolean(col_ == cols_);
  return Value();
}

// Moves along the row and wraps after cols columns: with cols 2 the positions run (col 1, row 1),
// (2, 1), (1, 2).
void TablerowloopDrop::advance() {
  ++index_;
  if (col_ == cols_) {
    col_ = 1;
    ++row_;
  } else {
    ++col_;
  }
}

}  // namespace lumira::liquid
