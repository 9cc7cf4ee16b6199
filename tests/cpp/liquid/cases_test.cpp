// Runs the conformance cases in cases/*.json: one file per construct, each case a template, its
// variables and the expected output ("result") or a text the error message must contain ("error").
// The differential pytest checks the same files against Ruby's Liquid, except for the cases marked
// with a "deviation" that says why this engine differs.
#include <gtest/gtest.h>

#include <string>

#include "case_files.h"
#include "json/value.h"
#include "liquid/liquid.h"

namespace lumira::liquid {
namespace {

constexpr const char* kCases = "tests/cpp/liquid/cases";

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, CasesRenderAsExpected) {
  const json::Value file = test_cases::read_case_file(kCases, GetParam());
  ASSERT_FALSE(file.at("cases").empty());
  for (const auto& test : file.at("cases")) {
    const std::string name = test.at("name").get<std::string>();
    const std::string source = test.at("template").get<std::string>();
    const json::Value data = test.contains("data") ? test.at("data") : json::Value::object();
    std::string outcome;
    bool ok = false;
    auto parsed = parse(source);
    if (!parsed) {
      outcome = parsed.error().to_string();
    } else {
      auto rendered = render(parsed.value(), data);
      ok = rendered.ok();
      outcome = ok ? rendered.value() : rendered.error().to_string();
    }
    if (test.contains("result")) {
      EXPECT_TRUE(ok) << name << ": failed with " << outcome;
      EXPECT_EQ(outcome, test.at("result").get<std::string>()) << name << "\ntemplate: " << source;
    } else {
      const std::string expected = test.at("error").get<std::string>();
      EXPECT_FALSE(ok) << name << ": rendered " << outcome;
      EXPECT_NE(outcome.find(expected), std::string::npos) << name << ": error " << outcome << "\nexpected: " << expected;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Liquid, Conformance, testing::ValuesIn(test_cases::case_files(kCases)),
                         test_cases::case_file_test_name);

}  // namespace
}  // namespace lumira::liquid
