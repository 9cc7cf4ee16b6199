// ValueScanner against a whole-document reference: for every way of splitting a text into what was
// fed before and the chunk being scanned, the scanner must report the same smallest completing
// offset as trying each prefix with a strict JSON reader (the grammar plus the nesting limit).
#include "json/scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/grammar_oracle.h"

namespace lumira::json {
namespace {

// Deepest nesting of a text already known to be valid JSON.
std::size_t nesting(std::string_view doc) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The scanner follows a value nested deeper than a strict reader accepts to its end, and says so.
bool is_one_value(const std::string& doc) { return testing::is_json_grammar(doc); }

std::vector<std::string> tricky_texts() {
  std::vector<std::string> texts = {
      // Strings and escapes.
      R"("plain")", R"("say \"hi\"" , 1)", R"("back\\" }")", R"("\\\"" x)", R"("\\\\"")",
      R"("a\/b\b\f\n\r\t")", R"("\x")", R"("\u00e9\u00E9")", R"("\uD83D\uDE00")", R"("\uD83D")",
      R"("\uD83Dx")", R"("\uD83D\u0041")", R"("\uDE00")", R"("\u12G4")", R"("\u")",
      "\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\"", "\"\xC3\x28\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF0\x90\x80\"", "\"\x80\"", "\"a\x01" "b\"",
      "\"a\tb\"", "\"a\nb\"", "\"a\x7F\"", R"("unterminated)", R"("a" "b")",
      // Numbers, split or not.
      "0", "-0", "12", "12345 ", "-", "-x", "01", "-01", "1.", "1.5", "1.5e10x", "1e5", "1E+5", "1e-", "1e",
      "[1e999]", "-2.5E+99999 ", "[0.1e-99999]", ".5", "+1", "0.0e-0", "123,", "1 2",
      // Literals.
      "true", "tru", "false,", "null]", "nul", "nulll", "True", "t rue",
      // Arrays, objects, whitespace around.
      "[]", "[ ]", "[1, 2, 3]", "[1,]", "[,1]", "[1 2]", "{}", "{ }", R"({"a": 1})", R"({"a" 1})",
      R"({"a": 1,})", "{1: 2}", R"({"a": [1, {"b": "}"}]})", "[1}", R"({"a":1])", "[[[]]]", "]",
      " \n [ 1 , 2 ] \t x", R"({"a": "b"}, {"c": "d"})", "[1] [2]", "\xC2\xA0[1]", "", "   ",
      R"({"query": "a b", "n": [1.5, true, null, {"deep": ["x\"y"]}]} ]})",
      R"([{"tool_call_id": "0", "tool_name": "x", "parameters": {"q": "}]"}}])",
      std::string("1\0", 2), std::string("\"a\0\"", 4), std::string("[\0]", 3),
  };
  // The nesting limit, with arrays and with objects.
  for (std::size_t depth : {127, 128}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']') + " ");
    std::string object;
    for (std::size_t i = 0; i < depth; ++i) object += R"({"a":)";
    object += "1" + std::string(depth, '}');
    texts.push_back(object);
  }
  return texts;
}

std::string show(const std::optional<std::size_t>& k) { return k ? std::to_string(*k) : "none"; }

TEST(ValueScanner, MatchesReferenceAtEverySplit) {
  for (const std::string& text : tricky_texts()) {
    // valid[n]: text[0, n) is one complete value; buffer + chunk[0, k) is text[0, split + k).
    std::vector<bool> valid(text.size() + 1);
    for (std::size_t n = 1; n <= text.size(); ++n) valid[n] = is_one_value(text.substr(0, n));
    for (std::size_t split = 0; split <= text.size(); ++split) {
      std::optional<std::size_t> expected;
      for (std::size_t n = split + 1; n <= text.size() && !expected; ++n) {
        if (valid[n]) expected = n - split;
      }
      ValueScanner scanner;
      scanner.append(std::string_view(text).substr(0, split));
      EXPECT_EQ(show(scanner.scan(std::string_view(text).substr(split))), show(expected))
          << "text: " << text << "\nsplit at " << split;
      if (expected) {
        EXPECT_EQ(scanner.too_deep(), nesting(text.substr(0, split + *expected)) > ValueScanner::kMaxDepth) << text;
      }
    }
  }
}

// Fed in random pieces, each scanned in turn, the first completion lands where the whole-text
// reference puts it; a piece that does not complete leaves the scanner as if it had been appended.
TEST(ValueScanner, IncrementalPiecesAgreeWithWholeText) {
  std::mt19937 random(7);
  for (const std::string& text : tricky_texts()) {
    std::optional<std::size_t> expected;
    for (std::size_t n = 1; n <= text.size() && !expected; ++n) {
      if (is_one_value(text.substr(0, n))) expected = n;
    }
    for (int round = 0; round < 20; ++round) {
      ValueScanner scanner;
      std::optional<std::size_t> found;
      std::size_t at = 0;
      while (at < text.size() && !found) {
        const std::size_t size = std::min<std::size_t>(1 + random() % 7, text.size() - at);
        if (const auto k = scanner.scan(std::string_view(text).substr(at, size))) found = at + *k;
        at += size;
      }
      EXPECT_EQ(show(found), show(expected)) << "text: " << text;
    }
  }
}

TEST(ValueScanner, FailureIsFinalAndResetStartsOver) {
  ValueScanner scanner;
  EXPECT_EQ(scanner.scan("\"a\x01"), std::nullopt);
  EXPECT_TRUE(scanner.failed());
  EXPECT_EQ(scanner.scan("\" "), std::nullopt);
  scanner.reset();
  EXPECT_FALSE(scanner.failed());
  EXPECT_EQ(scanner.scan(R"({"a": [1]}, )"), 10u);
}

// A long value costs one pass: the scanner keeps no text, and a million-character string made of
// escaped quotation marks and backslashes still completes at its true end.
TEST(ValueScanner, LongEscapedStringCompletesAtItsEnd) {
  ValueScanner scanner;
  EXPECT_EQ(scanner.scan("\""), std::nullopt);
  for (int i = 0; i < 250000; ++i) ASSERT_EQ(scanner.scan(R"(\"\\)"), std::nullopt);
  EXPECT_EQ(scanner.scan("\\\"\"]"), 3u);
}

}  // namespace
}  // namespace lumira::json
