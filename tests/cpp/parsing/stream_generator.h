// Test support: random generations for every preset, and the option combinations the presets
// offer, for checks that a stream's result does not depend on how it is cut.
//
// A generation is a random run of fragments drawn from the mark-up of its preset (special tokens,
// citations well-formed, stray and unclosed, JSON-action and ruvo tool calls, search queries,
// stops) and from hostile text around it: a lone "<" or a partial tag before the special tokens,
// partial entities, white space of every kind and multi-byte characters everywhere.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "parsing/options.h"

namespace lumira::parsing::testing {

// The mark-up families a preset reads.
enum class Family { Plain, Json, RuvoFlat, RuvoNested, Rag, MultiHop, Search };

// Pairs a readable name for failure messages with the options under test and the family whose
// fragments its generations use; modifiers never change the family, so each entry keeps the family
// of its preset.
struct NamedOptions {
  std::string name;
  FilterOptions options;
  Family family = Family::Plain;
};

// Used with "\n\n" by the "inclusive stop" modifier; the common fragments hold both "STOP" and the
// partial "ST", so generations hit the whole stop and its prefix.
inline constexpr const char* kStopInclusive = "STOP";
// Used by the "exclusive stop" modifier; the common fragment "<|END" and every vesper end token
// contain it.
inline constexpr const char* kStopExclusive = "<|END";  // begins inside several special tokens

// Every preset, alone and with each option it offers, and with every pair of those options.
inline std::vector<NamedOptions> option_combinations() {
  // A base option set and the mark-up family its text is drawn from; "text" uses Plain, so its
  // generations hold only common fragments.
  struct Preset {
    const char* name;
    FilterOptions options;
    Family family;
  };
  const std::vector<Preset> presets = {
      {"text", FilterOptions{}, Family::Plain},
      {"vsp3", FilterOptions{}.vsp3(), Family::Json},
      {"vsp4", FilterOptions{}.vsp4(), Family::Json},
      {"vsp5", FilterOptions{}.vsp5(), Family::RuvoNested},
      {"vsp5 flat", FilterOptions{}.vsp5().with_ruvo_nested_xml(false), Family::RuvoFlat},
      {"vsp5 flat decoded", FilterOptions{}.vsp5().with_ruvo_nested_xml(false).with_ruvo_decode_xml_text(true),
       Family::RuvoFlat},
      {"vsp5 nested decoded", FilterOptions{}.vsp5().with_ruvo_decode_xml_text(true), Family::RuvoNested},
      {"rag", FilterOptions{}.handle_rag(), Family::Rag},
      {"multi-hop", FilterOptions{}.handle_multi_hop(), Family::MultiHop},
      {"search", FilterOptions{}.handle_search_query(), Family::Search},
  };
  // A plain function pointer suffices because none of the lambdas below captures anything.
  struct Modifier {
    const char* name;
    void (*apply)(FilterOptions&);
  };
  // Order matters for pairs, since modifier i is applied before modifier j: "legacy qv" with
  // "short qv" ends with qv_short_tags true, and "tool actions on" with "tool actions off" ends
  // with stream_tool_actions false.
  static const std::vector<Modifier> modifiers = {
      {"start in answer", [](FilterOptions& o) { o.start_in_answer(); }},
      {"non-grounded", [](FilterOptions& o) { o.with_stream_non_grounded_answer(); }},
      {"processed params", [](FilterOptions& o) { o.with_stream_processed_params(); }},
      {"tool actions on", [](FilterOptions& o) { o.with_stream_tool_actions(); }},
      {"tool actions off", [](FilterOptions& o) { o.stream_tool_actions = false; }},
      {"no tools", [](FilterOptions& o) { o.no_tools(); }},
      {"left trim", [](FilterOptions& o) { o.with_left_trimmed(); }},
      {"right trim", [](FilterOptions& o) { o.with_right_trimmed(); }},
      {"chunk 3", [](FilterOptions& o) { o.with_chunk_size(3); }},
      {"legacy qv", [](FilterOptions& o) { o.qv_short_tags = false; }},
      {"short qv", [](FilterOptions& o) { o.qv_short_tags = true; }},
      {"inclusive stop", [](FilterOptions& o) { o.with_inclusive_stops({kStopInclusive, "\n\n"}); }},
      {"exclusive stop", [](FilterOptions& o) { o.with_exclusive_stops({kStopExclusive}); }},
      {"document ids", [](FilterOptions& o) { o.document_ids = {{"d0", "d1"}, {"d2"}}; }},
  };
  // With 10 presets and 14 modifiers, each preset gives 1 bare entry plus 14 singles plus 91
  // pairs, so the list holds 10 × 106 = 1060 entries.
  std::vector<NamedOptions> all;
  for (const Preset& preset : presets) {
    all.push_back({preset.name, preset.options, preset.family});
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
      // Starting j at i makes the j == i step the modifier alone, and each later j gives every
      // unordered pair exactly once.
      for (std::size_t j = i; j < modifiers.size(); ++j) {
        NamedOptions named{std::string(preset.name) + " + " + modifiers[i].name, preset.options, preset.family};
        modifiers[i].apply(named.options);
        // On the j == i step the second name and the second apply are skipped, so a single
        // modifier is neither named nor applied twice.
        if (j != i) {
          named.name += std::string(" + ") + modifiers[j].name;
          modifiers[j].apply(named.options);
        }
        all.push_back(std::move(named));
      }
    }
  }
  return all;
}

// Fragments every generation draws from: text, white space, multi-byte characters, stray and
// partial mark-up.
inline const std::vector<std::string>& common_fragments() {
  // Built once and returned by reference; besides text and white space it holds cut-off quote tags
  // ("</qv: 0:[") and entities ("&am") that a parser must hold back and later release or complete.
  static const std::vector<std::string> fragments = {
      "The answer", " is ", "word", " ", "  ", "\n", "\t", "\u3000", "\u00a0", "é", "日本", "🎉", "a", "x",
      "<", "<<", "<|", "<|END", "<|START", "<q", "<qv", "</", "</q", "</qv", "</qv: ", "&", "&am", "&lt;",
      ">", "\"", "\\", "{", "}", "[", "]", ":", ",", "STOP", "ST", "\n\n",
      "<qv>", "</qv: 0:[1]>", "</qv: 0:[0,1],1:[0]>", "<qv: 1,2>", "</qv: 1,2>", "</qv: 0:[",
      "<qv>cited é text</qv: 0:[1]>", "a </qv: 0:[0]> b",
  };
  return fragments;
}

// Returns a fresh list per call. Json and both ruvo families add their tokens after the vesper
// special tokens, while Rag, MultiHop and Search return lists of their own that do not include
// them.
inline std::vector<std::string> family_fragments(Family family) {
  // Includes special tokens preceded by a stray "<" or a partial quote tag, so a parser must not
  // treat that prefix as the start of the token.
  const std::vector<std::string> vesper = {
      "<|START_THINKING|>", "<|END_THINKING|>", "<|START_RESPONSE|>", "<|END_RESPONSE|>",
      "<|START_TEXT|>",     "<|END_TEXT|>",     "<<|START_RESPONSE|>", "<q<|END_THINKING|>",
      "<qv<|END_RESPONSE|>", "</qv<|END_TEXT|>", "<|START_RESPONSE|>Answer <qv>cited</qv: 0:[1]>.<|END_RESPONSE|>",
  };
  std::vector<std::string> out = vesper;
  const auto add = [&](std::initializer_list<std::string> more) { out.insert(out.end(), more); };
  switch (family) {
    case Family::Plain:
      // Plain returns early with an empty list, so random_generation draws only common fragments
      // for it.
      return {};
    case Family::Json:
      add({"<|START_ACTION|>", "<|END_ACTION|>", "<<|START_ACTION|>", "<|END_ACTION|",
           R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a \"b\" é", "n": 5}}])",
           R"({"tool_call_id": "1", "tool_name": "now", "parameters": {}})",
           R"({"tool_call_id": "2", "tool_name": "deep", "parameters": {"a": [[{"b": [1, "x}"]}]], "c": null}})",
           R"("tool_call_id": ")", R"("tool_name": ")", R"("parameters": {)", R"("q": )", R"("v\\al")", "12 ",
           " 3", "true", R"(\")", "\n        ", "\t"});
      return out;
    case Family::RuvoFlat:
      add({"<ruvo:tool_calls>", "</ruvo:tool_calls>", "<</ruvo:tool_calls>", "<ruvo:tool_call id=\"c1\" name=\"f\">",
           "</ruvo:tool_call>", "<ruvo:tool_param name=\"q\" string=\"true\">", "<ruvo:tool_param name=\"n\" string=\"false\">",
           "</ruvo:tool_param>", "</ruvo:tool_pa", "a &amp; b &lt;c&gt;", "&quot", "5", "body é",
           "<ruvo:tool_call id=\"c2\" name=\"g\"><ruvo:tool_param name=\"x\" string=\"true\">v</ruvo:tool_param></ruvo:tool_call>"});
      return out;
    case Family::RuvoNested:
      add({"<ruvo:tool_calls>", "</ruvo:tool_calls>", "<</ruvo:tool_calls>", "<ruvo:tool_call id=\"c1\" name=\"f\">",
           "</ruvo:tool_call>", " </ ruvo:tool_call >", "<ruvo:value name=\"d\" type=\"dict\">",
           "<ruvo:value type=\"list\">", "<ruvo:value name=\"n\" type=\"json\">", "<ruvo:value name=\"s\" type=\"raw\">",
           "< ruvo:value\u3000name=\"u\" type=\"string\" >", "</ruvo:value>", "</\u3000ruvo:value >", "</ruvo:val",
           "a &amp; b &lt;c&gt;", "&quot", "5", "body é",
           "<ruvo:tool_call id=\"c2\" name=\"g\"><ruvo:value name=\"x\" type=\"list\"><ruvo:value type=\"json\">1"
           "</ruvo:value><ruvo:value>y</ruvo:value></ruvo:value></ruvo:tool_call>"});
      return out;
    case Family::Rag:
      return {"Answer:", "Grounded answer:", "Grounded answer: The <qv: 0>sky</qv: 0> is blue.", "<qv: 0>", "</qv: 0>",
              "Answer", "Grounded"};
    case Family::MultiHop:
      return {"Plan:", "Reflection:", "Action:", "Relevant Documents:", "Cited Documents:", "Answer:",
              "Grounded answer:", R"(Action: [{"tool_name": "search", "parameters": {"q": "x"}}])", "<qv: 1>",
              "</qv: 1>", "Pla", "Cited"};
    case Family::Search:
      return {"Search:", "|||", "\n", "Search: weather in Paris|||", "||", "Sear", "query é"};
  }
  // Reached only for a value outside the enumerators, since every listed case returns.
  return {};
}

// A random generation of `fragments` fragments for `family`.
inline std::string random_generation(std::mt19937& rng, Family family, std::size_t fragments) {
  // Common fragments come by reference to the static list; family fragments come by value because
  // family_fragments builds them on each call.
  const auto& common = common_fragments();
  const auto own = family_fragments(family);
  std::uniform_int_distribution<std::size_t> pick_common(0, common.size() - 1);
  // For an empty family list, size() - 1 would wrap around, so the range falls back to 0..0; it is
  // never drawn, because from_own below then has probability 0.
  std::uniform_int_distribution<std::size_t> pick_own(0, own.empty() ? 0 : own.size() - 1);
  // Each fragment comes from the family list with probability 0.45, else from the common list;
  // with an empty family list every fragment is common.
  std::bernoulli_distribution from_own(own.empty() ? 0.0 : 0.45);
  std::string text;
  // The ternary evaluates from_own before picking, so a given rng state and family always yield
  // the same text; with fragments = 0 the result is empty.
  for (std::size_t i = 0; i < fragments; ++i) text += from_own(rng) ? own[pick_own(rng)] : common[pick_common(rng)];
  return text;
}

}  // namespace lumira::parsing::testing
