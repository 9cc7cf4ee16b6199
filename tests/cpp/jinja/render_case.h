// Helpers of the Jinja engine tests: render a template with variables given as JSON text and get
// the output, or "error: " and the error's display text.
#pragma once

#include <string>
#include <string_view>

#include "jinja/environment.h"

namespace lumira::jinja::testing {

inline std::string render_text(std::string_view source, std::string_view variables = {},
                               EnvironmentOptions options = {}) {
  Environment env(options);
  auto added = env.add_template("chat_template.jinja", source);
  if (!added.ok()) return "error: " + added.error().to_string();
  json::Value vars = variables.empty() ? json::Value() : json::Value::parse(variables);
  auto rendered = env.render("chat_template.jinja", vars);
  if (!rendered.ok()) return "error: " + rendered.error().to_string();
  return rendered.value();
}

}  // namespace lumira::jinja::testing
