// A render's memory as an object: the entry point of a render makes an Arena and passes it to
// what builds in it (the captured request, the converted values, the engine's strings, lists and
// maps, its scratch). Blocks are carved in order from large chunks and given back all at once
// when the Arena ends, so what a render builds is never freed piece by piece. A container that
// lives in an arena says so in its type (ArenaAllocator, which holds the arena); a function that
// builds in one takes it as a parameter. Nothing decides ambiently where memory comes from.
//
// A large block given back during the render (the buffer a growing vector leaves behind, a
// captured request once it is read) is reused by the same arena's next large blocks; small blocks
// wait for the arena's end.
//
// The chunks of an arena that ends are kept for the thread's next arena, as much as the thread's
// recent arenas needed (at least kWarmBytes, at most kKeptBytes), and unmapped beyond: a long
// conversation renders in memory already mapped, where fresh pages cost a fault each (rewriting
// 32 MiB took 1.8 ms kept against 120 ms freshly mapped on the virtual machines this was measured
// on). What is kept shrinks within kRecentArenas arenas once renders get smaller, and a thread's
// chunks are unmapped when it ends. The kept chunks are a cache: an arena takes them when it
// starts, and an arena made while another is open on the thread (a nested render) maps its own.
//
// An Arena belongs to one thread at a time and is not thread-safe.
#pragma once

#include <cstddef>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMIRA_SANITIZED_ARENA 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMIRA_SANITIZED_ARENA 1
#endif

namespace lumira::memory {

class Arena {
 public:
  Arena();
  Arena(const Arena&) = delete;  // owns its chunks
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `bytes` bytes aligned to 8, valid until the arena ends. Throws std::bad_alloc when no memory
  // is left.
  void* allocate(std::size_t bytes) {
    // A size of 0 wraps around and takes the slow path, as do sizes past kLargeBytes.
    if (bytes - 1 < kLargeBytes - 8) [[likely]] {
      const std::size_t size = round_up(bytes);
      if (size <= static_cast<std::size_t>(end_ - cursor_)) [[likely]] {
        char* block = cursor_;
        cursor_ += size;
        return block;
      }
    }
    return allocate_slow(bytes);
  }
  // Gives back a block of `bytes` bytes that allocate() returned: a large one is reused by the
  // arena's next large blocks, a small one waits for the arena's end. Accepts null. (Sanitizer
  // builds free every block given back at once, so that a later use is caught.)
  void release(void* block, std::size_t bytes) noexcept {
#ifdef LUMIRA_SANITIZED_ARENA
    if (block != nullptr) give_back(static_cast<char*>(block), bytes);
#else
    if (block != nullptr && round_up(bytes) >= kLargeBytes) give_back(static_cast<char*>(block), round_up(bytes));
#endif
  }

  // Bytes this arena has mapped (for tests and benchmarks).
  std::size_t mapped() const noexcept { return mapped_; }

  // Blocks of this size or more given back during a render are reused by it.
  static constexpr std::size_t kLargeBytes = std::size_t{32} << 10;
  // What a thread keeps mapped between renders: at least this, at most kKeptBytes.
  static constexpr std::size_t kWarmBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
  // How many of a thread's recent arenas decide what it keeps.
  static constexpr std::size_t kRecentArenas = 16;

 private:
  struct Chunk;
  struct Extent;

  static constexpr std::size_t round_up(std::size_t bytes) noexcept { return (bytes + 7) & ~std::size_t{7}; }

  void* allocate_slow(std::size_t bytes);
  void give_back(char* block, std::size_t size) noexcept;
  void add_extent(char* start, std::size_t size) noexcept;
  Extent* unlink_extent(std::size_t size) noexcept;
  char* take_large(std::size_t size);
  char* take_from_next(std::size_t size);
  char* take_fresh(std::size_t size);
  void next_chunk(std::size_t size);
  void sync() noexcept;

  // The cursor's space: the fresh memory of current_, or a free extent being carved.
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  bool in_extent_ = false;
  // Where fresh memory starts in current_ (behind the cursor while it carves there; see sync()),
  // and its end.
  char* frontier_ = nullptr;
  char* frontier_end_ = nullptr;
  Extent* extents_ = nullptr;
  Chunk* first_ = nullptr;    // every chunk, in the order the arena uses them
  Chunk* current_ = nullptr;  // the frontier's chunk, null before the first block
  std::size_t mapped_ = 0;
  bool owns_spare_ = false;  // took the thread's kept chunks (and gives its own back)
  void* sanitized_ = nullptr;  // sanitizer builds: the set of the arena's heap blocks
};

// An arena as a standard allocator: a container given one takes its memory from that arena.
// REQUIRES: the arena outlives the container.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  explicit ArenaAllocator(Arena& arena) noexcept : arena_(&arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(&other.arena()) {}  // NOLINT: converting

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 8, "an arena aligns blocks to 8 bytes");
    if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena_->allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { arena_->release(block, n * sizeof(T)); }
  Arena& arena() const noexcept { return *arena_; }

  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) noexcept { return a.arena_ == b.arena_; }

 private:
  Arena* arena_;
};

}  // namespace lumira::memory
