// Conformance case files shared by the engine suites: a folder of JSON files, each an object with a
// "description" and a list of "cases", run as one parameterised test per file.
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

// Names a parameterised test after its case file: "tag_if.json" -> "tagif".
inline std::string case_file_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  std::erase(name, '_');
  return name;
}

}  // namespace lumira::test_cases
