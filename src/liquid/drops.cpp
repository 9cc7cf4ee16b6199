// Attribute lookup of the loop drops.
#include "liquid/drops.h"

namespace lumira::liquid {

Value ForloopDrop::get(std::string_view name) const {
  if (name == "length") return Value::integer(length_);
  if (name == "index") return Value::integer(index_ + 1);
  if (name == "index0") return Value::integer(index_);
  if (name == "rindex") return Value::integer(length_ - index_);
  if (name == "rindex0") return Value::integer(length_ - index_ - 1);
  if (name == "first") return Value::boolean(index_ == 0);
  if (name == "last") return Value::boolean(index_ == length_ - 1);
  if (name == "parentloop") return parent_;
  if (name == "name") return Value::string(name_);
  return Value();
}

Value TablerowloopDrop::get(std::string_view name) const {
  if (name == "length") return Value::integer(length_);
  if (name == "index") return Value::integer(index_ + 1);
  if (name == "index0") return Value::integer(index_);
  if (name == "rindex") return Value::integer(length_ - index_);
  if (name == "rindex0") return Value::integer(length_ - index_ - 1);
  if (name == "first") return Value::boolean(index_ == 0);
  if (name == "last") return Value::boolean(index_ == length_ - 1);
  if (name == "col") return Value::integer(col_);
  if (name == "col0") return Value::integer(col_ - 1);
  if (name == "row") return Value::integer(row_);
  if (name == "col_first") return Value::boolean(col_ == 1);
  if (name == "col_last") return Value::boolean(col_ == cols_);
  return Value();
}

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
