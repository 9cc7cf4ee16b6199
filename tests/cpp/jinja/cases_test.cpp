// Runs the conformance cases in cases/*.json, in the shape the Liquid cases use: one file per area,
// each case a template, its variables ("data", none when absent) and either the exact output
// ("result") or the exact display text of the error ("error"). Templates are added under the name
// "chat_template.jinja" with the default options, as the renderer adds them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "case_files.h"
#include "jinja/environment.h"
#include "json/value.h"

namespace lumira::jinja {
namespace {

constexpr const char* kCases = "tests/cpp/jinja/cases";

// Returns true and the output, or false and the error's display text.
std::pair<bool, std::string> render(const std::string& source, const json::Value& data) {
  Environment env;
  auto added = env.add_template("chat_template.jinja", source);
  if (!added.ok()) return {false, added.error().to_string()};
  auto rendered = env.render("chat_template.jinja", data);
  if (!rendered.ok()) return {false, rendered.error().to_string()};
  return {true, rendered.value()};
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, CasesRenderAsExpected) {
  const json::Value file = test_cases::read_case_file(kCases, GetParam());
  ASSERT_FALSE(file.at("cases").empty());
  for (const auto& test : file.at("cases")) {
    const std::string name = test.at("name").get<std::string>();
    const std::string source = test.at("template").get<std::string>();
    const auto [ok, outcome] = render(source, test.contains("data") ? test.at("data") : json::Value());
    if (test.contains("result")) {
      EXPECT_TRUE(ok) << name << ": failed with " << outcome;
      EXPECT_EQ(outcome, test.at("result").get<std::string>()) << name << "\ntemplate: " << source;
    } else {
      EXPECT_FALSE(ok) << name << ": rendered " << outcome;
      EXPECT_EQ(outcome, test.at("error").get<std::string>()) << name << "\ntemplate: " << source;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jinja, Conformance, testing::ValuesIn(test_cases::case_files(kCases)),
                         test_cases::case_file_test_name);

}  // namespace
}  // namespace lumira::jinja
