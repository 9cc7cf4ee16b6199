// The Jinja templates of the hostile table (tests/hostile/templates.json): each fails with the
// budget or size error of its row, or renders the output of a row that has one, with the limits
// and the tojson filter of a caller's own template. The Python suite runs the same table through
// render_vsp4; bench/hostile_templates.py times it.
#include <gtest/gtest.h>

#include <string>

#include "jinja/environment.h"
#include "tests/hostile/table.h"

namespace lumira::jinja {
namespace {

test_cases::Outcome render(const std::string& source, const json::Value& variables) {
  Environment env;
  env.add_filter("tojson", TextFilterFunction([](const Value& value, std::span<const Value>, std::string& out) {
                   return append_json_text(value, out);
                 }));
  auto added = env.add_template("chat_template.jinja", source);
  if (!added.ok()) return {false, added.error().to_string()};
  auto rendered = env.render("chat_template.jinja", variables);
  if (!rendered.ok()) return {false, rendered.error().to_string()};
  return {true, rendered.value()};
}

class JinjaHostile : public testing::TestWithParam<std::size_t> {};

TEST_P(JinjaHostile, GivesTheErrorOfItsRow) {
  const json::Value& row = hostile::rows()[GetParam()];
  hostile::check(row, render(hostile::source_of(row), hostile::variables_of(row)));
}

INSTANTIATE_TEST_SUITE_P(Table, JinjaHostile, testing::ValuesIn(hostile::engine_rows("jinja")), hostile::row_name);

}  // namespace
}  // namespace lumira::jinja
