// Errors beyond the case files (cases/errors.json): the display form, and the limits that turn
// runaway templates into errors.
#include <gtest/gtest.h>

#include <string>

#include "render_case.h"

namespace lumira::jinja {
namespace {

using testing::render_text;

TEST(JinjaErrors, DisplayForm) {
  Error error{ErrorKind::UndefinedValue, "x is undefined", "chat_template.jinja", 7, {}};
  EXPECT_EQ(error.to_string(), "undefined value: x is undefined (in chat_template.jinja:7)");
  error.name.clear();
  EXPECT_EQ(error.to_string(), "undefined value: x is undefined (line 7)");
  // A line of 0 drops the location altogether.
  error.line = 0;
  EXPECT_EQ(error.to_string(), "undefined value: x is undefined");
  // With no detail, only the kind's display text remains.
  error.detail.clear();
  EXPECT_EQ(error.to_string(), "undefined value");
  Environment env;
  auto missing = env.render("chat_template.jinja", json::Value());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::TemplateNotFound);
  // A missing template's message carries its name but no location.
  EXPECT_EQ(missing.error().to_string(), "template not found: chat_template.jinja");
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(JinjaLimits, ParserNesting) {
  // 150 parentheses pass the 100-level template nesting bound. Lists, stacked nots and if blocks
  // below hit the same bound with the same message.
  const std::string parens = "{{ " + repeat("(", 150) + "1" + repeat(")", 150) + " }}";
  EXPECT_EQ(render_text(parens), "error: syntax error: template nested more than 100 levels deep (in chat_template.jinja:1)");
  const std::string lists = "{{ " + repeat("[", 150) + repeat("]", 150) + " }}";
  EXPECT_EQ(render_text(lists), "error: syntax error: template nested more than 100 levels deep (in chat_template.jinja:1)");
  const std::string nots = "{{ " + repeat("not ", 150) + "x }}";
  EXPECT_EQ(render_text(nots), "error: syntax error: template nested more than 100 levels deep (in chat_template.jinja:1)");
  const std::string ifs = repeat("{% if true %}", 150) + repeat("{% endif %}", 150);
  EXPECT_EQ(render_text(ifs), "error: syntax error: template nested more than 100 levels deep (in chat_template.jinja:1)");
  // A chain of 300 additions has its own separate bound of 250 levels, reported as "expression
  // nested".
  const std::string chain = "{{ 1" + repeat(" + 1", 300) + " }}";
  EXPECT_EQ(render_text(chain), "error: syntax error: expression nested more than 250 levels deep (in chat_template.jinja:1)");
  // Well inside the bounds, the same shapes render.
  EXPECT_EQ(render_text("{{ " + repeat("(", 50) + "1" + repeat(")", 50) + " }}"), "1");
  // 200 additions fit under the 250-level bound and sum to 200.
  EXPECT_EQ(render_text("{{ 0" + repeat(" + 1", 200) + " }}"), "200");
}

TEST(JinjaLimits, OutputAndTextSize) {
  EnvironmentOptions options;
  options.limits.max_output_bytes = 1000;
  // 200 turns of 10 bytes make 2000 bytes, against a limit of 1000.
  EXPECT_EQ(testing::render_text("{% for i in range(200) %}0123456789{% endfor %}", "", options),
            "error: limit exceeded: the output would exceed 1000 bytes (in chat_template.jinja:1)");
  // Captured text counts even though it is never printed: 0..9 give 10 bytes, 10..99 give 180 and
  // 100..399 give 900, 1090 in all.
  EXPECT_EQ(testing::render_text("{% set x %}{% for i in range(400) %}{{ i }}{% endfor %}{% endset %}", "", options),
            "error: limit exceeded: the output would exceed 1000 bytes (in chat_template.jinja:1)");
  // A single variable of 2000 bytes fails when it is printed.
  EXPECT_EQ(testing::render_text("{{ big }}", R"({"big": ")" + std::string(2000, 'x') + "\"}", options),
            "error: limit exceeded: the output would exceed 1000 bytes (in chat_template.jinja:1)");
  // The repetition is refused against the default limit of 67108864 bytes, the same 64 << 20 used
  // in the environment tests.
  EXPECT_EQ(render_text("{{ 'x' * 1000000000000 }}"),
            "error: limit exceeded: a text would exceed the output limit of 67108864 bytes (in chat_template.jinja:1)");
  // Doubling a text: with the default budget the steps run out first; with a large one, the size.
  const std::string doubling =
      "{% set ns = namespace(s='x') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}";
  // The default budget of 5000000 operations stops this loop before the text limit is reached.
  EXPECT_EQ(render_text(doubling),
            "error: limit exceeded: the render took more than 5000000 operations (in chat_template.jinja:1)");
  EnvironmentOptions generous;
  generous.limits.max_operations = 1'000'000'000;
  // With the budget lifted, the text is 2^26 = 67108864 bytes after 26 doublings, so the 27th
  // doubling would pass the text limit.
  EXPECT_EQ(testing::render_text(doubling, "", generous),
            "error: limit exceeded: a text would exceed the output limit of 67108864 bytes (in chat_template.jinja:1)");
  // List repetition has its own bound of 2097152 items.
  EXPECT_EQ(render_text("{{ [1] * 1000000000000 }}"),
            "error: limit exceeded: a list would have more than 2097152 items (in chat_template.jinja:1)");
  // Lists that grow by concatenation in a loop are freed as they are replaced, and each stays
  // within the bounds.
  EXPECT_EQ(render_text("{% set ns = namespace(l=[]) %}{% for i in range(3000) %}{% set ns.l = ns.l + [i] %}{% endfor %}"
                        "{{ ns.l[-1] }}"),
            "2999");
}

TEST(JinjaLimits, OperationBudget) {
  // A 100-byte template with nested loops fails instead of running for hours.
  const std::string nested =
      "{% for a in range(99999) %}{% for b in range(99999) %}{% for c in range(99999) %}"
      "{% endfor %}{% endfor %}{% endfor %}";
  EnvironmentOptions options;
  options.limits.max_operations = 100000;
  // The three nested loops would run about 10^15 times; the lowered budget of 100000 stops them.
  EXPECT_EQ(testing::render_text(nested, "", options),
            "error: limit exceeded: the render took more than 100000 operations (in chat_template.jinja:1)");
  // Each call loops 10 times and recurses while n < 20, so the call tree grows tenfold per level
  // and the budget ends it.
  EXPECT_EQ(testing::render_text("{% macro m(n) %}{% for i in range(10) %}{{ m(n + 1) if n < 20 }}{% endfor %}{% endmacro %}"
                                 "{{ m(0) }}",
                                 "", options),
            "error: limit exceeded: the render took more than 100000 operations (in chat_template.jinja:1)");
  // range() has its own bound of 100000 items, checked here under the default options.
  EXPECT_EQ(render_text("{{ range(1000000) }}"),
            "error: limit exceeded: range() would have more than 100000 items (in chat_template.jinja:1)");
}

TEST(JinjaLimits, RenderDepthAndValueDepth) {
  // Each macro level nests 40 list literals around the recursive call: the renderer's own depth
  // bound stops it before the stack runs out.
  const std::string deep = "{% macro m(n) %}{{ " + repeat("[", 40) + "m(n + 1)" + repeat("]", 40) +
                           " }}{% endmacro %}{{ m(0) }}";
  // The recursion has no stopping condition; the bound of 2500 evaluation steps ends it with a
  // limit error.
  EXPECT_EQ(render_text(deep),
            "error: limit exceeded: the render nested more than 2500 evaluation steps deep (in chat_template.jinja:1)");
  const std::string nested_value =
      "{% set ns = namespace(l=[]) %}{% for i in range(300) %}{% set ns.l = [ns.l] %}{% endfor %}{{ ns.l }}";
  // 300 wraps pass the value depth bound of 200.
  EXPECT_EQ(render_text(nested_value),
            "error: limit exceeded: value nested more than 200 levels deep (in chat_template.jinja:1)");
  const std::string compare_deep =
      "{% set ns = namespace(a=[], b=[]) %}{% for i in range(300) %}{% set ns.a = [ns.a] %}{% set ns.b = [ns.b] %}"
      "{% endfor %}{{ ns.a == ns.b }}";
  // Comparing two such values is bounded the same way.
  EXPECT_EQ(render_text(compare_deep),
            "error: limit exceeded: value nested more than 200 levels deep (in chat_template.jinja:1)");
  // A namespace that holds itself is fine until something walks it.
  EXPECT_EQ(render_text("{% set ns = namespace() %}{% set ns.me = ns %}{{ ns.me.me.me is defined }}"), "true");
}

}  // namespace
}  // namespace lumira::jinja
