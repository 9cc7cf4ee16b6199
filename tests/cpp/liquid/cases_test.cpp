// Runs the conformance cases in cases/*.json: one file per construct, each case a template, its
// variables and the expected output ("result") or a text the error message must contain ("error").
// The differential pytest checks the same files against Ruby's Liquid, except for the cases marked
// with a "deviation" that says why this engine differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/value.h"
#include "liquid/liquid.h"

namespace lumira::liquid {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> case_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMIRA_SOURCE_DIR) / "tests/cpp/liquid/cases")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, CasesRenderAsExpected) {
  std::ifstream input(fs::path(LUMIRA_SOURCE_DIR) / "tests/cpp/liquid/cases" / GetParam());
  std::stringstream text;
  text << input.rdbuf();
  const json::Value file = json::Value::parse(text.str());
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

INSTANTIATE_TEST_SUITE_P(Liquid, Conformance, testing::ValuesIn(case_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           std::erase(name, '_');
                           return name;
                         });

}  // namespace
}  // namespace lumira::liquid
