// The engine layer: the library's tojson, the Jinja environment settings, the mapping of engine
// errors, and the compiled built-in templates giving the same output as a fresh compile.
#include "templating/engines.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace lumira::templating {
namespace {

json::Value json_of(std::string_view text) { return json::parse(text).value(); }

std::string render_jinja(std::string_view text, std::string_view vars = "{}") {
  auto out = render_template(TemplateEngine::Jinja, text, false, json_of(vars));
  return out.ok() ? out.value() : "error: " + out.error().fmt();
}

std::string render_liquid(std::string_view text, std::string_view vars = "{}") {
  auto out = render_template(TemplateEngine::Liquid, text, false, json_of(vars));
  return out.ok() ? out.value() : "error: " + out.error().fmt();
}

TEST(Engines, Tojson) {
  const struct {
    std::string_view vars;
    std::string_view expected;
  } cases[] = {
      {R"({"v": {"b": [1, 2.5, null], "a": "x,y: \"z\""}})", R"({"b": [1, 2.5, null], "a": "x,y: \"z\""})"},
      {R"({"v": "é\n<"})", R"("é\n<")"},
      {R"({"v": []})", "[]"},
      {R"({"v": 18446744073709551615})", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_jinja("{{ v | tojson }}", c.vars), c.expected) << c.vars;
  // Undefined prints as null; a value with no JSON form fails the render.
  EXPECT_EQ(render_jinja("{{ missing | tojson }}"), "null");
  EXPECT_EQ(render_jinja("{% set ns = namespace(a=1) %}{{ ns | tojson }}"),
            "error: Template parsing error: invalid operation: cannot serialize to JSON (in chat_template.jinja:1)");
}

TEST(Engines, JinjaSettings) {
  // trim_blocks, lstrip_blocks, no trailing newline, no escaping, lenient undefined values.
  EXPECT_EQ(render_jinja("a\n  {% if true %}\nb\n  {% endif %}\nc\n"), "a\nb\nc");
  EXPECT_EQ(render_jinja("{{ '<&>' }}{{ nothing }}{{ d.missing }}{{ d['x'] }}{% for x in nothing %}x{% endfor %}",
                         R"({"d": {}})"),
            "<&>");
}

TEST(Engines, ErrorsCarryTheEngineText) {
  EXPECT_EQ(render_jinja("line 1\n{% if %}"),
            "error: Template parsing error: syntax error: unexpected '%}', expected an expression "
            "(in chat_template.jinja:2)");
  auto syntax = get_jinja_env(kJinjaTemplateName, "{{ x");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().name, "chat_template.jinja");
  EXPECT_EQ(syntax.error().line, 1u);

  EXPECT_EQ(render_liquid("{{ n }}", R"({"n": 18446744073709551615})").rfind("error: Template parsing error: ", 0), 0u);
  EXPECT_EQ(render_liquid("{% if %}").rfind("error: Template parsing error: ", 0), 0u);
  auto failed = render_template(TemplateEngine::Liquid, "{% if %}", false, json::Value::object());
  EXPECT_EQ(failed.error().kind(), LumiraError::Liquid);
  auto jinja_failed = render_template(TemplateEngine::Jinja, "{{ 1 + [] }}", false, json::Value::object());
  EXPECT_EQ(jinja_failed.error().kind(), LumiraError::Jinja);
}

TEST(Engines, BuiltinsRenderAsAFreshCompileDoes) {
  const json::Value vars = json_of(
      R"({"messages": [{"role": "User"}, {"role": "Chatbot"}], "bos_token": "<BOS_TOKEN>", "documents": [],
          "available_tools": [], "tools": []})");
  for (const auto& entry : builtin_templates()) {
    auto cached = render_template(entry.engine, entry.text, true, vars);
    // Not marked built-in: compiled for the call.
    const std::string copy(entry.text);
    auto fresh = render_template(entry.engine, copy, false, vars);
    ASSERT_EQ(cached.ok(), fresh.ok()) << entry.id;
    if (cached.ok()) {
      EXPECT_EQ(cached.value(), fresh.value()) << entry.id;
    } else {
      EXPECT_EQ(cached.error(), fresh.error()) << entry.id;
    }
    // Again through the cache, this time found by comparing a copy of the text.
    auto again = render_template(entry.engine, copy, true, vars);
    EXPECT_EQ(again.ok() ? again.value() : again.error().fmt(), cached.ok() ? cached.value() : cached.error().fmt());
  }
}

TEST(Engines, BuiltinLimitsAreRaisedButFinite) {
  EXPECT_GT(builtin_jinja_limits().max_operations, jinja::Limits{}.max_operations);
  EXPECT_GE(builtin_liquid_limits().max_operations, liquid::RenderLimits{}.max_operations);
  // A caller's runaway template still stops at the default budget.
  auto runaway = render_jinja(
      "{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}{% endfor %}{% endfor %}"
      "{% endfor %}");
  EXPECT_NE(runaway.find("limit exceeded"), std::string::npos) << runaway;
}

}  // namespace
}  // namespace lumira::templating
