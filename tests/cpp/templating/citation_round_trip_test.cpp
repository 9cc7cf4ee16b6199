// Citations written into a text by build_text_with_citation read back through the output filter:
// random answer and reasoning texts with random citations are written with their tags, wrapped in
// the Vesper 4 segment tokens and streamed through a fresh vsp4 filter in random pieces. The
// filter must give back the texts, every span and the source groups of every tag.
//
// Citations are non-empty and never touch (one tag is written per position, so a citation that
// starts where another ends would lose its opening tag), and texts have no "<" and no white space
// at their ends, which the filter trims.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "templating/citation_text.h"

namespace lumira::templating {
namespace {


// Characters of 1 to 4 bytes, mark-up punctuation other than "<" among them.
const std::vector<std::string> kAlphabet = {"a", "b", "Z", "0", "9", " ", " ", ",", ".", ":", "[", "]", ">", "/",
                                            "\xC3\xA9", "\xC3\xBC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};

struct Segment {
  std::vector<std::string> chars;
  std::vector<FilterCitation> citations;  // in text order

  std::string text() const {
    std::string out;
    for (const auto& c : chars) out += c;
    return out;
  }
  std::string span(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t k = from; k < to; ++k) out += chars[k];
    return out;
  }
};

Segment random_segment(std::mt19937& rng, bool is_thinking) {
  Segment segment;
  const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 30)(rng);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (std::size_t k = 0; k < length; ++k) {
    std::string c = kAlphabet[pick(rng)];
    if ((k == 0 || k + 1 == length) && c == " ") c = "x";
    segment.chars.push_back(std::move(c));
  }
  // 2m distinct positions of 0..length, paired in order: spans that are non-empty and apart.
  std::vector<std::size_t> positions(length + 1);
  for (std::size_t p = 0; p <= length; ++p) positions[p] = p;
  std::shuffle(positions.begin(), positions.end(), rng);
  const std::size_t count = std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(4, (length + 1) / 2))(rng);
  positions.resize(2 * count);
  std::sort(positions.begin(), positions.end());
  std::uniform_int_distribution<std::size_t> small(0, 3);
  for (std::size_t c = 0; c < count; ++c) {
    FilterCitation citation;
    citation.start_index = positions[2 * c];
    citation.end_index = positions[2 * c + 1];
    citation.text = segment.span(citation.start_index, citation.end_index);
    citation.is_thinking = is_thinking;
    const std::size_t sources = small(rng);
    for (std::size_t s = 0; s < sources; ++s) {
      Source source;
      source.tool_call_index = small(rng);
      const std::size_t indices = small(rng);
      for (std::size_t i = 0; i < indices; ++i) source.tool_result_indices.push_back(small(rng) * 3);
      citation.sources.push_back(std::move(source));
    }
    segment.citations.push_back(std::move(citation));
  }
  return segment;
}

// The text with its tags, the citations handed over in a shuffled order.
std::string tagged(const Segment& segment, std::mt19937& rng) {
  std::vector<const FilterCitation*> order;
  for (const auto& citation : segment.citations) order.push_back(&citation);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<CitationInsertInfo> inserts;
  for (const auto* citation : order) {
    inserts.push_back({"", citation->start_index, false});
    inserts.push_back({citation_source_groups(citation->sources), citation->end_index, true});
  }
  return build_text_with_citation(segment.text(), std::move(inserts));
}

// What the filter reports: one source per group, in order of first occurrence, no document ids.
std::vector<Source> grouped(const std::vector<Source>& sources) {
  std::vector<Source> groups;
  for (const auto& source : sources) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Source& g) { return g.tool_call_index == source.tool_call_index; });
    if (group == groups.end()) group = groups.insert(groups.end(), Source{source.tool_call_index, {}, {}});
    group->tool_result_indices.insert(group->tool_result_indices.end(), source.tool_result_indices.begin(),
                                      source.tool_result_indices.end());
  }
  return groups;
}

// Cuts `text` at random character boundaries.
std::vector<std::string> random_pieces(const std::string& text, std::mt19937& rng) {
  std::vector<std::string> pieces;
  std::bernoulli_distribution cut(0.3);
  std::string piece;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool boundary = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (boundary && !piece.empty() && cut(rng)) pieces.push_back(std::exchange(piece, std::string()));
    piece += text[i];
  }
  pieces.push_back(piece);
  return pieces;
}

TEST(CitationRoundTrip, FilterReadsBackWhatWasWritten) {
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    std::mt19937 rng(seed);
    const Segment reasoning = random_segment(rng, true);
    const Segment answer = random_segment(rng, false);
    const std::string generation = "<|START_THINKING|>" + tagged(reasoning, rng) + "<|END_THINKING|><|START_TEXT|>" +
                                   tagged(answer, rng) + "<|END_TEXT|>";

    auto filter = parsing::new_filter(parsing::FilterOptions{}.vsp4());
    std::string content, thinking;
    std::vector<FilterCitation> citations;
    auto take = [&](parsing::FilterAggregatedResult result) {
      content += result.content.value_or("");
      thinking += result.reasoning.value_or("");
      citations.insert(citations.end(), result.citations.begin(), result.citations.end());
    };
    for (const auto& piece : random_pieces(generation, rng)) take(parsing::aggregate(filter.write_text(piece)));
    take(filter.flush_partials());

    std::vector<FilterCitation> expected;
    for (const auto* segment : {&reasoning, &answer}) {
      for (auto citation : segment->citations) {
        citation.sources = grouped(citation.sources);
        expected.push_back(std::move(citation));
      }
    }
    EXPECT_EQ(thinking, reasoning.text()) << generation;
    EXPECT_EQ(content, answer.text()) << generation;
    ASSERT_EQ(citations.size(), expected.size()) << generation;
    for (std::size_t c = 0; c < citations.size(); ++c) EXPECT_EQ(citations[c], expected[c]) << generation << " #" << c;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace lumira::templating
