// The state of one render: variable scopes, the counters of increment/decrement, the registers of
// cycle, for and ifchanged, pending break/continue interrupts, and the operation budget.
//
// Scopes follow Ruby's Liquid: assign and capture write the outermost scope; for and tablerow push
// a scope of their own for the loop variable and forloop. A name is looked up from the innermost
// scope outwards, then among the counters, then in the variables. The counters of increment and
// decrement live beside the variables, as Ruby's Liquid writes them into its environment. The
// outermost scope and the counters may hold as many names as a template writes, so they are
// objects, searched by hash once they grow (an operation costs the same with 100,000 names as
// with one); a loop's scope holds two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "liquid/limits.h"
#include "liquid/value.h"
#include "text/span.h"

namespace lumira::liquid {

class Context {
 public:
  enum class Interrupt : std::uint8_t { Break, Continue };
  using Scope = std::vector<std::pair<std::string, Value>>;

  // REQUIRES: `variables` outlives the context.
  Context(const Object& variables, std::uint64_t max_operations);
  Context(const Context&) = delete;  // holds per-render state by reference
  Context& operator=(const Context&) = delete;

  // Returns the variable `name`, or nullptr when there is none (nil).
  const Value* find(std::string_view name) const;
  // assign and capture: sets `name` in the outermost scope.
  void assign(std::string_view name, Value value);

  // Pushes a scope for a loop; fails with LimitExceeded past kMaxNestingDepth scopes.
  void push_scope();
  void pop_scope();
  // Sets `name` in the innermost scope.
  void set_local(std::string_view name, Value value);

  // increment/decrement: the counter's current value, nil when there is none (then the variable of
  // that name is used), and its new value.
  const Value* counter(std::string_view name) const;
  void set_counter(std::string_view name, Value value);

  bool interrupted() const { return !interrupts_.empty(); }
  void push_interrupt(Interrupt interrupt) { interrupts_.push_back(interrupt); }
  Interrupt pop_interrupt() {
    const Interrupt last = interrupts_.back();
    interrupts_.pop_back();
    return last;
  }

  // Spends `operations` of the budget; fails with LimitExceeded when it runs out.
  void charge(std::uint64_t operations) {
    operations_ += operations;
    if (operations_ > max_operations_) budget_exhausted();
  }
  // Charges for `bytes` bytes written by a filter.
  void charge_bytes(std::size_t bytes) { charge(1 + bytes / kBytesPerOperation); }
  // Charges for `bytes` bytes of text written to the output, read or compared.
  void charge_text(std::size_t bytes) { charge(bytes / kBytesPerOperation); }
  // The failure of a text longer than kMaxTextBytes: "text longer than N bytes".
  [[noreturn]] static void text_too_long();
  // Fails with LimitExceeded when `text` is longer than kMaxTextBytes.
  static void check_text(const std::string& text) {
    if (text.size() > kMaxTextBytes) text_too_long();
  }
  // Fails with LimitExceeded when `more` bytes appended to `text` would make it longer than
  // kMaxTextBytes: the check before a long append, so that the text never grows past the limit.
  static void check_room(const std::string& text, std::size_t more) {
    if (more > kMaxTextBytes - std::min(kMaxTextBytes, text.size())) text_too_long();
  }

  // Tracing (liquid::Tracing): `texts` are the addresses of the traced strings of the variables,
  // sorted; note_print() appends to `spans` the span of `output` that a print of one of them wrote.
  // REQUIRES: the three outlive the context.
  void trace(const std::vector<const std::string*>& texts, const std::string& output,
             std::vector<text::Span>& spans) {
    traced_ = &texts;
    output_ = &output;
    spans_ = &spans;
  }
  // Records a print of `value` into `out` that began at offset `begin`, when tracing, `out` is the
  // output and `value` a traced string.
  void note_print(const Value& value, const std::string& out, std::size_t begin) {
    if (spans_ != nullptr && &out == output_ && value.is_string() && out.size() > begin &&
        std::binary_search(traced_->begin(), traced_->end(), &value.as_string())) {
      spans_->push_back({begin, out.size()});
    }
  }

  // Registers: the position of each cycle group, the end of each for loop (for offset:continue),
  // the last output of ifchanged, and the enclosing forloop objects.
  std::map<std::string, std::int64_t, std::less<>>& cycles() { return cycles_; }
  std::unordered_map<std::string, std::int64_t>& for_offsets() { return for_offsets_; }
  std::string& ifchanged() { return ifchanged_; }
  std::vector<Value>& loop_stack() { return loop_stack_; }

 private:
  [[noreturn]] void budget_exhausted() const;

  const Object& variables_;
  Object assigned_;            // the outermost scope
  std::vector<Scope> scopes_;  // the loops' scopes, innermost last
  Object counters_;
  std::vector<Interrupt> interrupts_;
  std::uint64_t operations_ = 0;
  std::uint64_t max_operations_;
  // Ordered: its keys come from the template's values, and no choice of them can make a search
  // slower than a tree's.
  std::map<std::string, std::int64_t, std::less<>> cycles_;
  std::unordered_map<std::string, std::int64_t> for_offsets_;
  std::string ifchanged_;
  std::vector<Value> loop_stack_;
  const std::vector<const std::string*>* traced_ = nullptr;
  const std::string* output_ = nullptr;
  std::vector<text::Span>* spans_ = nullptr;
};

}  // namespace lumira::liquid
