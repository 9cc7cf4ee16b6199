// Runs the conformance cases in cases/*.json, in the shape the Liquid cases use: one file per area,
// each case a template, its variables ("data", none when absent) and either the exact output
// ("result") or the exact display text of the error ("error"). Templates are added under the name
// "chat_template.jinja" with the default options, as the renderer adds them.
#include <gtest/gtest.h>

#include <string>

#include "case_files.h"
#include "jinja/environment.h"
#include "json/value.h"

namespace lumira::jinja {
namespace {

constexpr const char* kCases = "tests/cpp/jinja/cases";

test_cases::Outcome render(const std::string& source, const json::Value& test) {
  Environment env;
  auto added = env.add_template("chat_template.jinja", source);
  if (!added.ok()) return {false, added.error().to_string()};
  auto rendered = env.render("chat_template.jinja", test.contains("data") ? test.at("data") : json::Value());
  if (!rendered.ok()) return {false, rendered.error().to_string()};
  return {true, rendered.value()};
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, CasesRenderAsExpected) {
  test_cases::check_cases(kCases, GetParam(), test_cases::ErrorMatch::Exact, render);
}

INSTANTIATE_TEST_SUITE_P(Jinja, Conformance, testing::ValuesIn(test_cases::case_files(kCases)),
                         test_cases::case_file_test_name);

}  // namespace
}  // namespace lumira::jinja
