// The per-render runtime: budget accounting and loop items (see runtime.h).
#include "jinja/runtime.h"

namespace lumira::jinja {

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
  charge(bytes / 64);
}

void Runtime::charge_items(std::size_t items) {
  if (items > limits_.max_output_bytes) fail(ErrorKind::LimitExceeded, "a list would exceed the size limit");
  charge(items / 8);
}

Value Runtime::make_string(std::string text) {
  charge_bytes(text.size());
  return Value::string(std::move(text));
}

}  // namespace lumira::jinja::detail
