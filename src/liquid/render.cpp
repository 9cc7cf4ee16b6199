// Body rendering and the output node.
#include "liquid/render.h"

#include <algorithm>

#include "liquid/error.h"
#include "liquid/evaluate.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"

namespace lumira::liquid {

bool TextNode::blank() const { return is_blank_text(text_); }

void Body::remove_text() {
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const auto& node) { return node->is_text(); }),
              nodes.end());
}

// Charges the context once per node in the body, before any node renders, so a body of 10 nodes
// costs 10 even when a break stops it after the first.
void render_body(const Body& body, Context& context, std::string& out) {
  context.charge(body.nodes.size());
  for (const auto& node : body.nodes) {
    // Text nodes are appended as they stand, without a render call; they cannot leave an
    // interrupt, so only other nodes are followed by the interrupt check.
    if (node->is_text()) {
      out += node->text();
    } else {
      try {
        node->render(context, out);
      } catch (detail::Failure& failure) {
        // A line of 0 means no node has set it yet, so the innermost failing node sets its own
        // line and each enclosing render_body leaves it in place as the failure is rethrown.
        if (failure.error.line == 0) failure.error.line = detail::error_line(node->line());
        throw;
      }
      if (context.interrupted()) break;
    }
    Context::check_text(out);
  }
}

void OutputNode::render(Context& context, std::string& out) const {
  // holder gives evaluate_ref a place to keep a computed value, so the reference it returns stays
  // valid while append_output writes it.
  Value holder;
  append_output(evaluate_ref(expression_, context, holder), out, &context);
}

}  // namespace lumira::liquid
