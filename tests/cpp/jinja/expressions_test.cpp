// Expressions: literals, operators and their precedence, lookups, slices, conditionals and the
// text form of printed values.
#include <gtest/gtest.h>

#include "render_case.h"

namespace lumira::jinja {
namespace {

using testing::Case;

TEST(JinjaExpressions, Literals) {
  // Each Case is a template, its variables as JSON text ("" for none), and either the exact output
  // or "error: " followed by the display text.
  const Case cases[] = {
      {"{{ 'a\\nb\\t\\'q\\'\\x41\\u00e9\\U0001F642\\d' }}", "", "a\nb\t'q'Aé🙂\\d"},
      {"{{ \"dq\" 'adjacent' }}", "", "dqadjacent"},
      {"{{ 42 }} {{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }} {{ 007 }}", "", "error: syntax error: unexpected number, expected '}}' (in chat_template.jinja:1)"},
      {"{{ 42 }} {{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }}", "", "42 1000 31 15 5"},
      {"{{ 1.5 }} {{ 2e3 }} {{ 1E-7 }} {{ 1e16 }} {{ 0.1 + 0.2 }} {{ -0.0 }}", "", "1.5 2000.0 1e-7 1e16 0.30000000000000004 -0.0"},
      {"{{ true }} {{ False }} {{ none }} {{ None }}", "", "true false none none"},
      {"{{ [1, 'a', none, [true]] }} {{ {'k': 1.0, 'n': {'x': []}} }} {{ (1, 2) }} {{ () }}", "",
       "[1, \"a\", null, [true]] {\"k\": 1.0, \"n\": {\"x\": []}} [1, 2] []"},
      {"{{ {'a': 1, 'a': 2, 1: 'x', true: 'y'} }}", "", "{\"a\": 2, \"1\": \"y\"}"},
      {"{{ [1, 2,] }}{{ {'a': 1,} }}", "", "[1, 2]{\"a\": 1}"},
  };
  // Unknown escapes like \d keep their backslash, and a leading-zero number such as 007 fails the
  // whole template. Floats keep a ".0" (2e3 prints 2000.0) and the sign of -0.0. Duplicate map
  // keys keep the last value, and 1 and true are the same key, printed as "1".
  EXPECT_RENDERS(cases);
}

TEST(JinjaExpressions, Arithmetic) {
  const Case cases[] = {
      {"{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 2 ** 3 ** 2 }} {{ -2 ** 2 }} {{ 10 - 2 - 3 }}", "", "7 9 64 4 5"},
      {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 // -2 }} {{ 7 % -3 }} {{ -7 % 3 }} {{ 7.5 // 2 }} {{ -7.5 % 2 }}", "",
       "3 -4 -4 -2 2 3.0 0.5"},
      {"{{ 7 / 2 }} {{ 4 / 2 }} {{ 10 ** -1 }} {{ 2 ** 0.5 }}", "", "3.5 2.0 0.1 1.4142135623730951"},
      {"{{ true + true }} {{ -true }} {{ 3 / true }} {{ 1 + 2.5 }}", "", "2 -1 3.0 3.5"},
      {"{{ 'ab' + 'cd' }} {{ 'ab' * 2 }} {{ 3 * 'x' }} {{ 'x' * -1 }} {{ [1] * 3 }} {{ [1] + [2, 3] }}", "",
       "abcd abab xxx  [1, 1, 1] [1, 2, 3]"},
      {"{{ xs + [3] }}", R"({"xs": [1, 2]})", "[1, 2, 3]"},
      {"{{ 1 / 0 }}", "", "error: invalid operation: division by zero (in chat_template.jinja:1)"},
      {"{{ 5 % 0 }}", "", "error: invalid operation: division by zero (in chat_template.jinja:1)"},
      {"{{ 9223372036854775807 + 1 }}", "", "error: invalid operation: integer overflow (in chat_template.jinja:1)"},
      {"{{ 'a' + 1 }}", "", "error: invalid operation: unsupported operand types for +: string and int (in chat_template.jinja:1)"},
      {"{{ n }} {{ n == 18446744073709551615 }}", R"({"n": 18446744073709551615})", "18446744073709551615 true"},
  };
  // ** groups from the left (2 ** 3 ** 2 is 8 ** 2 = 64), and unary minus binds tighter (-2 ** 2
  // is 4). // rounds down (-7 // 2 is -4) and % takes the divisor's sign (7 % -3 is -2). true
  // counts as 1. Overflow past the signed 64-bit maximum is an error, while a larger JSON input is
  // kept exactly.
  EXPECT_RENDERS(cases);
}

TEST(JinjaExpressions, LogicAndComparison) {
  const Case cases[] = {
      {"{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ 1 == 1.0 == true }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }}", "",
       "true false true true true"},
      {"{{ 0 or 'x' }}|{{ [] or none }}|{{ 1 and 2 }}|{{ 0 and 1 }}|{{ not 0 }}|{{ not x }}", "", "x|none|2|0|true|true"},
      {"{{ not 1 == 2 }} {{ not (1 == 1) and true }} {{ true or false and false }}", "", "true false true"},
      {"{{ 2 in [1, 2] }} {{ 'b' in 'abc' }} {{ 'k' in {'k': 0} }} {{ 3 not in [1] }} {{ x in [x] }} {{ x in [none] }}",
       "", "true true true true true false"},
      {"{{ x == y }} {{ x == none }} {{ x != 1 }} {{ {'a': 1} == {'a': 1.0} }} {{ [1, [2]] == [1, [2]] }}", "",
       "true false true true true"},
      {"{{ 'x' in x }} {{ 1 in x }}", "", "false false"},
      {"{{ 1 < 'a' }}", "", "error: invalid operation: cannot compare int with string (in chat_template.jinja:1)"},
      {"{{ x < 1 }}", "", "error: undefined value: left operand is undefined and cannot be compared (in chat_template.jinja:1)"},
      {"{{ 1 in 'abc' }}", "",
       "error: invalid operation: 'in <string>' requires a string as left operand, not int (in chat_template.jinja:1)"},
  };
  // 3 > 2 > 2 means (3 > 2) and (2 > 2), so it is false. and/or return an operand, not a boolean,
  // and not binds looser than ==. Two undefined values are equal, but undefined is not none, and
  // ordering an undefined value is an error.
  EXPECT_RENDERS(cases);
}

TEST(JinjaExpressions, Lookups) {
  // user.n is null, s holds a two-byte é, and items are 1 to 4.
  const char* vars = R"({"user": {"name": "Ann", "tags": ["a", "b", "c"], "n": null}, "s": "héllo", "items": [1, 2, 3, 4]})";
  const Case cases[] = {
      {"{{ user.name }} {{ user['name'] }} {{ user.tags[1] }} {{ user.tags.0 }} {{ user.tags[-1] }}", vars, "Ann Ann b a c"},
      {"[{{ user.missing }}][{{ user.tags[9] }}][{{ user.n.x }}][{{ s.upper }}][{{ items['a'] }}]", vars, "[][][][][]"},
      // One attribute node over maps whose key moves, disappears or comes back.
      {"{% for m in ms %}{{ m.b }},{% endfor %}{% for m in [{'x': 1, 'b': 2}, {'b': 3}, {'c': 0}, {'x': 0, 'y': 0, 'b': 4}] %}"
       "{{ m.b }},{% endfor %}",
       R"({"ms": [{"a": 1, "b": 2}, {"b": 3}, {"c": 4}, {"b": 5, "a": 6}, {"a": 0, "c": 0, "b": 7}, {"b": "", "bb": 8}]})",
       "2,3,,5,7,,2,3,,4,"},
      {"{{ s[1] }} {{ s[-1] }} {{ s[1:3] }} {{ s[::-1] }} {{ s[10:] }}", vars, "é o él olléh "},
      {"{{ items[1:] }} {{ items[:-1] }} {{ items[::2] }} {{ items[5:1:-1] }} {{ items[-2:] }} {{ items[:] }}", vars,
       "[2, 3, 4] [1, 2, 3] [1, 3] [4, 3] [3, 4] [1, 2, 3, 4]"},
      {"{{ items[::0] }}", vars, "error: invalid operation: slice step cannot be zero (in chat_template.jinja:1)"},
      {"{{ user.name[1:] }}{{ user.name['x':] }}", vars,
       "error: invalid operation: slice indices must be integers or none, not string (in chat_template.jinja:1)"},
      {"{{ 5[1:] }}", vars, "error: invalid operation: cannot slice a int (in chat_template.jinja:1)"},
      {"{{ missing.x }}", vars,
       "error: undefined value: 'missing' is undefined and has no attributes or items (in chat_template.jinja:1)"},
      {"{{ user.nick.x }}", vars,
       "error: undefined value: 'user.nick' is undefined and has no attributes or items (in chat_template.jinja:1)"},
      {"{{ missing[0] }}", vars,
       "error: undefined value: 'missing' is undefined and has no attributes or items (in chat_template.jinja:1)"},
      {"{{ missing() }}", vars, "error: undefined value: 'missing' is undefined and cannot be called (in chat_template.jinja:1)"},
      {"{{ s() }}", vars, "error: invalid operation: a string cannot be called (in chat_template.jinja:1)"},
  };
  // .0 indexes a list. A missing key, a method name like upper or a key on a null prints empty,
  // but going one step past an undefined value is an error naming its path. String slices count
  // characters, so s[1] is é. items[5:1:-1] clamps 5 to index 3 and stops before index 1, giving
  // [4, 3].
  EXPECT_RENDERS(cases);
}

TEST(JinjaExpressions, ConditionalsAndConcatenation) {
  const Case cases[] = {
      {"{{ 'a' if true else 'b' }}{{ 'a' if false else 'b' }}{{ 1 if 0 else 2 if 1 else 3 }}", "", "ab2"},
      {"[{{ 'a' if false }}] {{ ('a' if false) is defined }}", "", "[] false"},
      {"{{ 'a' ~ 1 ~ none ~ true ~ 2.5 ~ [1] ~ x }}", "", "a1nonetrue2.5[1]"},
      {"{{ 'a' ~ 'b' | upper }} {{ ('a' ~ 'b') | upper }} {{ 'x' ~ 2 * 3 }}", "", "aB AB x6"},
      // `~` binds tighter than `+`, as in Jinja: this is 1 + '23'.
      {"{{ 1 + 2 ~ 3 }}", "", "error: invalid operation: unsupported operand types for +: int and string (in chat_template.jinja:1)"},
  };
  // An if without else yields undefined, and ~ turns none into "none" and undefined into nothing.
  // Filters bind tighter than ~ ('a' ~ 'b' | upper is aB), and so does * ('x' ~ 2 * 3 is x6).
  EXPECT_RENDERS(cases);
}

TEST(JinjaExpressions, UndefinedInListsAndEquality) {
  // A list literal keeps an undefined element; `in` compares by equality and two undefined values
  // are equal.
  const Case cases[] = {
      {"{{ [x, 1] }} {{ x in [x, 1] }} {{ none in [x] }} {{ [x] == [y] }}", "", "[null, 1] true false true"},
  };
  // x in [x, 1] holds because two undefined values are equal, while none in [x] does not, as none
  // and undefined differ.
  EXPECT_RENDERS(cases);
}

}  // namespace
}  // namespace lumira::jinja
