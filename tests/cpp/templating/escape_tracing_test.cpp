// What the engines trace of where a prompt holds the caller's texts: the spans of the output where
// a render printed a traced text as it stands, which the escaping of the prompt reads
// (Escaper::prompt). A text a template transforms or captures is the template's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jinja/environment.h"
#include "json/parse.h"
#include "liquid/liquid.h"
#include "memory/arena.h"

namespace lumira {
namespace {

using text::Span;

// The texts of `out` at `spans`.
std::vector<std::string> texts_at(const std::string& out, const std::vector<Span>& spans) {
  std::vector<std::string> texts;
  for (const Span& span : spans) texts.push_back(out.substr(span.begin, span.end - span.begin));
  return texts;
}

TEST(EscapeTracing, JinjaPrintsOfTracedStrings) {
  jinja::Environment env;
  ASSERT_TRUE(env.add_template("t",
                               "[{{ t }}][{{ u }}]{{ t if t else u }}{% macro m(x) %}<{{ x }}>{% endmacro %}{{ m(t) }}"
                               "{% set c %}{{ t }}{% endset %}{{ c }}{{ t | upper }}{{ t ~ '' }}{{ t[0:] }}{{ [t] }}"
                               "{% for x in l %}{{ x }}{% endfor %}{{ e }}")
                  .ok());
  memory::Arena arena;
  const std::string text = "ab";
  const jinja::Value traced = jinja::Value::borrowed_string(text).traced();
  const jinja::ValueItems items({traced, jinja::Value::string("ef", arena)}, memory::ArenaAllocator<jinja::Value>(arena));
  const jinja::NamedValue named[] = {{"t", traced},
                                     {"u", jinja::Value::string("cd", arena)},
                                     {"l", jinja::Value::list_of(items)},
                                     {"e", jinja::Value::borrowed_string("").traced()}};
  std::string out;
  std::vector<Span> spans = {{7, 7}};  // replaced by the render's
  ASSERT_TRUE(env.get_template("t").value()->render(json::Value(), named, out, arena, &spans).ok());
  EXPECT_EQ(out, R"([ab][cd]ab<ab>abABabab["ab"]abef)");
  // The print, the conditional's value, the macro's print and the loop's: not the captured block,
  // the filter's result, the concatenation, the slice or the list's JSON form; nothing for "".
  EXPECT_EQ(spans, (std::vector<Span>{{1, 3}, {8, 10}, {11, 13}, {28, 30}}));
  EXPECT_EQ(texts_at(out, spans), (std::vector<std::string>(4, "ab")));

  // Without `traced`, the same output.
  std::string plain;
  ASSERT_TRUE(env.get_template("t").value()->render(json::Value(), named, plain, arena).ok());
  EXPECT_EQ(plain, out);
}

TEST(EscapeTracing, LiquidPrintsOfTracedStrings) {
  const json::Value variables = json::parse(R"({"t": "ab", "u": "cd", "l": ["ab", "ef"], "e": ""})").value();
  const std::string* const traced[] = {&variables["t"].get_ref<const std::string&>(),
                                       &variables["l"][0].get_ref<const std::string&>(),
                                       &variables["e"].get_ref<const std::string&>()};
  auto tmpl = liquid::parse(
      "[{{ t }}][{{ u }}]{{ l }}{% capture c %}{{ t }}{% endcapture %}{{ c }}{{ t | upcase }}{{ t | append: '' }}"
      "{% assign x = t %}{{ x }}{% for y in l %}{{ y }}{% endfor %}{% cycle t, u %}{% echo t %}{{ e }}");
  ASSERT_TRUE(tmpl.ok());
  std::vector<Span> spans;
  auto out = liquid::render(tmpl.value(), variables, {}, liquid::Tracing{traced, &spans});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(out.value(), "[ab][cd]abefabABabababefabab");
  // The print, the array's first item, the assigned copy, the loop's, the cycle's and the echo:
  // not the captured block or a filter's result.
  EXPECT_EQ(spans, (std::vector<Span>{{1, 3}, {8, 10}, {18, 20}, {20, 22}, {24, 26}, {26, 28}}));
  EXPECT_EQ(texts_at(out.value(), spans), (std::vector<std::string>(6, "ab")));
  EXPECT_EQ(liquid::render(tmpl.value(), variables).value(), out.value());
}

}  // namespace
}  // namespace lumira
