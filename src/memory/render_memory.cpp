// Render memory (see render_memory.h): a thread's chunks, mapped from the kernel, carved in order
// by a cursor. A render that outgrows its chunk moves to the next one kept from earlier renders,
// or maps a new one twice the size of the last (at most kLargestChunk, or the block's size). The
// end of the outermost scope moves the cursor back to the first chunk.
//
// Sanitizer builds take every block of a render from the heap and free them all when it ends, so
// that a block used after its render, or beyond its end, is still caught.
#include "memory/render_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMIRA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMIRA_SANITIZED 1
#endif

namespace lumira::memory {
namespace {

// The word before each block: where it came from.
using Tag = std::uintptr_t;
constexpr Tag kHeapBlock = 0x4865617042u;
constexpr Tag kRenderBlock = 0x52656e6442u;
static_assert(sizeof(Tag) == 8);

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

#ifndef LUMIRA_SANITIZED

constexpr std::size_t kFirstChunk = std::size_t{256} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
// What a thread keeps in use between renders: a short request's render fits in it.
constexpr std::size_t kWarmBytes = std::size_t{1} << 20;
// What a thread keeps mapped between renders at most.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;  // owns its mappings
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (first_ != nullptr) {
      Chunk* next = first_->next;
      ::munmap(first_, first_->size);
      first_ = next;
    }
  }

  // `bytes` bytes, a multiple of 8.
  void* take(std::size_t bytes) {
    if (bytes <= static_cast<std::size_t>(end_ - cursor_)) [[likely]] {
      void* block = cursor_;
      cursor_ += bytes;
      return block;
    }
    return take_from_next(bytes);
  }

  // Every block given back; the chunks kept (see render_memory.h).
  void reset() noexcept {
    if (current_ == nullptr) return;
    std::size_t total = 0;
    Chunk** link = &first_;
    bool touched = true;  // chunks up to current_ were used by the render that ends
    while (Chunk* chunk = *link) {
      const std::size_t start = total;
      total += chunk->size;
      if (total > kKeptBytes && chunk != first_) {
        *link = chunk->next;
        mapped_ -= chunk->size;
        if (chunk == current_) touched = false;
        ::munmap(chunk, chunk->size);
        continue;
      }
      if (touched && total > kWarmBytes) {
        // Lazily freed from the first page past the warm part to the end of what was used.
        char* begin = reinterpret_cast<char*>(chunk) + (start >= kWarmBytes ? 0 : kWarmBytes - start);
        begin = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(begin), kPage));
        char* end = chunk == current_ ? cursor_ : reinterpret_cast<char*>(chunk) + chunk->size;
        if (end > begin) ::madvise(begin, static_cast<std::size_t>(end - begin), MADV_FREE);
      }
      if (chunk == current_) touched = false;
      link = &chunk->next;
    }
    current_ = first_;
    cursor_ = first_->data();
    end_ = reinterpret_cast<char*>(first_) + first_->size;
  }

  std::size_t mapped() const { return mapped_; }

 private:
  static constexpr std::size_t kPage = 4096;

  struct Chunk {
    Chunk* next;
    std::size_t size;  // the whole mapping, this header included
    char* data() { return reinterpret_cast<char*>(this) + sizeof(Chunk); }
  };

  [[gnu::noinline]] void* take_from_next(std::size_t bytes) {
    const std::size_t needed = bytes + sizeof(Chunk);
    // The first chunk is always of the first size, and always kept: a thread whose first render
    // starts with a huge block must not keep a huge chunk.
    if (first_ == nullptr) first_ = map_chunk(kFirstChunk);
    Chunk* next = current_ != nullptr ? current_->next : first_;
    if (next == nullptr || next->size < needed) {
      Chunk* before = current_ != nullptr ? current_ : first_;
      const std::size_t grown = std::min(2 * before->size, kLargestChunk);
      next = map_chunk(std::max(grown, round_up(needed, kPage)));
      next->next = before->next;
      before->next = next;
    }
    current_ = next;
    cursor_ = next->data() + bytes;
    end_ = reinterpret_cast<char*>(next) + next->size;
    return next->data();
  }

  Chunk* map_chunk(std::size_t size) {
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapped_ += size;
    auto* chunk = static_cast<Chunk*>(mapping);
    chunk->next = nullptr;
    chunk->size = size;
    return chunk;
  }

  char* cursor_ = nullptr;
  char* end_ = nullptr;
  Chunk* first_ = nullptr;    // every chunk, in the order renders use them
  Chunk* current_ = nullptr;  // the chunk being carved, null before the first block
  std::size_t mapped_ = 0;
};

#else

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;  // owns its blocks
  Arena& operator=(const Arena&) = delete;
  ~Arena() { reset(); }

  void* take(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    try {
      blocks_.push_back(block);
    } catch (...) {
      std::free(block);
      throw;
    }
    return block;
  }
  void reset() noexcept {
    for (void* block : blocks_) std::free(block);
    blocks_.clear();
  }
  std::size_t mapped() const { return 0; }

 private:
  std::vector<void*> blocks_;
};

#endif

struct ThreadMemory {
  Arena arena;
  unsigned depth = 0;  // RenderScopes open on the thread
};

// Where allocate() takes from: the thread's memory inside a render, else null (the heap). Trivial,
// so reading it needs no guard.
thread_local ThreadMemory* current = nullptr;
// The thread's memory, made at its first render and unmapped when the thread ends.
thread_local ThreadMemory own;

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t size = round_up(bytes + sizeof(Tag), sizeof(Tag));
  Tag* block;
  if (ThreadMemory* memory = current) {
    block = static_cast<Tag*>(memory->arena.take(size));
    *block = kRenderBlock;
  } else {
    block = static_cast<Tag*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    *block = kHeapBlock;
  }
  return block + 1;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  Tag* start = static_cast<Tag*>(block) - 1;
  if (*start == kHeapBlock) std::free(start);
}

RenderScope::RenderScope() noexcept : saved_(current) {
  ThreadMemory& memory = own;
  ++memory.depth;
  current = &memory;
}

RenderScope::~RenderScope() {
  current = static_cast<ThreadMemory*>(saved_);
  ThreadMemory& memory = own;
  if (--memory.depth == 0) memory.arena.reset();
}

HeapScope::HeapScope() noexcept : saved_(current) { current = nullptr; }

HeapScope::~HeapScope() { current = static_cast<ThreadMemory*>(saved_); }

std::size_t mapped_bytes() noexcept { return own.arena.mapped(); }

}  // namespace lumira::memory
