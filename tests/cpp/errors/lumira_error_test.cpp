// The display texts of the library's error value.
#include "errors/lumira_error.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace lumira {
namespace {

// Jinja and Liquid errors share the "Template parsing error" prefix, so only kind() tells them
// apart. detail() returns the text without the prefix. An empty detail still keeps ": " after the
// prefix. The JSON case wraps the parser's own message for an unclosed object.
TEST(LumiraError, DisplaysItsKindPrefix) {
  struct Case {
    LumiraError error;
    std::string_view expected;
  };
  const Case cases[] = {
      {LumiraError::template_validation("unknown template id: vsp9"), "Template validation error: unknown template id: vsp9"},
      {LumiraError::jinja("undefined filter 'x' (in chat_template.jinja:3)"),
       "Template parsing error: undefined filter 'x' (in chat_template.jinja:3)"},
      {LumiraError::liquid("bad tag"), "Template parsing error: bad tag"},
      {LumiraError::json(json::parse("{").error().to_string()),
       "JSON serialization error: EOF while parsing an object at line 1 column 1"},
      {LumiraError(LumiraError::TemplateValidation, ""), "Template validation error: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.expected);
  EXPECT_EQ(LumiraError::liquid("x").kind(), LumiraError::Liquid);
  EXPECT_EQ(LumiraError::jinja("x").detail(), "x");
}

}  // namespace
}  // namespace lumira
