// The Liquid templates of the hostile table (tests/hostile/templates.json): each fails with the
// budget or size error of its row, or renders the output of a row that has one, with the default
// limits of a caller's own template. The Python suite runs the same table through render_vsp4;
// bench/hostile_templates.py times it.
#include <gtest/gtest.h>

#include <string>

#include "liquid/liquid.h"
#include "tests/hostile/table.h"

namespace lumira::liquid {
namespace {

test_cases::Outcome render_row(const std::string& source, const json::Value& variables) {
  auto parsed = parse(source, "chat_template");
  if (!parsed) return {false, parsed.error().to_string()};
  auto rendered = render(parsed.value(), variables);
  if (!rendered) return {false, rendered.error().to_string()};
  return {true, rendered.value()};
}

class LiquidHostile : public testing::TestWithParam<std::size_t> {};

TEST_P(LiquidHostile, GivesTheErrorOfItsRow) {
  const json::Value& row = hostile::rows()[GetParam()];
  hostile::check(row, render_row(hostile::source_of(row), hostile::variables_of(row)));
}

INSTANTIATE_TEST_SUITE_P(Table, LiquidHostile, testing::ValuesIn(hostile::engine_rows("liquid")), hostile::row_name);

}  // namespace
}  // namespace lumira::liquid
