// Special-token escaping of texts and JSON values.
#include "templating/escape.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/writer.h"

namespace lumira::templating {
namespace {

json::Value json_of(std::string_view text) { return json::parse(text).value(); }

TEST(Escape, AppliesReplacementsInKeyOrder) {
  struct Case {
    EscapesMap escapes;
    std::string_view text, expected;
  };
  const Case cases[] = {
      {{}, "<|x|>", "<|x|>"},
      {{{"&", "&amp;"}, {"<", "&lt;"}}, "<&", "&lt;&amp;"},
      {{{"A", "B"}, {"B", "C"}}, "A", "C"},  // a later key sees what an earlier one made
      {{{"B", "C"}, {"C", "A"}}, "B", "A"},
      {{{"A", "C"}, {"C", "A"}}, "AC", "AA"},  // an earlier key never revisits later output
      {{{"aa", "b"}}, "aaa", "ba"},          // non-overlapping, left to right
      {{{"", "-"}}, "ab", "-a-b-"},
      {{{"", "-"}}, "", "-"},
      {{{"", "-"}}, "\xC3\xA9x", "-\xC3\xA9-x-"},  // boundaries between characters, not bytes
      {{{"<|END|>", "<|/END|>"}}, "a<|END|>b<|END|>", "a<|/END|>b<|/END|>"},
      // Byte order is unsigned: "z" comes before "\xC3\xA9", so its output is escaped again.
      {{{"\xC3\xA9", "e"}, {"z", "\xC3\xA9"}}, "z\xC3\xA9", "ee"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_special_tokens(c.text, c.escapes).value(), c.expected) << c.text;
}

TEST(Escape, NoStepFormsAKeyAgain) {
  struct Case {
    EscapesMap escapes;
    std::string_view text, expected;
  };
  const Case cases[] = {
      // A deletion that joins the text around it.
      {{{"<|E|>", ""}}, "<|E<|E|>|>", ""},
      {{{"<|E|>", ""}}, "a<|<|<|E|>E|>E|>b", "ab"},
      // A later key's deletion joining an earlier key.
      {{{"<|A|>", ""}, {"x", ""}}, "<|Ax|>", ""},
      {{{"<|A|>", "[A]"}, {"x", ""}}, "1<|Ax|>2", "1[A]2"},
      // A replacement that joins what stands before it.
      {{{"ab", "a"}}, "abb", "a"},
      {{{"<|E|>", "<|E"}}, "<|E|>|>", "<|E"},
      // A key the map writes itself stays where a replacement wrote it.
      {{{"&", "&amp;"}, {"<", "&lt;"}}, "<&", "&lt;&amp;"},
      {{{"A", "C"}, {"C", "A"}}, "AC", "AA"},
      {{{"<|E|>", "[<|E|>]"}}, "<|E|>", "[<|E|>]"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_special_tokens(c.text, c.escapes).value(), c.expected) << c.text;
}

TEST(Escape, AdjacentTextsFormNoKey) {
  struct Case {
    EscapesMap escapes;
    std::vector<std::string> texts, expected;
  };
  const Case cases[] = {
      {{{"<|E|>", "[E]"}}, {"<|", "E|>"}, {"", "[E]"}},
      {{{"<|E|>", "[E]"}}, {"a<|", "E", "|>b"}, {"a", "", "[E]b"}},
      {{{"<|E|>", ""}}, {"<|E", "<|E|>", "|>"}, {"", "", ""}},
      {{{"<|E|>", "[E]"}}, {"<|", "x", "E|>"}, {"<|", "x", "E|>"}},  // no join: left as the steps make it
      {{{"", "-"}}, {"ab", "c"}, {"-a-b-", "-c-"}},
      {{{"<|E|>", "[E]"}}, {"<|E|>", ""}, {"[E]", ""}},
      // A key that a replacement writes stays where it writes it, but is not formed across texts.
      {{{"<|E|>", ""}, {"<|S|>", "<|E|>"}}, {"<|S|>", "x"}, {"<|E|>", "x"}},
      {{{"<|E|>", ""}, {"<|S|>", "<|E|>"}}, {"<|", "E|>"}, {"", ""}},
      {{{"<|E|>", ""}, {"<|S|>", "<|E|>"}}, {"<|S|><|", "E|>"}, {"<|E|>", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts = c.texts;
    Escaper escaper(c.escapes);
    ASSERT_TRUE(escaper.adjacent_texts(texts).ok());
    EXPECT_EQ(texts, c.expected) << c.texts[0];
  }
}

// A prompt written of pieces: the template's own text, and the caller's texts (traced).
struct Piece {
  std::string_view text;
  bool traced;
};

// The prompt of `pieces` and the spans of its traced pieces.
std::pair<std::string, std::vector<text::Span>> prompt_of(std::initializer_list<Piece> pieces) {
  std::pair<std::string, std::vector<text::Span>> out;
  for (const Piece& piece : pieces) {
    if (piece.traced) out.second.push_back({out.first.size(), out.first.size() + piece.text.size()});
    out.first += piece.text;
  }
  return out;
}

TEST(Escape, KeysFormedInThePromptAcrossTheEdgesOfTexts) {
  constexpr bool T = false;  // the template's text
  constexpr bool C = true;   // a caller's text
  struct Case {
    EscapesMap escapes;
    std::initializer_list<Piece> pieces;
    std::string_view expected;
  };
  const Case cases[] = {
      // A text and the template's text: the text's part goes, the template's stays, the
      // replacement stands where the text's part ended.
      {{{"<|EOT|>", "[E]"}}, {{"a<|E", C}, {"OT|>b", T}}, "a[E]OT|>b"},
      {{{"<|EOT|>", "[E]"}}, {{"x<|", T}, {"EOT|>y", C}}, "x<|[E]y"},
      // Two texts with a line break of the template between them; a key across the three.
      {{{"<|SEP\nKEY|>", "[S]"}}, {{"before <|SEP", C}, {"\n", T}, {"KEY|> after", C}}, "before \n[S] after"},
      // Texts side by side, or with an item the template left out between them: one key.
      {{{"<|EOT|>", ""}}, {{"<|E", C}, {"OT|>", C}}, ""},
      {{{"<|EOT|>", ""}}, {{"q<|E", C}, {"", C}, {"OT|>", C}}, "q"},
      // A text shorter than the key, inside it.
      {{{"<|EOT|>", "[E]"}}, {{"<|", T}, {"EOT", C}, {"|>", T}}, "<|[E]|>"},
      // What stands wholly in a text or wholly in the template is not this pass's concern.
      {{{"<|EOT|>", "[E]"}}, {{"<|EOT|>", T}, {"a", C}, {"<|EOT|>", T}}, "<|EOT|>a<|EOT|>"},
      {{{"<|EOT|>", "[E]"}}, {{"<", T}, {"<|EOT|>", C}, {">", T}}, "<<|EOT|>>"},
      // A replacement forming a key with the template again: taken out, nothing written for it.
      {{{"<|EOT|>", "<|E"}}, {{"<|E", C}, {"OT|>", T}}, "OT|>"},
      // A replacement forming a key with the rest of the text: escaped where it ends.
      {{{"<|A|>", "<|"}, {"<|B|>", "[B]"}}, {{"<|", T}, {"A|>B|>", C}}, "<|[B]"},
      {{{"ab", ""}}, {{"a", C}, {"b", T}}, "b"},
  };
  for (const auto& c : cases) {
    auto [prompt, texts] = prompt_of(c.pieces);
    const std::string original = prompt;
    Escaper escaper(c.escapes);
    ASSERT_TRUE(escaper.prompt(prompt, texts).ok()) << original;
    EXPECT_EQ(prompt, c.expected) << original;
  }

  // A prompt in which no key stands across an edge is left as it is, whatever else it holds.
  auto [prompt, texts] = prompt_of({{"<|EOT|>", T}, {"<|EOT|>", C}, {"<|EO", T}});
  const std::string before = prompt;
  const EscapesMap eot = {{"<|EOT|>", "[E]"}};
  Escaper escaper(eot);
  ASSERT_TRUE(escaper.prompt(prompt, texts).ok());
  EXPECT_EQ(prompt, before);
}

TEST(Escape, KeysFormedInThePromptShareTheBudgets) {
  // Every text of 1,000 forms the key with the template, each escape adding 5 bytes.
  std::string prompt;
  std::vector<text::Span> texts;
  for (int i = 0; i < 1000; ++i) {
    texts.push_back({prompt.size(), prompt.size() + 3});
    prompt += "<|E|>";
  }
  const EscapesMap escapes = {{"<|E|>", "[EEEEEEE]"}};
  Escaper narrow(escapes, 4000);
  std::string copy = prompt;
  auto grown = narrow.prompt(copy, texts);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().fmt(),
            "Template validation error: escaped_special_tokens: escaping would lengthen the request's texts by more "
            "than 4000 bytes");
  Escaper wide(escapes);
  ASSERT_TRUE(wide.prompt(prompt, texts).ok());
  EXPECT_EQ(prompt.size(), 1000u * 11);
  EXPECT_EQ(prompt.find("<|E|>"), std::string::npos);
}

TEST(Escape, BudgetsBoundWhatEscapingAddsAndDoes) {
  // Each key doubles the text and feeds the next: 2^30 times the text without a bound.
  const auto name = [](int i) { return std::string{'k', static_cast<char>('a' + i / 10), static_cast<char>('0' + i % 10)}; };
  EscapesMap escapes;
  for (int i = 0; i < 30; ++i) escapes[name(i)] = name(i + 1) + name(i + 1);
  Escaper small(escapes, 1 << 20);
  auto grown = small.text("ka0");
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().fmt(),
            "Template validation error: escaped_special_tokens: escaping would lengthen the request's texts by more "
            "than 1048576 bytes");
  EXPECT_EQ(escape_special_tokens("x", escapes).value(), "x");

  // The growth budget is shared by the texts of one escaper, and once spent stays spent.
  const EscapesMap doubling = {{"a", "aa"}};
  Escaper escaper(doubling, 4);
  EXPECT_EQ(escaper.text("aaa").value(), "aaaaaa");
  EXPECT_FALSE(escaper.text("aa").ok());
  EXPECT_FALSE(escaper.value(json_of(R"(["a"])")).ok());

  // Only what the steps add counts against growth: 30 keys, each one byte longer once escaped, over
  // a long text that holds them all add 30 bytes, however often the text is rewritten.
  EscapesMap tokens;
  std::string text(30000, '.');
  for (int i = 0; i < 30; ++i) {
    const std::string key = "<|T" + std::to_string(10 + i) + "|>";
    tokens[key] = "<|T" + std::to_string(10 + i) + "\\|>";
    text.replace(static_cast<std::size_t>(i) * 1000, key.size(), key);
  }
  Escaper lean(tokens, 30);
  auto escaped = lean.text(text);
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped.value().size(), text.size() + 30);

  // The work budget counts every key searched over every text and every byte a step writes.
  Escaper busy(tokens, kMaxEscapeGrowth, 100000);
  auto slow = busy.text(text);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().fmt(),
            "Template validation error: escaped_special_tokens: escaping the request's texts would search and write "
            "more than 100000 bytes");
}

TEST(Escape, SortsKeysByUnsignedBytes) {
  // "\xC3..." sorts after "z" and a prefix before its extensions.
  const EscapesMap escapes = {{"\xC3\xA9", "1"}, {"z", "\xC3\xA9"}, {"zz", "2"}, {"zzz", "3"}};
  EXPECT_EQ(escapes.begin()->first, "z");
  EXPECT_EQ(escape_special_tokens("zzz", escapes).value(), "111");
}

TEST(Escape, ReachesEveryStringOfAValue) {
  const EscapesMap escapes = {{"<", "["}};
  struct Case {
    std::string_view value, expected;
  };
  const Case cases[] = {
      {R"([{"k<": ["<", 1, null]}])", R"([{"k[":["[",1,null]}])"},
      {R"({"x<": 1, "x[": 2})", R"({"x[":2})"},
      {R"({"x[": 1, "y": true, "x<": {"a": "<"}})", R"({"x[":{"a":"["},"y":true})"},
      {R"("<<")", R"("[[")"},
      {"1.5", "1.5"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_compact(escape_value_special_tokens(json_of(c.value), escapes).value()), c.expected) << c.value;
  }
  const json::Value input = json_of(R"({"a<": ["<"]})");
  EXPECT_EQ(json::write_compact(escape_document_special_tokens(input, escapes).value()), R"({"a[":["["]})");
  EXPECT_EQ(json::write_compact(escape_array_special_tokens(input["a<"], escapes).value()), R"(["["])");
  EXPECT_EQ(json::write_compact(input), R"({"a<":["<"]})");  // the input is unchanged
}

TEST(Escape, CollidingKeysInLargeObjects) {
  // Past the linear scan, colliding keys are found through the hash index.
  std::string text = "{";
  for (int i = 0; i < 50; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k<3":"a","k7<":"b","k<3<":"c","last":0})";
  const EscapesMap escapes = {{"<", ""}};
  const json::Value escaped = escape_document_special_tokens(json_of(text), escapes).value();
  ASSERT_EQ(escaped.size(), 51u);
  const auto& members = escaped.get_ref<const json::Value::object_t&>();
  EXPECT_EQ((members.begin() + 3)->second, "c");
  EXPECT_EQ((members.begin() + 7)->second, "b");
  EXPECT_EQ((members.begin() + 8)->second, 8);
  EXPECT_EQ((members.begin() + 50)->first, "last");
}

TEST(Escape, ValuesOfAnyDepth) {
  json::Value value = "<";
  for (int i = 0; i < 100000; ++i) value = json::Value::array({std::move(value)});
  json::Value escaped = escape_value_special_tokens(value, {{"<", ">"}}).value();
  const std::string text = json::write_compact(escaped);
  EXPECT_EQ(text.substr(99999, 5), "[\">\"]");
}

}  // namespace
}  // namespace lumira::templating
