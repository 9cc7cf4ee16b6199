// The engine through its public interface: error values and their texts, the conversion of the
// variables, the limits, reuse and concurrent use of a parsed template, and a chat template.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "liquid/limits.h"
#include "liquid/liquid.h"

namespace lumira::liquid {
namespace {

std::string read_file(const std::string& relative) {
  // The path is taken relative to LUMIRA_SOURCE_DIR, and binary mode keeps line endings byte for
  // byte for the golden comparison.
  std::ifstream input(std::filesystem::path(LUMIRA_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << input.rdbuf();
  return text.str();
}

// Renders `source` with `variables`; the error's message when anything fails.
Result<std::string, Error> render_text(std::string_view source, const json::Value& variables = json::Value::object()) {
  auto parsed = parse(source);
  // A parse error is forwarded unchanged, so callers see one Error type whichever step failed.
  if (!parsed) return Err{parsed.error()};
  return render(parsed.value(), variables);
}

TEST(LiquidErrors, ParseErrorsCarryKindDetailNameAndLine) {
  auto parsed = parse("a\n{% if x %}\n{% frob %}\n{% endif %}", "chat");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ErrorKind::Syntax);
  EXPECT_EQ(parsed.error().line, 3u);
  EXPECT_EQ(parsed.error().name, "chat");
  EXPECT_EQ(parsed.error().detail, "unknown tag 'frob'");
  // The message has the form "<kind>: <detail> (in <name>:<line>)".
  EXPECT_EQ(parsed.error().to_string(), "syntax error: unknown tag 'frob' (in chat:3)");
}

TEST(LiquidErrors, MessageWithoutNameOrPlace) {
  EXPECT_EQ((Error{ErrorKind::InvalidArgument, "bad", "", 4, {}}.to_string()), "invalid argument: bad (line 4)");
  EXPECT_EQ((Error{ErrorKind::LimitExceeded, "too long", "", 0, {}}.to_string()), "limit exceeded: too long");
  EXPECT_EQ((Error{ErrorKind::Internal, "", "t", 0, {}}.to_string()), "internal error");
}

TEST(LiquidErrors, RenderErrorsNameTheirTemplateAndLine) {
  auto parsed = parse("ok\n{{ 1 | divided_by: zero }}", "prompt");
  ASSERT_TRUE(parsed);
  auto rendered = render(parsed.value(), json::Value{{"zero", 0}});
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().to_string(), "division by zero: divided by 0 (in prompt:2)");
}

TEST(LiquidConversion, UnsignedAboveInt64FailsAnywhere) {
  // The rows put the value at the top, in an array and deep inside objects. 9223372036854775808 is
  // one above the int64 maximum.
  const std::uint64_t too_big = 18446744073709551615u;
  const struct {
    json::Value variables;
    std::string path;
  } table[] = {
      {json::Value{{"n", too_big}}, "n"},
      {json::Value{{"a", {1, 2, too_big}}}, "a[2]"},
      {json::Value{{"m", {{"x", {{"y", json::Value::array({too_big})}}}}}}, "m.x.y[0]"},
      {json::Value{{"n", 9223372036854775808u}}, "n"},
  };
  for (const auto& row : table) {
    auto converted = convert(row.variables);
    ASSERT_FALSE(converted) << row.path;
    EXPECT_EQ(converted.error().kind, ErrorKind::InvalidValue);
    // The detail names the failing path between " at " and a space, for example " at m.x.y[0] ".
    EXPECT_NE(converted.error().detail.find(" at " + row.path + " "), std::string::npos) << converted.error().detail;
    auto parsed = parse("{{ 1 }}");
    // Rendering fails even though the template reads no variable, so every variable is converted
    // before rendering.
    EXPECT_FALSE(render(parsed.value(), row.variables)) << row.path;
  }
}

TEST(LiquidConversion, EverythingElseConverts) {
  const json::Value variables = json::Value::parse(
      R"({"max": 9223372036854775807, "min": -9223372036854775808, "f": 2.5, "s": "é", "n": null,
          "b": [true, false], "o": {"z": 1, "a": 2}})");
  auto rendered = render_text("{{ max }} {{ min }} {{ f }} {{ s }} [{{ n }}] {{ b }} {% for p in o %}{{ p[0] }}{% endfor %}",
                              variables);
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  // Null prints nothing, the array prints joined as "truefalse", and a for loop over an object
  // yields [key, value] pairs in insertion order, z before a.
  EXPECT_EQ(rendered.value(), "9223372036854775807 -9223372036854775808 2.5 é [] truefalse za");
}

TEST(LiquidConversion, NestingIsBounded) {
  const auto nested = [](int depth) {
    json::Value value = 1;
    for (int i = 0; i < depth; ++i) value = json::Value::array({value});
    return json::Value{{"v", value}};
  };
  // nested(d) wraps 1 in d arrays inside the object, so depths on both sides of kMaxValueDepth are
  // tried.
  EXPECT_TRUE(convert(nested(kMaxValueDepth - 1)));
  auto deep = convert(nested(kMaxValueDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::InvalidValue);
}

TEST(LiquidRender, VariablesMustBeAnObject) {
  auto parsed = parse("x");
  // Both the engine's own empty Value and JSON null count as no variables; an array or a string is
  // refused.
  EXPECT_TRUE(render(parsed.value(), Value()));
  EXPECT_TRUE(render(parsed.value(), json::Value()));
  EXPECT_FALSE(render(parsed.value(), json::Value::array({1})));
  EXPECT_FALSE(render(parsed.value(), json::Value("text")));
}

TEST(LiquidRender, TemplateIsReusableAndStateless) {
  // increment, cycle and offset: continue keep counters during a render; the same output on every
  // pass shows they start fresh each time.
  auto parsed = parse("{% increment c %}{% cycle 'a', 'b' %}{{ name }}{% for i in (1..3) limit: 1 %}{{ i }}{% endfor %}"
                      "{% for i in (1..3) offset: continue %}{{ i }}{% endfor %}");
  ASSERT_TRUE(parsed);
  for (const char* name : {"x", "y", "x"}) {
    auto rendered = render(parsed.value(), json::Value{{"name", name}});
    ASSERT_TRUE(rendered);
    // increment prints 0, cycle prints 'a', limit: 1 prints 1, and offset: continue resumes at 2
    // and 3, giving "123" after the name.
    EXPECT_EQ(rendered.value(), std::string("0a") + name + "123");
  }
}

TEST(LiquidRender, ConcurrentRendersOfOneTemplate) {
  auto parsed = parse("{% for m in messages %}{{ m.role | upcase }}:{{ m.text | replace: 'a', 'b' }};{% endfor %}");
  ASSERT_TRUE(parsed);
  json::Value messages = json::Value::array();
  for (int i = 0; i < 50; ++i) messages.push_back({{"role", "user"}, {"text", "banana " + std::to_string(i)}});
  const json::Value variables{{"messages", messages}};
  // The expected text comes from one render on this thread before any other thread starts.
  const std::string expected = render(parsed.value(), variables).value();
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no locking.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto rendered = render(parsed.value(), variables);
        if (!rendered || rendered.value() != expected) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

TEST(LiquidRender, ChatTemplateMatchesGoldenOutput) {
  auto parsed = parse(read_file("tests/cpp/liquid/data/chat_template.liquid"), "chat_template");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  auto rendered = render(parsed.value(), json::Value::parse(read_file("tests/cpp/liquid/data/chat_template.json")));
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  EXPECT_EQ(rendered.value(), read_file("tests/cpp/liquid/data/chat_template.expected"));
}

// Each row must fail with LimitExceeded instead of exhausting the stack, memory or time. The
// budget is lowered to keep the sanitizer build quick; bench_liquid times the default budget.
TEST(LiquidLimits, RunawayTemplatesFail) {
  std::string deep_blocks;
  // There are kMaxNestingDepth + 1 opening tags and no endif; the depth error must be raised
  // before the missing end is noticed.
  for (int i = 0; i <= kMaxNestingDepth; ++i) deep_blocks += "{% if true %}";
  std::string deep_expression = "{{ a";
  // Each "[a" opens one more index, so the expression nests kMaxNestingDepth + 1 deep.
  for (int i = 0; i <= kMaxNestingDepth; ++i) deep_expression += "[a";
  deep_expression += "}}";
  constexpr std::uint64_t kSmallBudget = 200'000;
  // Doubling a text to the size limit costs more than the default budget: a larger one lets the
  // size check stop it.
  constexpr std::uint64_t kLargeBudget = 200'000'000;
  const struct {
    std::string source;
    std::string detail;
    // Rows that give no budget use kMaxOperations.
    std::uint64_t budget = kMaxOperations;
  } table[] = {
      {deep_blocks, "blocks nested deeper than 100 levels"},
      {deep_expression, "expression nested deeper than 100 levels"},
      {"{% for a in (1..100000) %}{% for b in (1..100000) %}{% endfor %}{% endfor %}", "operations", kSmallBudget},
      {"{% for a in (1..9223372036854775807) %}{% endfor %}", "operations", kSmallBudget},
      {"{% for a in (1..100000) %}{% tablerow b in (1..100000) %}{% endtablerow %}{% endfor %}", "operations",
       kSmallBudget},
      {"{% assign s = 'ab' %}{% for i in (1..64) %}{% assign s = s | append: s %}{% endfor %}", "text longer than",
       kLargeBudget},
      {"{% assign s = 'ab' %}{% for i in (1..64) %}{% capture s %}{{ s }}{{ s }}{% endcapture %}{% endfor %}",
       "text longer than", kLargeBudget},
      {"{% assign s = 'abc' %}{% for i in (1..64) %}{% assign s = s | replace: 'a', s %}{% endfor %}",
       "text longer than", kLargeBudget},
      {"{% for i in (1..70000) %}{{ big }}{% endfor %}", "text longer than"},
      {"{{ (1..100000000) | join }}", "range longer than"},
  };
  const json::Value variables{{"big", std::string(1024, 'x')}};
  for (const auto& row : table) {
    auto parsed = parse(row.source);
    // Rows that already fail at parse are wrapped in Err, so they go through the same checks as
    // render failures.
    auto rendered = parsed ? render(parsed.value(), variables, RenderLimits{row.budget}) : Err{parsed.error()};
    ASSERT_FALSE(rendered) << row.source.substr(0, 80);
    EXPECT_EQ(rendered.error().kind, ErrorKind::LimitExceeded) << row.source.substr(0, 80);
    EXPECT_NE(rendered.error().detail.find(row.detail), std::string::npos) << rendered.error().to_string();
  }
}

TEST(LiquidLimits, TheOperationBudgetCanBeLowered) {
  // 10000 iterations fit the default budget but not a budget of 5000, and the detail names the
  // lowered number.
  auto parsed = parse("{% for i in (1..10000) %}{{ i }}{% endfor %}");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(render(parsed.value(), Value()));
  auto limited = render(parsed.value(), Value(), RenderLimits{5000});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, ErrorKind::LimitExceeded);
  EXPECT_NE(limited.error().detail.find("5000 operations"), std::string::npos);
}

TEST(LiquidLimits, NestingUpToTheLimitWorks) {
  std::string source;
  // kMaxNestingDepth - 1 nested blocks stay below the limit and must render normally.
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) source += "{% if true %}";
  source += "x";
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) source += "{% endif %}";
  auto rendered = render_text(source);
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  EXPECT_EQ(rendered.value(), "x");
}

}  // namespace
}  // namespace lumira::liquid
