// The built-in filters and tests, with the semantics the renderer relies on: lower/upper over the
// text form and all of Unicode, default replacing only undefined, replace of every occurrence,
// items of mappings only.
#include <gtest/gtest.h>

#include "render_case.h"

namespace lumira::jinja {
namespace {

using testing::Case;

// Each case gives a template, its variables as JSON text, and the expected output or "error: "
// with the error's text. In the first case null lowers to "none", true uppers to "TRUE", and a
// list is lowered through its printed form, so 'A' becomes "a" with its quotes. The undefined x
// renders as nothing between the brackets.
TEST(JinjaFilters, LowerUpper) {
  // Case mapping covers all of Unicode. One character may map to several, as the sharp s uppers to
  // "SS". A capital sigma that ends a word lowers to the final form while a lone one does not.
  // Characters without case pass through unchanged.
  const Case cases[] = {
      {"{{ n | lower }} {{ n | upper }} {{ t | upper }} {{ 1.5 | lower }} {{ [1, 'A'] | lower }} [{{ x | upper }}]",
       R"({"n": null, "t": true})", "none NONE TRUE 1.5 [1, \"a\"] []"},
      {"{{ 'Straße' | upper }} {{ 'İstanbul' | lower }} {{ 'ΣΑΣ ΑΣ. Σ' | lower }} {{ 'ǅ' | upper }}{{ 'ǅ' | lower }}"
       " {{ 'ﬁ' | upper }} {{ 'ÀÉÎ Привет 日本' | lower }} {{ 'ÿ' | upper }}",
       "", "STRASSE i̇stanbul σας ας. σ Ǆǆ FI àéî привет 日本 Ÿ"},
      {"{{ s | lower }}", R"({"s": "MiXeD \u00c4\u00d6\u00dc"})", "mixed äöü"},
      // ASCII only, around the letter ranges, and already in the wanted case.
      {"{{ s | lower }}|{{ s | upper }}|{{ r | lower ~ r | upper ~ r }}|{{ 'USER' | upper | lower }}",
       R"({"s": "@AZ[`az{ Role9", "r": "user"})", "@az[`az{ role9|@AZ[`AZ{ ROLE9|userUSERuser|user"},
      {"{{ 'a' | lower(1) }}", "", "error: too many arguments: lower takes at most 0 arguments, got 1 (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

// Only an undefined value is replaced: null still prints "none", the empty string stays empty, and
// u.v on an empty map is undefined, so it takes 1. The second argument, positional or as boolean=,
// widens this to falsy values, so "" and 0 are replaced but 'v' is kept.
TEST(JinjaFilters, Default) {
  const Case cases[] = {
      {"[{{ x | default('d') }}][{{ n | default('d') }}][{{ e | default('d') }}][{{ x | default }}][{{ u.v | default(1) }}]",
       R"({"n": null, "e": "", "u": {}})", "[d][none][][][1]"},
      {"[{{ e | default('d', true) }}][{{ 0 | default('d', boolean=true) }}][{{ 'v' | default('d', true) }}]", R"({"e": ""})",
       "[d][d][v]"},
      {"{{ x | default('a', true, 3) }}", "",
       "error: too many arguments: default takes at most 2 arguments, got 3 (in chat_template.jinja:1)"},
      {"{{ x | default(nope='a') }}", "",
       "error: too many arguments: default got an unexpected keyword argument 'nope' (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

// A count replaces from the left, so 'aaa' with count 2 gives 'bba'. An empty old text inserts the
// new text around each character, counted by characters rather than bytes: 'hé' gives '.h.é.', and
// count 2 on 'abc' gives '-a-bc'. Null is replaced in its text form, so "none" becomes "n0ne".
TEST(JinjaFilters, Replace) {
  const Case cases[] = {
      {"{{ 'a-b-c' | replace('-', '+') }} {{ 'a-b-c' | replace('-', '', 1) }} {{ 'aaa' | replace('a', 'b', count=2) }}", "",
       "a+b+c ab-c bba"},
      {"{{ 'hé' | replace('', '.') }} {{ 'abc' | replace('', '-', 2) }} {{ '' | replace('', 'x') }} {{ n | replace('o', '0') }}",
       R"({"n": null})", ".h.é. -a-bc x n0ne"},
      {"{{ 'x<y>' | replace('<', '&lt;') | replace('>', '&gt;') }}", "", "x&lt;y&gt;"},
      {"{{ 'a' | replace('a') }}", "", "error: missing argument: replace needs the arguments 'old' and 'new' (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

// Pairs keep insertion order rather than being sorted (z before a, b before a) and print as a list
// of two-element lists.
TEST(JinjaFilters, Items) {
  const Case cases[] = {
      {"{% for k, v in m | items %}{{ k }}={{ v }};{% endfor %}{{ m | items }}", R"({"m": {"z": 1, "a": [true]}})",
       "z=1;a=[true];[[\"z\", 1], [\"a\", [true]]]"},
      {"{% for k, v in {'b': 1, 'a': 2} | items %}{{ k }}{{ v }}{% endfor %}", "", "b1a2"},
      {"{{ [1] | items }}", "", "error: invalid operation: items expects a map, got list (in chat_template.jinja:1)"},
      {"{{ x | items }}", "", "error: invalid operation: items expects a map, got undefined (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

// Null is defined but is not a sequence, and a missing member is undefined. Strings, maps and
// undefined values all count as sequences. In `not x is defined` the test binds before not.
TEST(JinjaTests, Builtins) {
  const char* vars = R"({"s": "x", "n": null, "l": [1], "m": {"k": 1}, "i": 3})";
  const Case cases[] = {
      {"{{ s is defined }}{{ x is defined }}{{ x is undefined }}{{ n is defined }}{{ m.k is defined }}{{ m.z is defined }}",
       vars, "truefalsetruetruetruefalse"},
      {"{{ n is none }}{{ x is none }}{{ s is not none }}", vars, "truefalsetrue"},
      {"{{ s is string }}{{ i is string }}{{ m is mapping }}{{ l is mapping }}{{ namespace() is mapping }}", vars,
       "truefalsetruefalsefalse"},
      {"{{ l is sequence }}{{ s is sequence }}{{ m is sequence }}{{ i is sequence }}{{ n is sequence }}{{ x is sequence }}",
       vars, "truetruetruefalsefalsetrue"},
      {"{{ not x is defined }} {{ x is not defined and true }}", vars, "true true"},
      {"{{ s is defined(1) }}", vars, "error: too many arguments: defined takes at most 0 arguments, got 1 (in chat_template.jinja:1)"},
      {"{{ s is odd }}", vars, "error: unknown test: odd (in chat_template.jinja:1)"},
      {"{{ s is defined is defined }}", vars, "error: syntax error: tests cannot be chained with 'is' (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

}  // namespace
}  // namespace lumira::jinja
