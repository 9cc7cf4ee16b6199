// The arena (see arena.h): chunks mapped from the kernel, carved in order by a cursor. An arena
// that outgrows its chunk moves to the next one kept from the thread's earlier arenas, or maps a
// new one twice the size of the last (at most kLargestChunk, or the block's size).
//
// A large block given back is reused by the same arena: the cursor steps back over it when it was
// the last block carved, else moves to it when carving fresh memory, else it waits as a free
// extent for the next large block (the smallest that holds it) or for the cursor when its space
// runs out, before any fresh memory is carved. So what a render builds and drops as it goes (a
// request's captured form once it is read, the buffers a growing vector leaves behind) holds its
// memory for what the render builds next: the peak of a 10,001-message render from Python went
// from 42.7 to 34.7 MB above the process's baseline. Small blocks wait for the arena's end: reusing
// them saved no memory in a long conversation's render.
//
// Sanitizer builds take every block from the heap, free it when it is given back and free the
// rest when the arena ends, so that a block used after its release or its arena, or beyond its
// end, is still caught.
#include "memory/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

namespace lumira::memory {

struct Arena::Chunk {
  Chunk* next;
  std::size_t size;  // the whole mapping, this header included
  char* data() { return reinterpret_cast<char*>(this) + sizeof(Chunk); }
};

// A free run of at least kLargeBytes.
struct Arena::Extent {
  Extent* next;
  std::size_t size;
};

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFirstChunk = std::size_t{256} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;

std::size_t page_round_up(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// What a thread keeps between arenas: as much as the largest of its recent arenas used, at least
// kWarmBytes and at most kKeptBytes.
class RecentNeed {
 public:
  // Notes what an arena used and returns what to keep.
  std::size_t note(std::size_t used) noexcept {
    used_[next_] = used;
    next_ = (next_ + 1) % Arena::kRecentArenas;
    std::size_t largest = 0;
    for (std::size_t bytes : used_) largest = std::max(largest, bytes);
    return std::clamp(largest, Arena::kWarmBytes, Arena::kKeptBytes);
  }

 private:
  std::size_t used_[Arena::kRecentArenas] = {};
  std::size_t next_ = 0;
};

}  // namespace

#ifndef LUMIRA_SANITIZED_ARENA

namespace {

// The chunks a thread keeps for its next arena (a cache: see arena.h), unmapped when it ends.
struct Spare {
  void* first = nullptr;  // Arena::Chunk*, linked
  bool taken = false;     // an arena of the thread holds them
  RecentNeed recent;
  ~Spare();
};

thread_local Spare spare;

}  // namespace

namespace {
void unmap_chain(void* first) noexcept;
}

Arena::Arena() {
  Spare& kept = spare;
  if (kept.taken) return;  // a nested arena maps its own
  kept.taken = true;
  owns_spare_ = true;
  first_ = static_cast<Chunk*>(kept.first);
  kept.first = nullptr;
  for (Chunk* chunk = first_; chunk != nullptr; chunk = chunk->next) mapped_ += chunk->size;
}

Arena::~Arena() {
  if (!owns_spare_) {
    unmap_chain(first_);
    return;
  }
  Spare& kept = spare;
  kept.taken = false;
  std::size_t used = 0;
  if (current_ != nullptr) {
    sync();
    used = static_cast<std::size_t>(frontier_ - reinterpret_cast<char*>(current_));
    for (Chunk* chunk = first_; chunk != current_; chunk = chunk->next) used += chunk->size;
  }
  const std::size_t keep = kept.recent.note(used);
  // The first chunk always stays (a short render fits in it); then chunks while what is kept is
  // below `keep`, and never past kKeptBytes.
  std::size_t total = 0;
  Chunk** link = &first_;
  while (Chunk* chunk = *link) {
    if (chunk != first_ && (total >= keep || total + chunk->size > kKeptBytes)) {
      *link = chunk->next;
      ::munmap(chunk, chunk->size);
      continue;
    }
    total += chunk->size;
    link = &chunk->next;
  }
  kept.first = first_;
}

namespace {

void unmap_chain(void* first) noexcept {
  struct Link {
    Link* next;
    std::size_t size;
  };
  auto* chunk = static_cast<Link*>(first);
  while (chunk != nullptr) {
    Link* next = chunk->next;
    ::munmap(chunk, chunk->size);
    chunk = next;
  }
}

Spare::~Spare() { unmap_chain(first); }

}  // namespace

void* Arena::allocate_slow(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t size = bytes == 0 ? 8 : round_up(bytes);
  if (size < kLargeBytes) {
    if (size <= static_cast<std::size_t>(end_ - cursor_)) {
      char* block = cursor_;
      cursor_ += size;
      return block;
    }
    return take_from_next(size);
  }
  return take_large(size);
}

void Arena::give_back(char* start, std::size_t size) noexcept {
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

void Arena::add_extent(char* start, std::size_t size) noexcept {
  auto* extent = reinterpret_cast<Extent*>(start);
  extent->next = extents_;
  extent->size = size;
  extents_ = extent;
}

// The smallest free extent of at least `size` bytes, unlinked; null when there is none.
Arena::Extent* Arena::unlink_extent(std::size_t size) noexcept {
  Extent** best = nullptr;
  for (Extent** link = &extents_; *link != nullptr; link = &(*link)->next) {
    if ((*link)->size >= size && (best == nullptr || (*link)->size < (*best)->size)) best = link;
  }
  if (best == nullptr) return nullptr;
  Extent* extent = *best;
  *best = extent->next;
  return extent;
}

// A large block: from the cursor's space, a free extent (what remains of it stays free), or fresh
// memory.
char* Arena::take_large(std::size_t size) {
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
void Arena::sync() noexcept {
  if (!in_extent_) frontier_ = cursor_;
}

// The cursor's space is short of `size` bytes: it moves to a free extent, or back to the fresh
// memory of the chunks. What remains of an extent it leaves stays free when large enough.
char* Arena::take_from_next(std::size_t size) {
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

// `size` bytes of fresh memory, past every block carved in this arena.
char* Arena::take_fresh(std::size_t size) {
  sync();
  if (current_ == nullptr || size > static_cast<std::size_t>(frontier_end_ - frontier_)) next_chunk(size);
  char* block = frontier_;
  frontier_ += size;
  if (!in_extent_) {
    cursor_ = frontier_;
    end_ = frontier_end_;
  }
  return block;
}

// Moves the frontier to the next chunk that holds `size` bytes, mapping it if needed.
void Arena::next_chunk(std::size_t size) {
  const std::size_t needed = size + sizeof(Chunk);
  const auto map_chunk = [this](std::size_t bytes) {
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapped_ += bytes;
    auto* chunk = static_cast<Chunk*>(mapping);
    chunk->next = nullptr;
    chunk->size = bytes;
    return chunk;
  };
  // The first chunk is always of the first size: a thread whose first render starts with a huge
  // block must not keep a huge chunk.
  if (first_ == nullptr) first_ = map_chunk(kFirstChunk);
  // What the frontier leaves of its chunk is kept for later blocks.
  if (current_ != nullptr && static_cast<std::size_t>(frontier_end_ - frontier_) >= kLargeBytes) {
    add_extent(frontier_, static_cast<std::size_t>(frontier_end_ - frontier_));
  }
  Chunk* next = current_ != nullptr ? current_->next : first_;
  if (next == nullptr || next->size < needed) {
    Chunk* before = current_ != nullptr ? current_ : first_;
    const std::size_t grown = std::min(2 * before->size, kLargestChunk);
    Chunk* made = map_chunk(std::max(grown, page_round_up(needed)));
    made->next = before->next;
    before->next = made;
    next = made;
  }
  current_ = next;
  frontier_ = next->data();
  frontier_end_ = reinterpret_cast<char*>(next) + next->size;
}

#else  // LUMIRA_SANITIZED_ARENA

namespace {
using Blocks = std::unordered_set<void*>;
}

Arena::Arena() : sanitized_(new Blocks) {}

Arena::~Arena() {
  auto* blocks = static_cast<Blocks*>(sanitized_);
  for (void* block : *blocks) std::free(block);
  delete blocks;
}

void* Arena::allocate_slow(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  void* block = std::malloc(bytes == 0 ? 8 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  try {
    static_cast<Blocks*>(sanitized_)->insert(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void Arena::give_back(char* block, std::size_t) noexcept {
  static_cast<Blocks*>(sanitized_)->erase(block);
  std::free(block);
}

#endif

}  // namespace lumira::memory
