// The environment: templates by name, custom filters, options, conversion of values back to JSON,
// rendering one compiled template from several threads, and built values freed on another thread.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "render_case.h"

namespace lumira::jinja {
namespace {

// A JSON filter of the kind the library registers: spaced JSON of the value.
Result<Value, Error> spaced_json(const Value& input, std::span<const Value> args, memory::Arena& arena) {
  // Positional arguments are refused here with TooManyArguments and no location. The renderer adds
  // the location, so the "args" case below reads "(in args:1)". Keyword arguments are caught
  // before this filter runs, with a different message.
  if (!args.empty()) return Err{Error{ErrorKind::TooManyArguments, "tojson takes no arguments", {}, 0, {}}};
  // A value with no JSON form fails here and the error is passed on unchanged. For example, the
  // map {1: 2} gives "cannot serialize to JSON" with the cause "a map key of type int is not a
  // string".
  auto text = to_json_text(input);
  if (!text.ok()) return Err{std::move(text).error()};
  // The string is made with the arena the filter is handed, like the other values built in these
  // tests.
  return Value::string(text.value(), arena);
}

// The list takes its storage from the given arena through ArenaAllocator, so the arena must
// outlive every Value that holds the list.
ValueItems items(memory::Arena& arena, std::initializer_list<Value> values) {
  return ValueItems(values, memory::ArenaAllocator<Value>(arena));
}

// Map entries work the same way: keys and values stay in the order given, with storage drawn from
// the arena.
ValueEntries entries(memory::Arena& arena, std::initializer_list<std::pair<Value, Value>> values) {
  return ValueEntries(values, memory::ArenaAllocator<std::pair<Value, Value>>(arena));
}

TEST(JinjaEnvironment, TemplatesByName) {
  Environment env;
  ASSERT_TRUE(env.add_template("a", "A{{ x }}").ok());
  ASSERT_TRUE(env.add_template("b", "B").ok());
  auto a = env.get_template("a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value()->name(), "a");
  // A Template taken from get_template renders on its own, with parsed JSON as its variables.
  EXPECT_EQ(a.value()->render(json::Value::parse(R"({"x": 1})")).value(), "A1");
  // Adding under the same name replaces; a failed add keeps the old template.
  ASSERT_TRUE(env.add_template("b", "B2").ok());
  EXPECT_EQ(env.render("b", json::Value()).value(), "B2");
  auto broken = env.add_template("b", "{% if %}");
  ASSERT_FALSE(broken.ok());
  // The failed add reports the new source's error under its name and line, and "b" still renders
  // the earlier "B2".
  EXPECT_EQ(broken.error().to_string(), "syntax error: unexpected '%}', expected an expression (in b:1)");
  EXPECT_EQ(env.render("b", json::Value()).value(), "B2");
  // Looking up a name that was never added is an error of kind TemplateNotFound.
  EXPECT_EQ(env.get_template("c").error().kind, ErrorKind::TemplateNotFound);
}

TEST(JinjaEnvironment, VariablesMustBeAMap) {
  Environment env;
  ASSERT_TRUE(env.add_template("t", "{{ x }}").ok());
  // Null JSON variables count as no variables, so the undefined x prints as nothing.
  EXPECT_EQ(env.render("t", json::Value()).value(), "");
  auto wrong = env.render("t", json::Value::array());
  ASSERT_FALSE(wrong.ok());
  // A JSON array is refused, and the message names its type as the template sees it, "list".
  EXPECT_EQ(wrong.error().to_string(), "invalid operation: the variables must be a map, not list");
}

// Named values bind over the variables' keys, later ones winning; names the template never reads
// are ignored.
TEST(JinjaEnvironment, NamedValuesHideVariables) {
  Environment env;
  ASSERT_TRUE(env.add_template("t", "{{ a }}|{{ b }}|{{ c[2] }}").ok());
  const json::Value vars = json::Value::parse(R"({"a": 1, "b": 2})");
  const json::Value list = json::Value::parse("[1, 2, 3]");
  const json::Value one = 1;
  const json::Value text = "x";
  // b is bound twice and the later &list wins, while "unused" is never read. With vars, a comes
  // from the variables (1), b is [1, 2, 3] and c[2] is 3.
  const NamedValue named[] = {{"b", &text}, {"c", &list}, {"unused", &one}, {"b", &list}};
  auto t = env.get_template("t").value();
  EXPECT_EQ(t->render(vars, named).value(), "1|[1, 2, 3]|3");
  // Only the first two bindings are passed here: b is "x" and c is the list. With null variables,
  // a is undefined and prints empty.
  EXPECT_EQ(t->render(json::Value(), std::span(named, 2)).value(), "|x|3");

  // Values built outside the render, in an arena of the caller's, beside JSON read in place.
  // `built` is two levels deep (the JSON inside counts none): nested in 198 more levels it is at the
  // limit of 200, in 199 past it.
  memory::Arena arena;
  // built is a list (level one) holding a map (level two) whose value is JSON read in place, plus
  // a string made in the caller's arena.
  const Value built = Value::list_of(items(
      arena, {Value::integer(1), Value::map_of(entries(arena, {{Value::borrowed_string("k"), Value::from_json(list)}})),
              Value::string("three", arena)}));
  // c puts built at index 2, so c[2] prints it; b is not bound here and comes from vars as 2.
  const NamedValue mixed[] = {{"a", built},
                              {"c", Value::list_of(items(arena, {Value::none(), Value::none(), built}))}};
  EXPECT_EQ(t->render(vars, mixed).value(), R"([1, {"k": [1, 2, 3]}, "three"]|2|[1, {"k": [1, 2, 3]}, "three"])");
  for (int levels : {198, 199}) {
    const std::string name = "nest" + std::to_string(levels);
    // namespace(x=a) starts from built, and each turn wraps v.x in one more list. So 2 + 198 = 200
    // levels passes and 2 + 199 = 201 fails. The template prints only "done", so the failure comes
    // from the wrapping itself, not from printing.
    ASSERT_TRUE(env.add_template(name, "{% set v = namespace(x=a) %}{% for i in range(" + std::to_string(levels) +
                                           ") %}{% set v.x = [v.x] %}{% endfor %}done")
                    .ok());
    auto nested = env.get_template(name).value()->render(vars, mixed);
    if (levels == 198) {
      EXPECT_EQ(nested.value(), "done");
    } else {
      ASSERT_FALSE(nested.ok());
      EXPECT_NE(nested.error().to_string().find("nested more than 200 levels"), std::string::npos);
    }
  }
}

TEST(JinjaEnvironment, CustomFilters) {
  Environment env;
  env.add_filter("tojson", spaced_json);
  // Registering "lower" replaces the built-in filter of that name, so 'A' | lower prints
  // "overridden" whatever the input.
  env.add_filter("lower", [](const Value&, std::span<const Value>, memory::Arena&) -> Result<Value, Error> {
    return Value::borrowed_string("overridden");
  });
  ASSERT_TRUE(env.add_template("t", "{{ v | tojson }}|{{ 'A' | lower }}|{{ {'k': [1, 2.5, none, x]} | tojson }}").ok());
  auto vars = json::Value::parse(R"({"v": {"b": "é\"", "a": [true, 1e20]}})");
  // Keys keep the input order (b before a), 1e20 keeps its written form, and the undefined x
  // inside the literal becomes null.
  EXPECT_EQ(env.render("t", vars).value(), R"({"b": "é\"", "a": [true, 1e20]}|overridden|{"k": [1, 2.5, null, null]})");

  ASSERT_TRUE(env.add_template("bad", "\n{{ {1: 2} | tojson }}").ok());
  auto bad = env.render("bad", json::Value());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "invalid operation: cannot serialize to JSON (in bad:2)");
  // cause carries the serializer's reason apart from the displayed message.
  EXPECT_EQ(bad.error().cause, "a map key of type int is not a string");

  ASSERT_TRUE(env.add_template("kw", "{{ 1 | tojson(indent=2) }}").ok());
  // The keyword argument is refused with a message naming the filter, not with spaced_json's own
  // text.
  EXPECT_EQ(env.render("kw", json::Value()).error().to_string(),
            "too many arguments: filter 'tojson' takes no keyword arguments (in kw:1)");
  ASSERT_TRUE(env.add_template("args", "{{ 1 | tojson(2) }}").ok());
  // A positional argument reaches spaced_json's own check, and only the location is added.
  EXPECT_EQ(env.render("args", json::Value()).error().to_string(), "too many arguments: tojson takes no arguments (in args:1)");
}

TEST(JinjaEnvironment, TextFilterRendersAsTheStringFilter) {
  // The same filter registered in both forms must render and fail alike wherever it is used:
  // printed, inside expressions, in direct and captured macros, in a block set, at the limits.
  auto text_form = [](const Value& input, std::span<const Value> args, std::string& out) -> Result<std::monostate, Error> {
    if (!args.empty()) return Err{Error{ErrorKind::TooManyArguments, "tojson takes no arguments", {}, 0, {}}};
    return append_json_text(input, out);
  };
  const char* templates[] = {
      "a{{ v | j }}b{{ (v | j) ~ '!' }}{{ [v | j] }}{{ (v | j) | upper if false else '' }}",
      "{% macro m(x) %}<{{ x | j }}>{% endmacro %}{{ m(v) }}{% set c = m(v) %}{{ c }}{% set b | j %}{{ v }}{% endset %}{{ b }}",
      "{% for i in range(3) %}{{ [v, i] | j }}{% endfor %}",
      "\n{{ v | j }}{{ {1: 2} | j }}",
      "{{ v | j(1) }}",
      "{{ v | j(indent=2) }}",
      "{% set y = v | j(indent=2) %}{{ y }}",
      "{{ 'x' * 40 }}{{ v | j }}",
      "{{ big | j }}",
  };
  auto vars = json::Value::parse(R"({"v": {"b": "é\"", "a": [true, 1e20]}, "big": ["abcdefghijklmnopqrstuvwxyz0123456789"]})");
  // Three output limits are tried. 64 MiB is far above anything here, while 40 and 30 bytes cut
  // the longer outputs at different points; for example, 'x' * 40 alone fits in 40 bytes but not
  // in 30.
  for (std::size_t max_output : {std::size_t{64} << 20, std::size_t{40}, std::size_t{30}}) {
    EnvironmentOptions options;
    options.limits.max_output_bytes = max_output;
    Environment by_value(options), by_text(options);
    by_value.add_filter("j", spaced_json);
    by_text.add_filter("j", TextFilterFunction(text_form));
    for (const char* source : templates) {
      ASSERT_TRUE(by_value.add_template("t", source).ok() && by_text.add_template("t", source).ok()) << source;
      auto expected = by_value.render("t", vars);
      auto got = by_text.render("t", vars);
      // Both forms must succeed or fail together, and then match either by output or by error
      // display text.
      ASSERT_EQ(got.ok(), expected.ok()) << source << " at " << max_output;
      if (expected.ok()) {
        EXPECT_EQ(got.value(), expected.value()) << source;
      } else {
        EXPECT_EQ(got.error().to_string(), expected.error().to_string()) << source << " at " << max_output;
      }
    }
  }
}

TEST(JinjaEnvironment, JsonTextMatchesTheJsonDocument) {
  // What a template builds (lists, maps, slices of input arrays, undefined members) is written
  // as the writer would write its JSON document.
  Environment env;
  // "both" returns the direct text only when it equals write_spaced of the to_json document, and
  // "MISMATCH" otherwise. Any divergence between the two writers therefore shows in the output.
  env.add_filter("both", [](const Value& input, std::span<const Value>, memory::Arena& arena) -> Result<Value, Error> {
    auto json = to_json(input);
    auto text = to_json_text(input);
    if (!json.ok() || !text.ok()) return Err{Error{ErrorKind::InvalidOperation, "failed", {}, 0, {}}};
    return Value::string(json::write_spaced(json.value()) == text.value() ? text.value() : "MISMATCH", arena);
  });
  // The list mixes a slice of an input array, a literal map holding the undefined x, an input map
  // and the whole input array.
  ASSERT_TRUE(env.add_template("t", R"({{ [xs[1:], {'a': x, 'b': [none, 1.5, 'q"\\']}, m, xs] | both }})").ok());
  auto out = env.render("t", json::Value::parse(R"({"xs": [1, {"k": "é"}, 3], "m": {"z": [true]}})"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(),
            R"([[{"k": "é"}, 3], {"a": null, "b": [null, 1.5, "q\"\\"]}, {"z": [true]}, [1, {"k": "é"}, 3]])");
}

// A record (keys named once, values only) reads, prints, compares and iterates as the map of the
// same entries, made in the caller's arena or the render's, inside lists and as a loop's sequence.
TEST(JinjaEnvironment, RecordsReadAsTheirMaps) {
  // The names have static storage, so kKeys, built from them, stays valid for every record made
  // below.
  static constexpr std::string_view kNames[] = {"role", "n", "parts"};
  static constexpr RecordKeys kKeys(kNames);
  // The values are given in the order of kNames: role, n, parts.
  const auto record = [](memory::Arena& arena) {
    Value values[] = {Value::string("user", arena), Value::integer(3),
                      Value::list_of(items(arena, {Value::borrowed_string("a")}))};
    return Value::record_of(kKeys, values, arena);
  };
  const auto map = [](memory::Arena& arena) {
    return Value::map_of(entries(arena, {{Value::borrowed_string("role"), Value::string("user", arena)},
                                         {Value::borrowed_string("n"), Value::integer(3)},
                                         {Value::borrowed_string("parts"),
                                          Value::list_of(items(arena, {Value::borrowed_string("a")}))}}));
  };
  Environment env;
  // The template reads by attribute and by key (zz is missing) and tests membership with a
  // non-string 3. It also compares both ways and inside lists, iterates items and keys, applies
  // tests, merges with dict, checks truthiness and prints inside a list.
  auto added = env.add_template("t", "{{ r }}|{{ r.role }}{{ r['n'] }}{{ r.parts[0] }}{{ r.zz }}|"
                                    "{{ 'n' in r }}{{ 'zz' in r }}{{ 3 in r }}|{{ r == o }}{{ r != o }}{{ [r] == [o] }}|"
                                    "{% for k, v in r | items %}{{ k }}={{ v }};{% endfor %}|"
                                    "{% for k in r %}{{ k }}{{ ',' if not loop.last }}{% endfor %}|"
                                    "{{ r.role is defined }}{{ r.zz is defined }}{{ r is mapping }}|"
                                    "{{ dict(r, extra=1) }}|{% if r %}truthy{% endif %}|{{ [r, r] }}");
  ASSERT_TRUE(added.ok()) << added.error().to_string();
  auto t = env.get_template("t").value();
  // Key iteration follows the declared order, `3 in r` is false, and dict(r, extra=1) adds extra
  // after the record's own keys.
  const std::string expected =
      R"({"role": "user", "n": 3, "parts": ["a"]}|user3a|)"
      R"(truefalsefalse|truefalsetrue|role=user;n=3;parts=["a"];|role,n,parts|truefalsetrue|)"
      R"({"role": "user", "n": 3, "parts": ["a"], "extra": 1}|truthy|)"
      R"([{"role": "user", "n": 3, "parts": ["a"]}, {"role": "user", "n": 3, "parts": ["a"]}])";
  // One pass renders into a returned string; the other renders into a caller's string, with the
  // caller's arena as the render's arena.
  for (bool in_render_arena : {false, true}) {
    memory::Arena arena;
    const NamedValue as_record[] = {{"r", record(arena)}, {"o", map(arena)}};
    // Swapping which name holds the record puts each kind on both sides of ==.
    const NamedValue as_map[] = {{"r", map(arena)}, {"o", record(arena)}};
    std::string from_record, from_map;
    if (in_render_arena) {
      ASSERT_TRUE(t->render(json::Value(), as_record, from_record, arena).ok());
      ASSERT_TRUE(t->render(json::Value(), as_map, from_map, arena).ok());
    } else {
      auto rendered = t->render(json::Value(), as_record);
      ASSERT_TRUE(rendered.ok()) << rendered.error().to_string();
      from_record = rendered.value();
      rendered = t->render(json::Value(), as_map);
      ASSERT_TRUE(rendered.ok()) << rendered.error().to_string();
      from_map = rendered.value();
    }
    EXPECT_EQ(from_record, from_map);
    EXPECT_EQ(from_record, expected);
    // The record and the map also convert to equal JSON documents.
    EXPECT_EQ(to_json(record(arena)).value(), to_json(map(arena)).value());
  }
}

TEST(JinjaEnvironment, ToJsonAndText) {
  // n is the largest unsigned 64-bit value, beyond the signed range, and must survive the round
  // trip exactly.
  auto vars = json::Value::parse(R"({"n": 18446744073709551615, "o": {"z": 1, "a": 2}})");
  EXPECT_EQ(to_json(Value::from_json(vars)).value(), vars);
  // Keys keep the input order, z before a, rather than being sorted.
  EXPECT_EQ(json::write_compact(to_json(Value::from_json(vars["o"])).value()), R"({"z":1,"a":2})");
  // As text, none prints as "none", while a default Value prints as nothing.
  EXPECT_EQ(to_text(Value::none()).value(), "none");
  EXPECT_EQ(to_text(Value::number(1e16)).value(), "1e16");
  EXPECT_EQ(to_text(Value()).value(), "");
  EXPECT_EQ(to_text(Value::from_json(vars)).value(), R"({"n": 18446744073709551615, "o": {"z": 1, "a": 2}})");
}

TEST(JinjaEnvironment, Options) {
  EnvironmentOptions plain;
  plain.trim_blocks = false;
  plain.lstrip_blocks = false;
  plain.keep_trailing_newline = true;
  // With trimming off and the trailing newline kept, each tag leaves its two spaces and the
  // newline after it: "  " "\n" "x\n" "  " "\n".
  EXPECT_EQ(testing::render_text("  {% if true %}\nx\n  {% endif %}\n", "", plain), "  \nx\n  \n");
  // The default options strip the indentation before each tag and the newline after it, leaving
  // only "x\n".
  EXPECT_EQ(testing::render_text("  {% if true %}\nx\n  {% endif %}\n"), "x\n");
}

TEST(JinjaEnvironment, OneTemplateManyThreads) {
  Environment env;
  env.add_filter("tojson", spaced_json);
  ASSERT_TRUE(env.add_template("t",
                               "{% macro row(m) %}{{ m.role | upper }}: {{ m.content }}{% endmacro %}"
                               "{% set ns = namespace(n=0) %}{% for m in messages %}{{ row(m) }};"
                               "{% set ns.n = ns.n + 1 %}{% endfor %}{{ ns.n }} {{ messages[-1] | tojson }}")
                  .ok());
  // The raw pointer is shared by four threads. env outlives them because all the threads are
  // joined before the test returns.
  const Template* tpl = env.get_template("t").value();
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tpl, t, &failures] {
      json::Value vars = json::Value::parse(R"({"messages": [{"role": "user", "content": "hi"}]})");
      // Each thread appends a different last message, so output rendered from another thread's
      // variables would not match.
      vars["messages"].push_back({{"role", "bot"}, {"content", std::to_string(t)}});
      // For t = 2 this is "USER: hi;BOT: 2;2 {"role": "bot", "content": "2"}", with the count 2
      // coming from ns.n.
      std::string expected = "USER: hi;BOT: " + std::to_string(t) + ";2 {\"role\": \"bot\", \"content\": \"" +
                             std::to_string(t) + "\"}";
      for (int i = 0; i < 200; ++i) {
        auto out = tpl->render(vars);
        if (!out.ok() || out.value() != expected) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(JinjaEnvironment, BuiltValuesFreedOnAnotherThread) {
  // Thousands of lists and maps made in an arena on one thread, rendered and released on another,
  // while the template builds and releases its own in the render's arena.
  constexpr int kCount = 3000;
  memory::Arena arena;
  // rows takes its storage from arena, as do the maps, lists and strings pushed into it.
  ValueItems rows = items(arena, {});
  std::thread maker([&rows, &arena] {
    for (int i = 0; i < kCount; ++i) {
      rows.push_back(Value::map_of(
          entries(arena, {{Value::string("k", arena), Value::list_of(items(arena, {Value::integer(i)}))}})));
    }
  });
  // Joining before the user thread starts makes the maker's writes visible to that thread.
  maker.join();
  std::string expected;
  // Row i renders m.k[0] + r.k[0] = 2i followed by a comma; for example, i = 5 gives "10,".
  for (int i = 0; i < kCount; ++i) expected += std::to_string(i * 2) + ",";
  std::string out;
  std::thread user([&rows, &out] {
    Environment env;
    ASSERT_TRUE(
        env.add_template("t", "{% for r in rows %}{% set m = {'k': [r.k[0]]} %}{{ m.k[0] + r.k[0] }},{% endfor %}").ok());
    // rows is moved into the bound list, which this thread renders and then drops along with
    // named.
    std::vector<NamedValue> named{NamedValue("rows", Value::list_of(std::move(rows)))};
    auto rendered = env.get_template("t").value()->render(json::Value(), named);
    // On failure the error text goes into out, so a mismatch shows the message.
    out = rendered.ok() ? rendered.value() : rendered.error().to_string();
  });
  user.join();
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace lumira::jinja
