// Statements: if, for and its loop object, set in its three forms, macros, namespaces, Jinja's
// scoping, loop control, comments, raw blocks and whitespace control.
#include <gtest/gtest.h>

#include "render_case.h"

namespace lumira::jinja {
namespace {

using testing::Case;

TEST(JinjaStatements, If) {
  const Case cases[] = {
      {"{% if x %}a{% elif y %}b{% elif z %}c{% else %}d{% endif %}", R"({"x": 0, "y": "", "z": [1]})", "c"},
      {"{% if x %}a{% else %}b{% endif %}{% if [] %}c{% endif %}{% if {} %}d{% endif %}{% if 0.0 %}e{% endif %}", "", "b"},
      {"{% if 'x' %}{% if none %}a{% else %}b{% endif %}{% endif %}", "", "b"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, For) {
  const char* vars = R"({"xs": ["a", "b", "c"], "m": {"k1": 1, "k2": [2]}, "s": "hé"})";
  const Case cases[] = {
      {"{% for x in xs %}{{ loop.index }}{{ loop.index0 }}{{ x }}{{ loop.first }}{{ loop.last }}{{ loop.length }},{% endfor %}",
       vars, "10atruefalse3,21bfalsefalse3,32cfalsetrue3,"},
      {"{% for x in xs %}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.previtem }}{{ loop.nextitem }};{% endfor %}", vars,
       "32b;21ac;10b;"},
      {"{% for k in m %}{{ k }};{% endfor %}{% for k, v in m | items %}{{ k }}={{ v }};{% endfor %}", vars,
       "k1;k2;k1=1;k2=[2];"},
      {"{% for c in s %}[{{ c }}]{% endfor %}{% for x in missing %}no{% endfor %}", vars, "[h][é]"},
      {"{% for x in [] %}a{% else %}empty{% endfor %}{% for x in xs if x != 'b' %}{{ x }}{{ loop.length }}{% else %}e{% endfor %}",
       vars, "emptya2c2"},
      {"{% for x in xs if x == 'z' %}a{% else %}none left{% endfor %}", vars, "none left"},
      {"{% for x in xs %}{% if x == 'b' %}{% continue %}{% endif %}{% if x == 'c' %}{% break %}{% endif %}{{ x }}{% endfor %}",
       vars, "a"},
      {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }};{% endfor %}{% for (a, b) in ['xy'] %}{{ b }}{{ a }}{% endfor %}", vars,
       "3;7;yx"},
      {"{% for x in xs %}{% for y in [1, 2] %}{{ loop.index }}{% endfor %}{{ loop.index }}|{% endfor %}", vars,
       "121|122|123|"},
      {"{% for a, b in [[1, 2, 3]] %}{% endfor %}", vars,
       "error: cannot unpack: expected 2 values, got 3 (in chat_template.jinja:1)"},
      {"{% for x in 5 %}{% endfor %}", vars, "error: invalid operation: cannot iterate over int (in chat_template.jinja:1)"},
      {"{% for x in none %}{% endfor %}", vars, "error: invalid operation: cannot iterate over none (in chat_template.jinja:1)"},
      {"{% for x in range(3) %}{{ x }}{% endfor %}{{ range(1, 10, 4) }}{{ range(3, 0, -1) }}", vars, "012[1, 5, 9][3, 2, 1]"},
      // Loop objects are reused once their loop ends: one kept in a namespace reads as undefined.
      {"{% set ns = namespace() %}{% for x in xs %}{% set ns.l = loop %}{{ ns.l.index }}{% endfor %}"
       "{% for y in [7] %}{{ loop.index }}{% endfor %}[{{ ns.l.index }}]",
       vars, "1231[]"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, Set) {
  const Case cases[] = {
      {"{% set x = 1 %}{% set y = x + 1 %}{{ x }}{{ y }}{% set a, b = [3, 4] %}{{ a }}{{ b }}{% set t = 1, 2 %}{{ t }}", "",
       "1234[1, 2]"},
      {"{% set x %}in {{ 1 + 1 }}{% endset %}[{{ x }}]{% set y | upper | replace('I', '1') %}in{% endset %}{{ y }}", "",
       "[in 2]1N"},
      {"{% set x = 5 %}{% if true %}{% set x = 6 %}{% endif %}{{ x }}", "", "6"},
      // The caller's variables are shadowed, not changed.
      {"{% set name = 'b' %}{{ name }}", R"({"name": "a"})", "b"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, Scoping) {
  const Case cases[] = {
      // A set inside a loop does not leak out, and each iteration starts afresh.
      {"{% set x = 1 %}{% for i in [1, 2] %}{{ x }}{% set x = 2 %}{{ x }}{% endfor %}{{ x }}", "", "12121"},
      {"{% for i in [1, 2] %}{% set y = i %}{% endfor %}[{{ y }}]", "", "[]"},
      // Neither does one in a block set or in the else branch of a loop.
      {"{% set b %}{% set inner = 1 %}{% endset %}[{{ inner }}]", "", "[]"},
      {"{% for i in [] %}{% else %}{% set q = 1 %}{{ q }}{% endfor %}[{{ q }}]", "", "1[]"},
      // Namespaces carry values out of loops.
      {"{% set ns = namespace(total=0, names='') %}{% for i in [1, 2, 3] %}{% set ns.total = ns.total + i %}"
       "{% set ns.names = ns.names ~ i %}{% endfor %}{{ ns.total }} {{ ns.names }} {{ ns['total'] }} [{{ ns.none }}]",
       "", "6 123 6 []"},
      {"{% set ns = namespace({'a': 1}, b=2) %}{{ ns.a }}{{ ns.b }}", "", "12"},
      {"{% set ns = 1 %}{% set ns.x = 1 %}", "",
       "error: invalid operation: cannot assign attribute 'x' of 'ns', which is a int, not a namespace (in chat_template.jinja:1)"},
      // A top-level macro sees the top-level variables as they are at each call.
      {"{% set x = 0 %}{% macro m() %}{{ x }}{% endmacro %}{% set x = 1 %}{{ m() }}{% set x = 2 %}{{ m() }}", "", "12"},
      // A macro sees the loop variables where it was defined, not those of its caller.
      {"{% for i in [7] %}{% macro m() %}{{ i }}{% endmacro %}{{ m() }}{% endfor %}", "", "7"},
      {"{% set a = 1 %}{% macro m() %}{{ a }}{% endmacro %}{% for a in [9] %}{{ m() }}{% endfor %}", "", "1"},
      {"{% macro m(x) %}{% for i in [1, 2] %}{{ x }}{% set x = i %}{% endfor %}{{ x }}{% endmacro %}{{ m(0) }}", "", "000"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, Macros) {
  const Case cases[] = {
      {"{% macro m(a, b=2, c=a) %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(1) }}|{{ m(1, 3) }}|{{ m(c=5, a=0) }}|{{ m() }}",
       "", "121|131|025|2"},
      {"{% macro m(a) %}<{{ a }}>{% endmacro %}{{ m(m('x')) }}{% set r = m(1) %}{{ r ~ r }}", "", "<<x>><1><1>"},
      {"{% macro walk(v) %}{% if v is mapping %}{% for k, x in v | items %}{{ k }}({{ walk(x) }}){% endfor %}"
       "{% else %}{{ v }}{% endif %}{% endmacro %}{{ walk(tree) }}",
       R"({"tree": {"a": {"b": 1, "c": {"d": 2}}, "e": 3}})", "a(b(1)c(d(2)))e(3)"},
      {"{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}", "",
       "error: too many arguments: macro 'm' takes at most 1 argument, got 2 (in chat_template.jinja:1)"},
      {"{% macro m(a) %}{% endmacro %}{{ m(b=1) }}", "",
       "error: too many arguments: macro 'm' has no parameter 'b' (in chat_template.jinja:1)"},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, a=1) }}", "",
       "error: too many arguments: macro 'm' got two values for 'a' (in chat_template.jinja:1)"},
      {"{% macro m(a=1, b) %}{% endmacro %}", "",
       "error: syntax error: parameter 'b' without a default follows one with a default (in chat_template.jinja:1)"},
      {"{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", "",
       "error: limit exceeded: macro calls nested more than 200 deep (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, RecursiveMacroWalksDeepJson) {
  // JSON nested as deep as the readers allow, walked by a recursive macro as the built-in
  // templates walk tool-call arguments.
  std::string json = "1";
  std::string expected = "1";
  for (int i = 0; i < 127; ++i) {
    json = i % 2 == 0 ? "[" + json + "]" : "{\"k\": " + json + "}";
    if (i % 2 == 1) expected = "k(" + expected + ")";
  }
  const std::string source =
      "{% macro walk(v) %}{% if v is mapping %}{% for k, x in v | items %}{{ k }}({{ walk(x) }}){% endfor %}"
      "{% elif v is sequence and v is not string %}{% for x in v %}{{ walk(x) }}{% endfor %}{% else %}{{ v }}"
      "{% endif %}{% endmacro %}{{ walk(tree) }}";
  EXPECT_EQ(testing::render_text(source, "{\"tree\": " + json + "}"), expected);
}

TEST(JinjaStatements, WhitespaceControl) {
  const Case cases[] = {
      // trim_blocks and lstrip_blocks on, the trailing newline of the template dropped
      {"  {% if true %}\n  x\n  {% endif %}\n  y {# c #}\n  {# c2 #}\nz", "", "  x\n  y z"},
      {"a  {%- if true -%}  \n b \n  {%- endif %}\nc", "", "abc"},
      {"a\n  {%+ if true %}b{% endif +%}\nc", "", "a\n  b\nc"},
      {"{{ 1 }}\n{{ 2 }}\n", "", "1\n2"},
      {"x\n\n", "", "x\n"},
      {"x\r\ny\rz\n", "", "x\ny\nz"},
      {"{{- 1 -}}  \n  {{- 2 }} {{+ 3 }}", "", "12 3"},
      {"\t{% for x in [1, 2] %}\n\t{{ x }}\n\t{% endfor %}\n", "", "\t1\n\t2\n"},
      {"\u3000{% if true %}x{% endif %}", "", "x"},
      {"{# a {{ b }} {% c %} #}d{#- e -#}  \n f", "", "df"},
      {"{% raw %}\n{{ x }}{% if %}{% endraw %}\n", "", "\n{{ x }}{% if %}"},
      {"a\n    {% raw %}x{% endraw %}\n", "", "a\nx"},
      {"{%- raw -%}  {{ y }}  {%- endraw -%}  |", "", "{{ y }}|"},
  };
  EXPECT_RENDERS(cases);
}

TEST(JinjaStatements, LoopControlOutsideLoopIsRefused) {
  const Case cases[] = {
      {"{% break %}", "", "error: syntax error: 'break' outside of a loop (in chat_template.jinja:1)"},
      {"{% for x in [1] %}{% macro m() %}{% continue %}{% endmacro %}{% endfor %}", "",
       "error: syntax error: 'continue' outside of a loop (in chat_template.jinja:1)"},
  };
  EXPECT_RENDERS(cases);
}

}  // namespace
}  // namespace lumira::jinja
