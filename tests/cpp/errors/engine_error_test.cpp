// The display form shared by the errors of both template engines.
#include "errors/engine_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace lumira {
namespace {

// The detail follows ": " only when it is non-empty. The location is "(in name:line)" when both
// parts are given and "(line N)" without a name. It is left out entirely when line is 0, even if a
// name is given. The largest uint32 line prints in full.
TEST(EngineError, LeavesOutTheMissingParts) {
  struct Case {
    std::string_view detail;
    std::string_view name;
    std::uint32_t line;
    std::string_view expected;
  };
  const Case cases[] = {
      {"unknown tag 'x'", "chat_template.jinja", 3, "syntax error: unknown tag 'x' (in chat_template.jinja:3)"},
      {"", "chat_template.jinja", 3, "syntax error (in chat_template.jinja:3)"},
      {"unknown tag 'x'", "", 3, "syntax error: unknown tag 'x' (line 3)"},
      {"unknown tag 'x'", "chat_template.jinja", 0, "syntax error: unknown tag 'x'"},
      {"", "", 0, "syntax error"},
      {"x", "t", 4294967295u, "syntax error: x (in t:4294967295)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_engine_error("syntax error", c.detail, c.name, c.line), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace lumira
