// {% break %} and {% continue %}: leave a pending interrupt that stops the enclosing bodies up to
// the nearest for loop, which ends or moves to its next item. Outside a loop the interrupt stops
// the rest of the template, as in Ruby's Liquid.
#include <memory>

#include "liquid/context.h"
#include "liquid/tags.h"

namespace lumira::liquid {
namespace {

class InterruptNode final : public Node {
 public:
  InterruptNode(Context::Interrupt interrupt, std::size_t line) : Node(line), interrupt_(interrupt) {}
  void render(Context& context, std::string&) const override { context.push_interrupt(interrupt_); }

 private:
  Context::Interrupt interrupt_;
};

}  // namespace

std::unique_ptr<Node> parse_break(Parser&, const TagMarkup& tag) {
  return std::make_unique<InterruptNode>(Context::Interrupt::Break, tag.line);
}

std::unique_ptr<Node> parse_continue(Parser&, const TagMarkup& tag) {
  return std::make_unique<InterruptNode>(Context::Interrupt::Continue, tag.line);
}

}  // namespace lumira::liquid
