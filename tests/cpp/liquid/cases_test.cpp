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
  test_cases::check_cases(kCases, GetParam(), test_cases::ErrorMatch::Contains,
                          [](const std::string& source, const json::Value& test) -> test_cases::Outcome {
                            auto parsed = parse(source);
                            if (!parsed) return {false, parsed.error().to_string()};
                            auto rendered =
                                render(parsed.value(), test.contains("data") ? test.at("data") : json::Value::object());
                            if (!rendered) return {false, rendered.error().to_string()};
                            return {true, rendered.value()};
                          });
}

INSTANTIATE_TEST_SUITE_P(Liquid, Conformance, testing::ValuesIn(test_cases::case_files(kCases)),
                         test_cases::case_file_test_name);

}  // namespace
}  // namespace lumira::liquid
