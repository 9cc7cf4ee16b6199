// The typed reader: value descriptions, the basic field readers, paths, and the record layer on
// small records of its own (both forms, the three presences, unknown-key policies, key lists).
#include "json/reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/parse.h"
#include "json/record_reader.h"

namespace lumira::json {

namespace {

// The text is taken as valid; parse faults are not checked here.
Value json(std::string_view text) { return parse(text).value(); }

// Reads the text as T and gives "ok" or the fault's text, which starts with the path to the
// failing value when there is one.
template <class T>
std::string error_text(std::string_view text) {
  auto result = read_as<T>(json(text));
  return result.ok() ? "ok" : result.error().to_string();
}

// One required field with unknown keys refused, so its messages show the one-key form of the key
// list and the singular "1 element".
struct One {
  std::string only;
};
// b is Defaulted, so the positional form ["a"] alone is enough.
struct Two {
  std::string a;
  bool b = false;
};
// Required, Optional and Defaulted fields, and a nested record list.
struct Three {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::size_t> numbers = {7};
  std::vector<Two> pairs;
};
// The only record here that skips unknown keys.
struct Lenient {
  std::size_t n = 0;
};

}  // namespace

// A record is read by specializing FieldReader with a static read. The field table binds each key
// to a member and a presence. RecordSpec adds the name used in "expected struct One" and the
// unknown-key policy. The table's order is also the element order of the positional form.
template <>
struct FieldReader<One> {
  static ReadStatus read(const Value& value, One& out) {
    static constexpr FieldSpec<One> fields[] = {field<&One::only>("only", Presence::Required)};
    return read_record(value, out, RecordSpec<One>{"One", fields, UnknownKeys::Fail});
  }
};
template <>
struct FieldReader<Two> {
  static ReadStatus read(const Value& value, Two& out) {
    static constexpr FieldSpec<Two> fields[] = {field<&Two::a>("a", Presence::Required),
                                                field<&Two::b>("b", Presence::Defaulted)};
    return read_record(value, out, RecordSpec<Two>{"Two", fields, UnknownKeys::Fail});
  }
};
template <>
struct FieldReader<Three> {
  static ReadStatus read(const Value& value, Three& out) {
    // Unknown-field messages list these four keys. In the positional form note is element 1 and
    // numbers is element 2.
    static constexpr FieldSpec<Three> fields[] = {
        field<&Three::name>("name", Presence::Required), field<&Three::note>("note", Presence::Optional),
        field<&Three::numbers>("numbers", Presence::Defaulted), field<&Three::pairs>("pairs", Presence::Defaulted)};
    return read_record(value, out, RecordSpec<Three>{"Three", fields, UnknownKeys::Fail});
  }
};
template <>
struct FieldReader<Lenient> {
  static ReadStatus read(const Value& value, Lenient& out) {
    static constexpr FieldSpec<Lenient> fields[] = {field<&Lenient::n>("n", Presence::Required)};
    return read_record(value, out, RecordSpec<Lenient>{"Lenient", fields, UnknownKeys::Skip});
  }
};

namespace {

TEST(Reader, DescribesFoundValues) {
  struct Case {
    Value value;
    std::string_view expected;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-3, "integer `-3`"},
      {std::uint64_t{18446744073709551615ULL}, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {100.0, "floating point `100.0`"},
      {1e20, "floating point `1e20`"},
      {std::numeric_limits<double>::quiet_NaN(), "floating point `NaN`"},
      {"a\"b\\c\n\t\x01", R"(string "a\"b\\c\n\t\u{1}")"},
      {"h\xC3\xA9", "string \"h\xC3\xA9\""},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.expected);
}

TEST(Reader, BasicFieldReaders) {
  struct Case {
    std::string text, expected;
  };
  const Case strings[] = {{R"("x")", "ok"}, {"1", "invalid type: integer `1`, expected a string"},
                          {"null", "invalid type: null, expected a string"}};
  for (const auto& c : strings) EXPECT_EQ(error_text<std::string>(c.text), c.expected) << c.text;
  // A negative integer is a wrong value, but any float is a wrong type even when whole. 1e3 shows
  // as the float 1000.0, and a number past 18446744073709551615 is read as a float, so it is a
  // type fault too.
  const Case sizes[] = {
      {"0", "ok"},
      {"18446744073709551615", "ok"},
      {"-1", "invalid value: integer `-1`, expected usize"},
      {"2.0", "invalid type: floating point `2.0`, expected usize"},
      {"1e3", "invalid type: floating point `1000.0`, expected usize"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {R"("1")", "invalid type: string \"1\", expected usize"},
  };
  for (const auto& c : sizes) EXPECT_EQ(error_text<std::size_t>(c.text), c.expected) << c.text;
  EXPECT_EQ(error_text<bool>(R"("true")"), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_text<std::string_view>("null"), "invalid type: null, expected a borrowed string");
  // A Value target here expects a map.
  EXPECT_EQ(error_text<Value>("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(error_text<std::vector<std::string>>(R"({})"), "invalid type: map, expected a sequence");
  // An optional takes null as empty and hands any other value to its inner reader.
  EXPECT_EQ(error_text<std::optional<std::string>>("null"), "ok");
  EXPECT_EQ(error_text<std::optional<std::string>>("false"), "invalid type: boolean `false`, expected a string");

  // Map members keep the key in the path; the map is sorted by key.
  EXPECT_EQ((error_text<std::map<std::string, std::string>>(R"({"[X]": 1})")),
            "[X]: invalid type: integer `1`, expected a string");
  // std::map orders members by key, so a comes first though b was written first.
  auto map = read_as<std::map<std::string, std::string>>(json(R"({"b": "1", "a": "2"})"));
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map.value().begin()->first, "a");
}

TEST(Reader, PathsJoinKeysWithDotsAndIndicesWithBrackets) {
  // Indices go in brackets and keys follow a dot. The second record is positional, so its numbers
  // field shows as [2]. A missing field is reported at the record's own path, [1].
  EXPECT_EQ(error_text<std::vector<std::vector<Three>>>(R"([[], [{"name": "x", "pairs": [{"a": "1"}, {"a": 2}]}]])"),
            "[1][0].pairs[1].a: invalid type: integer `2`, expected a string");
  EXPECT_EQ(error_text<Three>(R"(["x", null, [1, "2"]])"), "[2][1]: invalid type: string \"2\", expected usize");
  EXPECT_EQ(error_text<std::vector<Three>>(R"([{"name": "x"}, {}])"), "[1]: missing field `name`");
}

TEST(Reader, RecordsInTheKeyedForm) {
  struct Case {
    std::string text, expected;
  };
  // Only name must appear, null is accepted for the Optional note, and key matching is exact, so
  // Name is unknown.
  const Case cases[] = {
      {R"({"name": "x"})", "ok"},
      {R"({"numbers": [1], "name": "x", "note": null})", "ok"},
      {R"({"note": "n"})", "missing field `name`"},
      {R"({"name": "x", "extra": null})",
       "extra: unknown field `extra`, expected one of `name`, `note`, `numbers`, `pairs`"},
      {R"({"Name": "x"})", "Name: unknown field `Name`, expected one of `name`, `note`, `numbers`, `pairs`"},
      // The first failure in member order wins, before missing keys are looked at.
      {R"({"numbers": "1", "extra": 1})", "numbers: invalid type: string \"1\", expected a sequence"},
      {R"({"pairs": [{"a": "x", "c": 1}]})", "pairs[0].c: unknown field `c`, expected `a` or `b`"},
      {"5", "invalid type: integer `5`, expected struct Three"},
      {R"("x")", "invalid type: string \"x\", expected struct Three"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text<Three>(c.text), c.expected) << c.text;
  EXPECT_EQ(error_text<One>(R"({"x": 1})"), "x: unknown field `x`, expected `only`");

  // An absent Optional field stays nullopt.
  auto three = read_as<Three>(json(R"({"name": "x"})")).value();
  EXPECT_EQ(three.note, std::nullopt);
  EXPECT_EQ(three.numbers, std::vector<std::size_t>{7});  // absent: keeps the initial value
}

TEST(Reader, RecordsInThePositionalForm) {
  struct Case {
    std::string text, expected;
  };
  // Trailing Defaulted fields may be left off, as in ["x", null], and the length fault always
  // names the full count of 4. One element too many has a message of its own.
  const Case cases[] = {
      {R"(["x", null])", "ok"},
      {R"(["x", "n", [], []])", "ok"},
      {R"(["x"])", "invalid length 1, expected struct Three with 4 elements"},  // note has no default
      {"[]", "invalid length 0, expected struct Three with 4 elements"},
      {R"(["x", null, [], [], 1])", "invalid length 5, expected fewer elements in array"},
      {R"([1, null])", "[0]: invalid type: integer `1`, expected a string"},
      // Element faults come before the length fault.
      {R"(["x", 1, [], [], 1])", "[1]: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text<Three>(c.text), c.expected) << c.text;
  EXPECT_EQ(error_text<One>("[]"), "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(error_text<Two>(R"(["a"])"), "ok");
}

TEST(Reader, SkippedUnknownKeys) {
  // Unknown members of any shape are passed over, but the Required n is still demanded.
  EXPECT_EQ(error_text<Lenient>(R"({"x": {"deep": [1]}, "n": 1, "y": null})"), "ok");
  EXPECT_EQ(error_text<Lenient>(R"({"x": 1})"), "missing field `n`");
  EXPECT_EQ(read_as<Lenient>(json(R"({"n": 4, "z": 0})")).value().n, 4u);
}

}  // namespace
}  // namespace lumira::json
