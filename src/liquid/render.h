// Stage 5: the tree-walking renderer's shared parts: rendering a body node by node (with the
// budget, the text limit, interrupts and the line of a failing node), and the {{ }} output node.
#pragma once

#include <string>

#include "liquid/ast.h"
#include "liquid/context.h"

namespace lumira::liquid {

// Renders `body` onto `out`. Stops after a node that leaves a break/continue pending.
void render_body(const Body& body, Context& context, std::string& out);

// {{ expression | filters }}: writes the value's output form.
class OutputNode final : public Node {
 public:
  OutputNode(FilteredExpression expression, std::size_t line) : Node(line), expression_(std::move(expression)) {}
  void render(Context& context, std::string& out) const override;

 private:
  FilteredExpression expression_;
};

}  // namespace lumira::liquid
