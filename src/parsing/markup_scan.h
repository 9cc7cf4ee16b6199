// Resumable search for the tags and keys of the tool-call mark-up, in text that grows at its end.
//
// A pattern is a short sequence of elements: literal bytes, an optional literal, a run of white
// space (none or more, or one or more) and the attribute text of a tag (anything up to the next
// ">", which ends the tag). These express the fixed patterns of the tool-call parsers (a JSON key
// with the white space after its colon, a ruvo tag with white space inside it) without their
// leading white space, which only ever belongs to text that is passed over.
//
// The search is leftmost: it tries each position that can start a pattern, and gives up a
// position only when every pattern has failed there. Matching from a position is deterministic
// (no element can take what the next one needs), so an attempt that runs out of text keeps its
// place and resumes when more text comes: each byte of a growing text is examined a bounded number
// of times, however the text is cut. White space is the Unicode White_Space set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumira::parsing {

struct MarkupElement {
  enum class Kind : std::uint8_t {
    Literal,          // these bytes
    OptionalLiteral,  // these bytes or nothing (decided by the first byte)
    Spaces,           // white space, none or more
    SomeSpaces,       // white space, one or more
    Attributes,       // anything up to the next ">", then the ">"
  };
  Kind kind;
  std::string_view text = {};
};

// A pattern: at most kMaxElements elements, the first a non-empty Literal.
using MarkupPattern = std::span<const MarkupElement>;
inline constexpr std::size_t kMaxElements = 6;

struct MarkupMatch {
  std::size_t pattern = 0;      // index of the pattern that matched
  std::size_t start = 0;        // offset of its first byte
  std::size_t end = 0;          // offset past its last byte
  std::string_view attributes;  // the text of an Attributes element, without the ">"
  std::array<std::size_t, kMaxElements> element_end = {};  // offset past each element
};

// The state of one search between writes. The text given to find() must be the text of the
// previous call, less the bytes removed with drop(), with more appended at its end.
class MarkupSearch {
 public:
  struct Result {
    std::optional<MarkupMatch> match;
    // No match: text before this offset can never be part of one (an attempt that may still
    // match begins here, or the text ends here).
    std::size_t keep_from = 0;
  };

  // The earliest match of any of `patterns` (at most kMaxPatterns). After a match the search
  // starts over: the next call begins a new text.
  Result find(std::string_view text, std::span<const MarkupPattern> patterns);
  // The caller removed `bytes` from the front of the text (at most keep_from).
  void drop(std::size_t bytes);
  // Forgets the search: the next call begins a new text.
  void reset() { *this = MarkupSearch{}; }

  static constexpr std::size_t kMaxPatterns = 3;

  bool operator==(const MarkupSearch&) const = default;

 private:
  struct Attempt {
    bool alive = false;
    std::uint8_t element = 0;
    std::uint16_t progress = 0;  // bytes of a literal matched, white-space characters read
    std::size_t position = 0;    // next byte to read
    std::size_t attributes_start = 0;
    std::array<std::size_t, kMaxElements> element_end = {};

    bool operator==(const Attempt&) const = default;
  };
  enum class Step : std::uint8_t { Matched, Failed, NeedMore };
  static Step advance(Attempt& attempt, MarkupPattern pattern, std::string_view text);

  bool active_ = false;       // attempts are running from start_
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;   // without attempts: next offset that may start one
  std::array<Attempt, kMaxPatterns> attempts_ = {};
};

}  // namespace lumira::parsing
