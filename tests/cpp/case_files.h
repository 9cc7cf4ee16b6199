// Conformance case files shared by the engine suites: a folder of JSON files, each an object with a
// "description" and a list of "cases", run as one parameterised test per file. A case has a "name",
// a "template", optional variables ("data") and either the expected output ("result") or the
// expected error text ("error").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"

namespace lumira::test_cases {

// Returns the names of the .json files in `folder` (relative to the source tree), sorted.
inline std::vector<std::string> case_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(LUMIRA_SOURCE_DIR) / folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Returns the parsed case file `file` of `folder`.
inline json::Value read_case_file(const std::string& folder, const std::string& file) {
  std::ifstream input(std::filesystem::path(LUMIRA_SOURCE_DIR) / folder / file);
  std::stringstream text;
  text << input.rdbuf();
  return json::Value::parse(text.str());
}

// What rendering a case gave: the output, or the error's display text.
struct Outcome {
  bool ok = false;
  std::string text;
};

enum class ErrorMatch { Exact, Contains };

// Renders every case of `file` with `render(source, case)` and checks its result exactly and its
// error text by `match`.
template <class Render>
void check_cases(const std::string& folder, const std::string& file, ErrorMatch match, Render render) {
  const json::Value cases = read_case_file(folder, file).at("cases");
  ASSERT_FALSE(cases.empty());
  for (const auto& test : cases) {
    const std::string name = test.at("name").get<std::string>();
    const std::string source = test.at("template").get<std::string>();
    const Outcome outcome = render(source, test);
    if (test.contains("result")) {
      EXPECT_TRUE(outcome.ok) << name << ": failed with " << outcome.text;
      EXPECT_EQ(outcome.text, test.at("result").get<std::string>()) << name << "\ntemplate: " << source;
    } else {
      const std::string expected = test.at("error").get<std::string>();
      EXPECT_FALSE(outcome.ok) << name << ": rendered " << outcome.text;
      if (match == ErrorMatch::Exact) {
        EXPECT_EQ(outcome.text, expected) << name << "\ntemplate: " << source;
      } else {
        EXPECT_NE(outcome.text.find(expected), std::string::npos)
            << name << ": error " << outcome.text << "\nexpected: " << expected;
      }
    }
  }
}

// Names a parameterised test after its case file: "tag_if.json" -> "tagif".
inline std::string case_file_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  std::erase(name, '_');
  return name;
}

}  // namespace lumira::test_cases
