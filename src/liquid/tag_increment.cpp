// {% increment name %} and {% decrement name %}: counters beside the variables.
//
// increment writes the counter's value and then adds one; decrement subtracts one and then writes
// it. A counter starts from the variable of the same name when there is one (nil and false count
// as 0), else from 0, and is independent of assign's variables, as in Ruby's Liquid.
#include <memory>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/number.h"
#include "liquid/tags.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"

namespace lumira::liquid {
namespace {

class CounterNode final : public Node {
 public:
  CounterNode(std::string name, int step, std::size_t line) : Node(line), name_(std::move(name)), step_(step) {}

  void render(Context& context, std::string& out) const override {
    const Value* existing = context.counter(name_);
    const Value current = existing != nullptr && existing->truthy() ? *existing : Value::integer(0);
    if (!current.is_numeric()) {
      detail::fail(ErrorKind::InvalidArgument, "cannot " + std::string(step_ > 0 ? "increment" : "decrement") + " " +
                                           to_s(current) + ", which is not a number");
    }
    const Value updated = current.kind() == Value::Kind::Int
                              ? add(Number::of(current.as_int()), Number::of(std::int64_t{step_})).to_value()
                              : Value::number(current.as_float() + step_);
    context.set_counter(name_, updated);
    append_to_s(step_ > 0 ? current : updated, out);
  }

 private:
  std::string name_;
  int step_;
};

}  // namespace

std::unique_ptr<Node> parse_increment(Parser&, const TagMarkup& tag) {
  return std::make_unique<CounterNode>(std::string(strip(tag.markup)), 1, tag.line);
}

std::unique_ptr<Node> parse_decrement(Parser&, const TagMarkup& tag) {
  return std::make_unique<CounterNode>(std::string(strip(tag.markup)), -1, tag.line);
}

}  // namespace lumira::liquid
