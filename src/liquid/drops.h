// The loop objects: forloop (for) and tablerowloop (tablerow), with the attributes of Ruby's
// ForloopDrop and TablerowloopDrop. The loop owns the drop and advances it; templates read it
// through a Value that shares it, so an assigned forloop keeps following its loop.
#pragma once

#include <cstdint>
#include <string>

#include "liquid/value.h"

namespace lumira::liquid {

class ForloopDrop final : public Drop {
 public:
  ForloopDrop(std::string name, std::int64_t length, Value parent)
      : name_(std::move(name)), length_(length), parent_(std::move(parent)) {}
  // length, index, index0, rindex, rindex0, first, last, parentloop, name.
  Value get(std::string_view name) const override;
  std::string_view class_name() const override { return "Liquid::ForloopDrop"; }
  void advance() { ++index_; }

 private:
  std::string name_;
  std::int64_t length_;
  std::int64_t index_ = 0;
  Value parent_;
};

class TablerowloopDrop final : public Drop {
 public:
  TablerowloopDrop(std::int64_t length, std::int64_t cols) : length_(length), cols_(cols) {}
  // length, index, index0, rindex, rindex0, first, last, col, col0, row, col_first, col_last.
  Value get(std::string_view name) const override;
  std::string_view class_name() const override { return "Liquid::TablerowloopDrop"; }
  void advance();

  std::int64_t col() const { return col_; }
  std::int64_t row() const { return row_; }
  bool col_last() const { return col_ == cols_; }
  bool last() const { return index_ == length_ - 1; }

 private:
  std::int64_t length_;
  std::int64_t cols_;
  std::int64_t index_ = 0;
  std::int64_t col_ = 1;
  std::int64_t row_ = 1;
};

}  // namespace lumira::liquid
