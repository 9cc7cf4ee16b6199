// Render memory (see render_memory.h): a thread's chunks, mapped from the kernel, carved in order
// by a cursor. A render that outgrows its chunk moves to the next one kept from earlier renders,
// or maps a new one twice the size of the last (at most kLargestChunk, or the block's size). The
// end of the outermost scope moves the cursor back to the first chunk.
//
// A large block given back during its render is reused by the same render: the cursor steps back
// over it when it was the last block carved, else moves to it when carving fresh memory, else it
// waits as a free extent for the next large block (the smallest that holds it) or for the cursor
// when its space runs out, before any fresh memory is carved. So what a render builds and drops as
// it goes (a request's captured form once it is built, the buffers a growing vector leaves
// behind) holds its memory for what the render builds next: the peak of a 10,001-message render
// from Python went from 42.7 to 34.7 MB above the process's baseline. Small blocks wait for the
// end of the render: reusing them saved no memory in a long conversation's render (the large
// ones' space takes what the render builds next), and giving one back stays a test of its tag.
//
// Sanitizer builds take every block of a render from the heap, free it when it is given back and
// free the rest when the render ends, so that a block used after its release or its render, or
// beyond its end, is still caught.
#include "memory/render_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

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

// The word before each block: where it came from. A render's block holds its size (the word
// included), a multiple of 8; a heap block an odd mark.
using Tag = std::uintptr_t;
constexpr Tag kHeapBlock = 0x48656170426c6b01u;
static_assert(sizeof(Tag) == 8 && (kHeapBlock & 7) != 0);

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// What a thread keeps in use between renders: a short request's render fits in it.
constexpr std::size_t kWarmBytes = std::size_t{1} << 20;

#ifndef LUMIRA_SANITIZED

constexpr std::size_t kFirstChunk = std::size_t{256} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
// What a thread keeps mapped between renders at most.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// What a thread keeps warm between renders: as much as the largest of its last renders used, at
// least kWarmBytes and at most kKeptBytes; the rest is lazily freed. A thread whose renders shrink
// lets go of the excess within kRecentRenders renders. Pages lazily freed and written again cost
// far more than pages kept: on the virtual machines this was measured on, rewriting 32 MiB took
// 43 ms after MADV_FREE against 1.8 ms kept (and 120 ms freshly mapped), and from Python a
// 10,001-message render took 40-50 ms with 1 MiB kept warm against 20-21 ms with its need kept.
constexpr std::size_t kRecentRenders = 16;

class RecentNeed {
 public:
  // Notes what a render used and returns what to keep warm.
  std::size_t note(std::size_t used) noexcept {
    used_[next_] = used;
    next_ = (next_ + 1) % kRecentRenders;
    std::size_t largest = 0;
    for (std::size_t bytes : used_) largest = std::max(largest, bytes);
    return std::clamp(largest, kWarmBytes, kKeptBytes);
  }

 private:
  std::size_t used_[kRecentRenders] = {};
  std::size_t next_ = 0;
};

// Blocks of this size or more (the tag included) given back during a render are reused by it.
constexpr std::size_t kLargeBytes = std::size_t{32} << 10;

constexpr std::size_t kPage = 4096;

// Lets the kernel take back the whole pages from `begin` to `end` when it needs memory; until it
// does, they stay mapped and writing them again costs no page fault. Their contents are lost.
void free_lazily(char* begin, char* end) noexcept {
  begin = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(begin), kPage));
  end = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(end) / kPage * kPage);
  if (end > begin) ::madvise(begin, static_cast<std::size_t>(end - begin), MADV_FREE);
}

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

  // A block of `size` bytes (a multiple of 8, the tag included) with its tag written; returns the
  // tag's address.
  Tag* take(std::size_t size) {
    if (size < kLargeBytes) [[likely]] {
      if (size <= static_cast<std::size_t>(end_ - cursor_)) [[likely]] {
        char* block = cursor_;
        cursor_ += size;
        return tagged(block, size);
      }
      return tagged(take_from_next(size), size);
    }
    return tagged(take_large(size), size);
  }

  // A block of at least kLargeBytes that take() returned, given back during its render.
  void give_back(Tag* block) noexcept {
    const std::size_t size = *block;
    char* start = reinterpret_cast<char*>(block);
    if (start + size == cursor_) {
      cursor_ = start;  // the last block carved: the cursor steps back over it
    } else if (in_extent_) {
      add_extent(start, size);
    } else {
      // Carved before fresh memory is: the cursor moves to it at once.
      sync();
      in_extent_ = true;
      cursor_ = start;
      end_ = start + size;
    }
  }

  // Every block given back; the chunks kept (see render_memory.h).
  void reset() noexcept {
    extents_ = nullptr;
    if (current_ == nullptr) return;
    sync();
    in_extent_ = false;
    std::size_t used = static_cast<std::size_t>(frontier_ - reinterpret_cast<char*>(current_));
    for (Chunk* chunk = first_; chunk != current_; chunk = chunk->next) used += chunk->size;
    const std::size_t warm = recent_.note(used);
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
      if (touched && total > warm) {
        // Lazily freed from the first page past the warm part to the end of what was used.
        char* begin = reinterpret_cast<char*>(chunk) + (start >= warm ? 0 : warm - start);
        free_lazily(begin, chunk == current_ ? frontier_ : reinterpret_cast<char*>(chunk) + chunk->size);
      }
      if (chunk == current_) touched = false;
      link = &chunk->next;
    }
    current_ = first_;
    cursor_ = frontier_ = first_->data();
    end_ = frontier_end_ = reinterpret_cast<char*>(first_) + first_->size;
  }

  std::size_t mapped() const { return mapped_; }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t size;  // the whole mapping, this header included
    char* data() { return reinterpret_cast<char*>(this) + sizeof(Chunk); }
  };
  // A free run of at least kLargeBytes.
  struct Extent {
    Extent* next;
    std::size_t size;
  };

  static Tag* tagged(char* block, std::size_t size) {
    auto* tag = reinterpret_cast<Tag*>(block);
    *tag = size;
    return tag;
  }

  void add_extent(char* start, std::size_t size) noexcept {
    auto* extent = reinterpret_cast<Extent*>(start);
    extent->next = extents_;
    extent->size = size;
    extents_ = extent;
  }

  // The smallest free extent of at least `size` bytes, unlinked; null when there is none.
  Extent* unlink_extent(std::size_t size) noexcept {
    Extent** best = nullptr;
    for (Extent** link = &extents_; *link != nullptr; link = &(*link)->next) {
      if ((*link)->size >= size && (best == nullptr || (*link)->size < (*best)->size)) best = link;
    }
    if (best == nullptr) return nullptr;
    Extent* extent = *best;
    *best = extent->next;
    return extent;
  }

  // A large block: from the cursor's space, a free extent (what remains of it stays free), or
  // fresh memory.
  char* take_large(std::size_t size) {
    if (size <= static_cast<std::size_t>(end_ - cursor_)) {
      char* block = cursor_;
      cursor_ += size;
      return block;
    }
    if (Extent* extent = unlink_extent(size)) {
      char* block = reinterpret_cast<char*>(extent);
      const std::size_t rest = extent->size - size;
      if (rest >= kLargeBytes) add_extent(block + size, rest);
      return block;
    }
    return take_fresh(size);
  }

  // Brings frontier_ up to the cursor while the cursor carves fresh memory.
  void sync() noexcept {
    if (!in_extent_) frontier_ = cursor_;
  }

  // The cursor's space is short of `size` bytes: it moves to a free extent, or back to the fresh
  // memory of the chunks. What remains of an extent it leaves stays free when large enough.
  [[gnu::noinline]] char* take_from_next(std::size_t size) {
    sync();
    if (in_extent_ && static_cast<std::size_t>(end_ - cursor_) >= kLargeBytes) {
      add_extent(cursor_, static_cast<std::size_t>(end_ - cursor_));
    }
    if (Extent* extent = unlink_extent(std::max(size, kLargeBytes))) {
      in_extent_ = true;
      char* block = reinterpret_cast<char*>(extent);
      cursor_ = block + size;
      end_ = block + extent->size;
      return block;
    }
    in_extent_ = false;
    cursor_ = frontier_;
    end_ = frontier_end_;
    return take_fresh(size);
  }

  // `size` bytes of fresh memory, past every block carved in this render.
  char* take_fresh(std::size_t size) {
    sync();
    if (size > static_cast<std::size_t>(frontier_end_ - frontier_)) next_chunk(size);
    char* block = frontier_;
    frontier_ += size;
    if (!in_extent_) {
      cursor_ = frontier_;
      end_ = frontier_end_;
    }
    return block;
  }

  // Moves the frontier to the next chunk that holds `size` bytes, mapping it if needed.
  [[gnu::noinline]] void next_chunk(std::size_t size) {
    const std::size_t needed = size + sizeof(Chunk);
    // The first chunk is always of the first size, and always kept: a thread whose first render
    // starts with a huge block must not keep a huge chunk.
    if (first_ == nullptr) first_ = map_chunk(kFirstChunk);
    // What the frontier leaves of its chunk is kept for later blocks.
    if (current_ != nullptr && static_cast<std::size_t>(frontier_end_ - frontier_) >= kLargeBytes) {
      add_extent(frontier_, static_cast<std::size_t>(frontier_end_ - frontier_));
    }
    Chunk* next = current_ != nullptr ? current_->next : first_;
    if (next == nullptr || next->size < needed) {
      Chunk* before = current_ != nullptr ? current_ : first_;
      const std::size_t grown = std::min(2 * before->size, kLargestChunk);
      next = map_chunk(std::max(grown, round_up(needed, kPage)));
      next->next = before->next;
      before->next = next;
    }
    current_ = next;
    frontier_ = next->data();
    frontier_end_ = reinterpret_cast<char*>(next) + next->size;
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

  // The cursor's space: the fresh memory of current_, or a free extent being carved.
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  bool in_extent_ = false;
  // Where fresh memory starts in current_ (behind the cursor while it carves there; see sync()),
  // and its end.
  char* frontier_ = nullptr;
  char* frontier_end_ = nullptr;
  Extent* extents_ = nullptr;
  Chunk* first_ = nullptr;    // every chunk, in the order renders use them
  Chunk* current_ = nullptr;  // the frontier's chunk, null before the first block
  std::size_t mapped_ = 0;
  RecentNeed recent_;
};

#else

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;  // owns its blocks
  Arena& operator=(const Arena&) = delete;
  ~Arena() { reset(); }

  Tag* take(std::size_t size) {
    auto* block = static_cast<Tag*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    try {
      blocks_.insert(block);
    } catch (...) {
      std::free(block);
      throw;
    }
    *block = size;
    return block;
  }
  void give_back(Tag* block) noexcept {
    blocks_.erase(block);
    std::free(block);
  }
  void reset() noexcept {
    for (Tag* block : blocks_) std::free(block);
    blocks_.clear();
  }
  std::size_t mapped() const { return 0; }

 private:
  std::unordered_set<Tag*> blocks_;
};

#endif

struct ThreadMemory {
  Arena arena;
  std::string text;    // render_text()
  unsigned depth = 0;  // RenderScopes open on the thread
#ifndef LUMIRA_SANITIZED
  RecentNeed recent_text;  // the text's lengths
#endif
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
    block = memory->arena.take(size);
  } else {
    block = static_cast<Tag*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    *block = kHeapBlock;
  }
  return block + 1;
}

namespace {

// A render's block given back: see Arena::give_back().
[[gnu::noinline]] void give_back(Tag* block) noexcept {
  if (ThreadMemory* memory = current) memory->arena.give_back(block);
  // Else given back in a heap scope: it waits for the end of its render.
}

}  // namespace

void release(void* block) noexcept {
  if (block == nullptr) return;
  Tag* start = static_cast<Tag*>(block) - 1;
  const Tag tag = *start;
  if (tag == kHeapBlock) {
    std::free(start);
    return;
  }
#ifdef LUMIRA_SANITIZED
  give_back(start);  // freed at once, so that a later use is caught
#else
  if (tag >= kLargeBytes) [[unlikely]]
    give_back(start);
    // Else a small block of a render: it waits for the end of its render.
#endif
}

bool is_render_block(const void* block) noexcept {
  return block != nullptr && *(static_cast<const Tag*>(block) - 1) != kHeapBlock;
}

RenderScope::RenderScope() noexcept : saved_(current) {
  ThreadMemory& memory = own;
  ++memory.depth;
  current = &memory;
}

RenderScope::~RenderScope() {
  current = static_cast<ThreadMemory*>(saved_);
  ThreadMemory& memory = own;
  if (--memory.depth == 0) {
    memory.arena.reset();
#ifdef LUMIRA_SANITIZED
    std::string().swap(memory.text);
#else
    // The text's memory is kept as the chunks are: past the warm part, lazily freed.
    std::string& text = memory.text;
    const std::size_t warm = memory.recent_text.note(text.size());
    if (text.capacity() > kKeptBytes) {
      std::string().swap(text);
    } else if (text.size() > warm) {
      free_lazily(text.data() + warm, text.data() + text.size());
    }
    text.clear();
#endif
  }
}

HeapScope::HeapScope() noexcept : saved_(current) { current = nullptr; }

HeapScope::~HeapScope() { current = static_cast<ThreadMemory*>(saved_); }

std::string& render_text() noexcept { return own.text; }

std::string take_render_text() {
  std::string& text = own.text;
  if (text.size() > kWarmBytes) return std::exchange(text, std::string());
  return std::string(text);
}

std::size_t mapped_bytes() noexcept { return own.arena.mapped(); }

}  // namespace lumira::memory
