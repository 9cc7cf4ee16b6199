// The shared parts of the tool-call parsers: the fixed patterns.
#include "parsing/tool_parsing.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumira::parsing {
namespace {

// The Unicode White_Space set as an RE2 character class.
constexpr std::string_view kWhiteSpaceClass =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

// Writes `message` and a newline to stderr, then aborts the process; it never returns, so its
// callers need no error path.
[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

// Every "\s" in `pattern` becomes the Unicode White_Space class, so a pattern's white space
// matches the same set that text.h trims. Without the replacement RE2 would apply its own narrower
// meaning. A pattern that does not compile prints `message` and aborts.
std::unique_ptr<const re2::RE2> compile_fixed_pattern(std::string_view pattern, const char* message) {
  std::string widened(pattern);
  for (std::size_t at = widened.find("\\s"); at != std::string::npos; at = widened.find("\\s", at)) {
    widened.replace(at, 2, kWhiteSpaceClass);
    // Resumes the search after the inserted class, so each "\s" of the pattern is replaced once.
    at += kWhiteSpaceClass.size();
  }
  auto re = std::make_unique<const re2::RE2>(widened, re2::RE2::Quiet);
  if (!re->ok()) fail(message);
  return re;
}

std::optional<PatternMatch> find_pattern(const re2::RE2& re, std::string_view text, std::size_t from, bool anchored) {
  re2::StringPiece groups[2];
  // Asks for the whole match plus group 1 only when the pattern has one. For example, a pattern
  // without capturing groups gives wanted = 1.
  const int wanted = std::min(2, 1 + re.NumberOfCapturingGroups());
  if (!re.Match(text, from, text.size(), anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED, groups, wanted)) {
    return std::nullopt;
  }
  // A match always has its whole-match group.
  if (groups[0].data() == nullptr) fail("full match");
  PatternMatch match;
  // Offsets count from the start of `text`, not from `from`.
  match.start = static_cast<std::size_t>(groups[0].data() - text.data());
  match.end = match.start + groups[0].size();
  // `group` stays unset when the pattern has no group 1 or that group took no part in the match.
  if (wanted > 1 && groups[1].data() != nullptr) match.group = std::string_view(groups[1].data(), groups[1].size());
  return match;
}

}  // namespace lumira::parsing
