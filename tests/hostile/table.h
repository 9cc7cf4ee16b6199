// The hostile table (templates.json beside this file) for the engines' C++ suites: its rows, the
// text of a row, and the check of what rendering it gave. Each engine's suite runs its own rows
// as one parameterised test per row (tests/cpp/jinja/hostile_test.cpp, .../liquid/...).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "case_files.h"
#include "json/value.h"

namespace lumira::hostile {

inline const json::Value& rows() {
  static const json::Value table = test_cases::read_case_file("tests/hostile", "templates.json").at("cases");
  return table;
}

// The positions of the rows of `engine` ("jinja", "liquid") in the table.
inline std::vector<std::size_t> engine_rows(const std::string& engine) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < rows().size(); ++i) {
    if (rows()[i].at("engine") == engine) chosen.push_back(i);
  }
  return chosen;
}

// The text of a row: its template, then `repeat` written `times` times (each time with every
// `counter` in it replaced by the number of the repetition, from 0), then `after`.
inline std::string source_of(const json::Value& row) {
  std::string source = row.at("template").get<std::string>();
  if (row.contains("repeat")) {
    const std::string piece = row.at("repeat").get<std::string>();
    const std::string counter = row.value("counter", std::string());
    const int times = row.at("times").get<int>();
    for (int i = 0; i < times; ++i) {
      if (counter.empty()) {
        source += piece;
        continue;
      }
      std::size_t from = 0;
      for (std::size_t at = piece.find(counter); at != std::string::npos; at = piece.find(counter, from)) {
        source.append(piece, from, at - from);
        source += std::to_string(i);
        from = at + counter.size();
      }
      source.append(piece, from, std::string::npos);
    }
  }
  return source + row.value("after", std::string());
}

// The variables a row renders with: its `variables`, or none.
inline json::Value variables_of(const json::Value& row) { return row.value("variables", json::Value::object()); }

// A row renders its result, or fails with an error whose display text contains the row's.
inline void check(const json::Value& row, const test_cases::Outcome& outcome) {
  if (row.contains("result")) {
    EXPECT_TRUE(outcome.ok) << "failed with " << outcome.text;
    EXPECT_EQ(outcome.text, row.at("result").get<std::string>());
  } else {
    EXPECT_FALSE(outcome.ok) << "rendered " << outcome.text.size() << " bytes";
    EXPECT_NE(outcome.text.find(row.at("error").get<std::string>()), std::string::npos)
        << "failed with " << outcome.text;
  }
}

// Test names are the rows' names in CamelCase ("jinja in on a list" -> "JinjaInOnAList").
inline std::string row_name(const testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  bool upper = true;
  for (char c : rows()[info.param].at("name").get<std::string>()) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
    } else {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return name;
}

}  // namespace lumira::hostile
