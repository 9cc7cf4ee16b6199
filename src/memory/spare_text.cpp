// The thread's spare text (see spare_text.h).
#include "memory/spare_text.h"

#include <algorithm>
#include <utility>

#include "memory/arena.h"

namespace lumira::memory {
namespace {

struct Spare {
  std::string text;
  bool taken = false;
  std::size_t recent[Arena::kRecentArenas] = {};  // the lengths of the thread's recent prompts
  std::size_t next = 0;

  // Notes a prompt's length and returns how much of a buffer to keep.
  std::size_t note(std::size_t length) {
    recent[next] = length;
    next = (next + 1) % Arena::kRecentArenas;
    return std::clamp(*std::max_element(std::begin(recent), std::end(recent)), Arena::kWarmBytes, Arena::kKeptBytes);
  }
};

thread_local Spare spare;

}  // namespace

SpareText::SpareText() {
  Spare& kept = spare;
  if (kept.taken) return;
  kept.taken = true;
  owns_spare_ = true;
  text_.swap(kept.text);
  text_.clear();
}

SpareText::~SpareText() {
  if (!owns_spare_) return;
  Spare& kept = spare;
  kept.taken = false;
  // A buffer grows by doubling: one up to twice what recent prompts needed is kept.
  const std::size_t keep = kept.note(text_.size());
  if (text_.capacity() > 2 * keep || text_.capacity() > Arena::kKeptBytes) return;  // freed with this object
  text_.clear();
  kept.text.swap(text_);
}

std::string SpareText::take() {
  if (text_.size() > Arena::kWarmBytes) return std::exchange(text_, std::string());
  return std::string(text_);
}

}  // namespace lumira::memory
