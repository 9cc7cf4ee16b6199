// Runs the conformance cases in cases/*.json, in the shape the Liquid cases use: one file per area,
// each case a template, its variables ("data", none when absent) and either the exact output
// ("result") or the exact display text of the error ("error"). Templates are added under the name
// "chat_template.jinja" with the default options, as the renderer adds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jinja/environment.h"
#include "json/value.h"

namespace lumira::jinja {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(LUMIRA_SOURCE_DIR) / "tests/cpp/jinja/cases";

std::vector<std::string> case_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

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
  std::ifstream input(kCases / GetParam());
  std::stringstream text;
  text << input.rdbuf();
  const json::Value file = json::Value::parse(text.str());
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

INSTANTIATE_TEST_SUITE_P(Jinja, Conformance, testing::ValuesIn(case_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           std::erase(name, '_');
                           return name;
                         });

}  // namespace
}  // namespace lumira::jinja
