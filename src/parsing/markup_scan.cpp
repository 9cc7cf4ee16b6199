// The resumable mark-up search: one attempt per pattern from the current start, each advanced
// element by element as far as the text goes.
#include "parsing/markup_scan.h"

#include <algorithm>
#include <cstring>

#include "parsing/text.h"

namespace lumira::parsing {

// Runs one attempt onward from its saved element and progress. When the text ends inside an
// element it returns NeedMore with that state kept, so the next call picks up at the same byte.
// Each finished element records its end offset and resets progress to 0 for the next element.
MarkupSearch::Step MarkupSearch::advance(Attempt& a, MarkupPattern pattern, std::string_view text) {
  while (a.element < pattern.size()) {
    const MarkupElement& e = pattern[a.element];
    switch (e.kind) {
      case MarkupElement::Kind::OptionalLiteral:
        // The element is present or absent by its first byte alone. If the text ends before that
        // byte, the attempt must wait. A different byte leaves the element empty and the position
        // unmoved.
        if (a.progress == 0) {
          if (a.position == text.size()) return Step::NeedMore;
          if (text[a.position] != e.text.front()) break;  // absent
        }
        // Once the first byte matches, the element is held to the whole literal. A later mismatch
        // fails the attempt; it does not make the element absent.
        [[fallthrough]];
      case MarkupElement::Kind::Literal:
        while (a.progress < e.text.size()) {
          if (a.position == text.size()) return Step::NeedMore;
          if (text[a.position] != e.text[a.progress]) return Step::Failed;
          ++a.position;
          ++a.progress;
        }
        break;
      case MarkupElement::Kind::Spaces:
      case MarkupElement::Kind::SomeSpaces:
        for (;;) {
          // Even a satisfied run waits here, since only a following non-white byte shows where the
          // run ends.
          if (a.position == text.size()) return Step::NeedMore;  // more white space may follow
          const std::size_t length = white_space_at_front(text.substr(a.position));
          if (length == 0) break;
          a.position += length;
          // A progress of 1 marks that at least one white-space character was read; SomeSpaces
          // fails without it.
          a.progress = 1;
        }
        if (e.kind == MarkupElement::Kind::SomeSpaces && a.progress == 0) return Step::Failed;
        break;
      case MarkupElement::Kind::Attributes: {
        // Set once, so resuming after NeedMore keeps the first byte of the attribute text.
        if (a.progress == 0) {
          a.attributes_start = a.position;
          a.progress = 1;
        }
        const std::size_t gt = text.find('>', a.position);
        if (gt == std::string_view::npos) {
          // Search resumes past the bytes already seen. For example, "<a x=1" leaves position 6,
          // and ">" appended later is found at 6, giving position 7.
          a.position = text.size();
          return Step::NeedMore;
        }
        a.position = gt + 1;
        break;
      }
    }
    a.element_end[a.element] = a.position;
    ++a.element;
    a.progress = 0;
  }
  return Step::Matched;
}

// With no attempts running, it starts them at the leftmost byte that begins any pattern. It
// advances each live attempt and returns the first one that matches, whatever the other attempts'
// state. If every attempt fails, it moves one byte on and repeats.
MarkupSearch::Result MarkupSearch::find(std::string_view text, std::span<const MarkupPattern> patterns) {
  Result result;
  for (;;) {
    if (!active_) {
      // The next byte that can start a pattern.
      std::size_t at = text.size();
      for (const MarkupPattern& pattern : patterns) {
        const char first = pattern.front().text.front();
        const void* hit = scanned_ < text.size() ? std::memchr(text.data() + scanned_, first, text.size() - scanned_) : nullptr;
        if (hit != nullptr) at = std::min(at, static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()));
      }
      // No candidate remains, so the whole text can go. The next call looks only at bytes appended
      // after this one.
      if (at == text.size()) {
        scanned_ = text.size();
        result.keep_from = text.size();
        return result;
      }
      active_ = true;
      start_ = at;
      for (std::size_t k = 0; k < patterns.size(); ++k) {
        attempts_[k] = Attempt{};
        attempts_[k].alive = patterns[k].front().text.front() == text[at];
        attempts_[k].position = at;
      }
    }
    bool waiting = false;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      Attempt& a = attempts_[k];
      if (!a.alive) continue;
      switch (advance(a, patterns[k], text)) {
        case Step::Matched: {
          MarkupMatch match;
          match.pattern = k;
          match.start = start_;
          match.end = a.position;
          match.element_end = a.element_end;
          for (std::size_t e = 0; e < patterns[k].size(); ++e) {
            if (patterns[k][e].kind == MarkupElement::Kind::Attributes) {
              // The attribute text stops before the ">". For example, with attributes_start 5 and
              // ">" at 9, element_end is 10 and the length is 4.
              match.attributes = text.substr(a.attributes_start, a.element_end[e] - 1 - a.attributes_start);
            }
          }
          // The match's offsets refer to this text; the search then starts over for a new one.
          reset();
          result.match = match;
          return result;
        }
        case Step::Failed:
          a.alive = false;
          break;
        case Step::NeedMore:
          waiting = true;
          break;
      }
    }
    if (waiting) {
      result.keep_from = start_;
      return result;
    }
    active_ = false;
    // Every attempt failed at start_, so that position is given up and scanning resumes one byte
    // later.
    scanned_ = start_ + 1;
  }
}

// Shifts every stored offset down by the bytes the caller cut. Since at most keep_from (start_
// while active) is cut, start_ and positions stay in range. attributes_start is clamped because it
// stays 0 until an attempt reaches an Attributes element.
void MarkupSearch::drop(std::size_t bytes) {
  if (!active_) {
    scanned_ -= std::min(scanned_, bytes);
    return;
  }
  start_ -= bytes;
  for (Attempt& a : attempts_) {
    if (!a.alive) continue;
    a.position -= bytes;
    a.attributes_start -= std::min(a.attributes_start, bytes);
    for (std::size_t e = 0; e < a.element; ++e) a.element_end[e] -= bytes;
  }
}

}  // namespace lumira::parsing
