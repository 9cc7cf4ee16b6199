// A render's working memory: what a render builds (the request's JSON, the converted messages,
// the variables, the engine's values) is carved from large chunks that belong to the render, and
// given back all at once when the render ends.
//
// Every JSON value (json::Value) and every engine value's string, list and map allocates through
// allocate() and release(). Inside a RenderScope those take from the thread's render memory: a
// bump allocation from the current chunk, or a block of the same size given back earlier in the
// render, and a release that keeps the block for the render's next blocks. Outside one they take
// from the heap, so values made outside a render (a caller's records, a plan, compiled templates)
// are ordinary heap blocks. Each block is preceded by a word saying where it came from (and, for
// a render's, its size), so a block of either kind may be released anywhere.
//
// When the outermost scope ends, the chunks are kept for the thread's next render: a long
// conversation then renders in memory that is already mapped, instead of the allocator trimming
// its heap after each render and the kernel faulting it back in on the next. What the thread's
// recent renders needed stays warm (at least 1 MiB, at most 64 MiB); what lies beyond is handed
// back to the kernel as lazily freed (the kernel takes those pages when it needs memory), chunks
// beyond 64 MiB are unmapped, and a thread's chunks are unmapped when it ends. So a thread that
// goes idle holds what its last renders needed, up to that bound.
//
// CAVEAT: nothing made inside a scope may outlive it, and that includes the new storage of a
// longer-lived JSON or engine value that grows inside a scope. Code that builds or grows what
// outlives the render (a compiled template, a process-wide cache) does so inside a HeapScope. A
// render's blocks are released on its own thread (a render's values never cross threads).
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace lumira::memory {

// Returns `bytes` bytes aligned to 8 from the render memory of the thread's current scope, or from
// the heap. Throws std::bad_alloc when no memory is left.
void* allocate(std::size_t bytes);
// Gives back a block that allocate() returned: a heap block is freed, a render's block is kept for
// the render's next blocks (or, released in a HeapScope, for its next render). Accepts null.
void release(void* block) noexcept;

// Whether a block that allocate() returned is a render's (given back when its render ends) rather
// than the heap's. Accepts null (false).
bool is_render_block(const void* block) noexcept;

// allocate() and release() as a standard allocator (for the JSON values and the engine's lists).
// Stateless: every instance serves every block.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 8, "render memory aligns blocks to 8 bytes");
    if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(memory::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { memory::release(block); }
  friend bool operator==(const Allocator&, const Allocator&) noexcept { return true; }
};

// Makes allocate() take from the thread's render memory for the life of the object. Scopes nest:
// only the outermost one ends the render, giving back every block made inside it at once.
class RenderScope {
 public:
  RenderScope() noexcept;
  RenderScope(const RenderScope&) = delete;  // one begin, one end
  RenderScope& operator=(const RenderScope&) = delete;
  ~RenderScope();

 private:
  void* saved_;  // where allocate() took from before
};

// Makes allocate() take from the heap for the life of the object, even inside a render: for what
// is made during a render but outlives it.
class HeapScope {
 public:
  HeapScope() noexcept;
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;
  ~HeapScope();

 private:
  void* saved_;
};

// The thread's buffer for the text a render writes (its prompt), for a caller that reads the text
// before the render ends. Its text is cleared when the outermost scope ends and its memory kept
// for the thread's next render, up to the bound of what a thread keeps (under the sanitizers it is
// freed): a render from Python of 10,001 messages took 2,356 page faults for its prompt and its str
// before, none with it, and 1,001 messages render 14% faster. REQUIRES: a RenderScope is open; one
// text per render.
std::string& render_text() noexcept;

// The render text as a string of its own, for a caller that keeps the prompt: a copy at its size
// while it is small enough to stay warm, else the buffer itself (handed over rather than copied and
// faulted in afresh). REQUIRES: a RenderScope is open.
std::string take_render_text();

// Bytes of render memory this thread has mapped (for tests and benchmarks).
std::size_t mapped_bytes() noexcept;

}  // namespace lumira::memory
