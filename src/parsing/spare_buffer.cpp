// The spare buffer of a thread, kept in a thread-local string.
#include "parsing/spare_buffer.h"

namespace lumira::parsing::spare_buffer {
namespace {

// Filters destroyed during thread exit, after the spare, find `spare_gone` set (a flag without
// destructor stays readable) and free their buffers as usual.
thread_local bool spare_gone = false;
struct Spare {
  std::string text;
  ~Spare() { spare_gone = true; }
};
thread_local Spare spare;

}  // namespace

void adopt(std::string& text, std::size_t size) {
  // A spare too small for this text would be outgrown at once: it stays for a later filter.
  if (spare_gone || spare.text.capacity() < size) return;
  spare.text.assign(text);
  text.swap(spare.text);
  spare.text = std::string();
}

void give_back(std::string& text) {
  text.clear();
  const std::size_t capacity = text.capacity();
  if (!spare_gone && capacity >= kSpareMin && capacity <= kSpareMax && capacity > spare.text.capacity()) {
    text.swap(spare.text);
  }
  text = std::string();
}

}  // namespace lumira::parsing::spare_buffer
