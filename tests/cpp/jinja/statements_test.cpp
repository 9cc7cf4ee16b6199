// Statements beyond the case files (cases/statements.json): a recursive macro over JSON nested as
// deep as the readers allow.
#include <gtest/gtest.h>

#include <string>

#include "render_case.h"

namespace lumira::jinja {
namespace {

TEST(JinjaStatements, RecursiveMacroWalksDeepJson) {
  // JSON nested as deep as the readers allow, walked by a recursive macro as the built-in
  // templates walk tool-call arguments.
  std::string json = "1";
  std::string expected = "1";
  for (int i = 0; i < 127; ++i) {
    json = i % 2 == 0 ? "[" + json + "]" : "{\"k\": " + json + "}";
    if (i % 2 == 1) expected = "k(" + expected + ")";
  }
  const std::string source =
      "{% macro walk(v) %}{% if v is mapping %}{% for k, x in v | items %}{{ k }}({{ walk(x) }}){% endfor %}"
      "{% elif v is sequence and v is not string %}{% for x in v %}{{ walk(x) }}{% endfor %}{% else %}{{ v }}"
      "{% endif %}{% endmacro %}{{ walk(tree) }}";
  EXPECT_EQ(testing::render_text(source, "{\"tree\": " + json + "}"), expected);
}

}  // namespace
}  // namespace lumira::jinja
