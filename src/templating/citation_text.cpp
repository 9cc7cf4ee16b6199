// Writing citation tags into a text in one pass.
//
// After the stable sort, the inserts at one position stand together and the first of them is the
// one whose tag is written. The text is walked once: between two tag positions whole runs of bytes
// are copied, and characters are counted by their lead bytes (ASCII bytes are one character each).
#include "templating/citation_text.h"

#include <algorithm>
#include <unordered_map>

#include "text/utf8.h"

namespace lumira::templating {
namespace {

constexpr std::string_view kOpenTag = "<qv>";
constexpr std::string_view kCloseTagStart = "</qv: ";
constexpr std::string_view kCloseTagEnd = ">";
// Below this many groups a citation's sources find their group by a linear scan.
constexpr std::size_t kLinearGroupScan = 8;

void write_tag(const CitationInsertInfo& insert, std::string& out) {
  if (!insert.is_end) {
    out += kOpenTag;
    return;
  }
  out += kCloseTagStart;
  out += insert.text;
  out += kCloseTagEnd;
}

std::size_t tag_size(const CitationInsertInfo& insert) {
  return insert.is_end ? kCloseTagStart.size() + insert.text.size() + kCloseTagEnd.size() : kOpenTag.size();
}

// Moves `byte` forward over `count` characters of `text`, or to the end; returns the number of
// characters left uncrossed (0 unless the text ended first).
std::size_t advance_chars(std::string_view text, std::size_t& byte, std::size_t count) {
  while (count > 0 && byte < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[byte]);
    byte += b < 0x80 ? 1 : text::utf8::decode(text, byte).length;
    --count;
  }
  return count;
}

// Appends "t:[i,j]".
void write_group(std::size_t tool_call_index, const std::vector<std::size_t>& indices, std::string& out) {
  out += std::to_string(tool_call_index);
  out += ":[";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(indices[i]);
  }
  out += ']';
}

// Returns true iff no two of a few sources share a tool call, so each source is its own group.
bool distinct_tool_calls(const std::vector<Source>& sources) {
  if (sources.size() > kLinearGroupScan) return false;
  for (std::size_t a = 1; a < sources.size(); ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (sources[a].tool_call_index == sources[b].tool_call_index) return false;
    }
  }
  return true;
}

}  // namespace

std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> inserts) {
  if (inserts.empty()) return std::string(text);
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const CitationInsertInfo& a, const CitationInsertInfo& b) { return a.position < b.position; });

  std::size_t extra = 0;
  for (std::size_t k = 0; k < inserts.size(); ++k) {
    if (k == 0 || inserts[k].position != inserts[k - 1].position) extra += tag_size(inserts[k]);
  }
  std::string out;
  out.reserve(text.size() + extra);

  std::size_t byte = 0;  // bytes of `text` already copied
  std::size_t chars = 0;  // characters of `text` already copied
  for (std::size_t k = 0; k < inserts.size(); ++k) {
    const CitationInsertInfo& insert = inserts[k];
    if (k > 0 && insert.position == inserts[k - 1].position) continue;
    const std::size_t from = byte;
    const std::size_t short_by = advance_chars(text, byte, insert.position - chars);
    out.append(text, from, byte - from);
    if (short_by > 0) break;  // past the end: this and every later insert write nothing
    chars = insert.position;
    write_tag(insert, out);
  }
  out.append(text, byte);
  return out;
}

std::string citation_source_groups(const std::vector<Source>& sources) {
  std::string out;
  if (distinct_tool_calls(sources)) {
    // The common case, written without gathering the groups first.
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (s > 0) out += ',';
      write_group(sources[s].tool_call_index, sources[s].tool_result_indices, out);
    }
    return out;
  }
  struct Group {
    std::size_t tool_call_index;
    std::vector<std::size_t> indices;
  };
  std::vector<Group> groups;
  // tool_call_index -> position in groups; built only once there are many groups, since most
  // citations have one or two.
  std::unordered_map<std::size_t, std::size_t> group_of;
  auto find_group = [&](std::size_t tool_call_index) {
    if (groups.size() < kLinearGroupScan) {
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].tool_call_index == tool_call_index) return g;
      }
    } else {
      if (group_of.empty()) {
        for (std::size_t g = 0; g < groups.size(); ++g) group_of.emplace(groups[g].tool_call_index, g);
      }
      if (const auto found = group_of.find(tool_call_index); found != group_of.end()) return found->second;
      group_of.emplace(tool_call_index, groups.size());
    }
    groups.push_back({tool_call_index, {}});
    return groups.size() - 1;
  };
  for (const auto& source : sources) {
    auto& indices = groups[find_group(source.tool_call_index)].indices;
    indices.insert(indices.end(), source.tool_result_indices.begin(), source.tool_result_indices.end());
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += ',';
    write_group(groups[g].tool_call_index, groups[g].indices, out);
  }
  return out;
}

}  // namespace lumira::templating
