// A thread's spare text: the buffer an entry point writes a prompt into before it hands the caller
// a copy of its own (a str, a C string, a std::string). The entry point takes it for the call and
// passes it to the render as the sink; the engines only see a string.
//
// The buffer is a cache: kept warm for the thread's next render as long as the thread's recent
// prompts needed it (the rule of memory/arena.h's kept chunks: at most Arena::kKeptBytes, shrinking
// once renders get smaller), and freed when the thread ends. A prompt written into memory already
// mapped instead of a chain of growing blocks, each faulted in afresh: a render of 1,001 messages
// from C++ took 5.5-6.5 ms with a new string per render against 1.9-2.0 ms with the warm one
// (bench_render, alternating runs).
#pragma once

#include <cstddef>
#include <string>

namespace lumira::memory {

class SpareText {
 public:
  // Takes the thread's spare buffer, empty; a second one open on the thread (a nested render) gets
  // a buffer of its own.
  SpareText();
  SpareText(const SpareText&) = delete;  // gives one buffer back
  SpareText& operator=(const SpareText&) = delete;
  // Gives the buffer back to the thread (within the bounds above). REQUIRES: destroyed on the
  // thread that made it.
  ~SpareText();

  std::string& text() noexcept { return text_; }

  // The text as a string of the caller's own: a copy at its size while it is small enough to stay
  // warm, else the buffer itself (handed over rather than copied and faulted in afresh).
  std::string take();

 private:
  std::string text_;
  bool owns_spare_ = false;
};

}  // namespace lumira::memory
