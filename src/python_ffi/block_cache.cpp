// The module's own operator new and delete: a per-thread cache of small freed blocks in front of
// malloc.
//
// A render makes and frees about a thousand small blocks (the JSON request, the options records,
// the template variables), several times what glibc's per-thread cache keeps. The rest of those
// blocks go to glibc's fast bins, and the next large allocation (a prompt, a str) merges them all;
// the following render then carves every small block out of merged memory, the allocator's slow
// path. Kept here instead, a freed block is handed straight to the next request of its size.
//
// The replacement stays inside the module: the module exports nothing but its init function, so
// the program and every other library keep their own operator new. Every block is a malloc block
// (this cache holds and hands out nothing else), so blocks may cross between this code and
// libstdc++'s, which allocates with malloc and frees with free: a block is filed by the size
// malloc_usable_size reports, and served only to requests that fit in it.
//
// The cache is bounded (2 MiB of blocks per thread), and a thread returns its blocks to malloc
// when it ends. Sanitizer builds keep the standard operators, so that they see every allocation.
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMIRA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMIRA_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(LUMIRA_SANITIZED)

#include <malloc.h>

namespace {

// Size classes step by glibc's 16-byte granularity: class k holds blocks of at least
// kSmallestUsable + 16 k usable bytes (what malloc gives for a request of that size).
constexpr std::size_t kSmallestUsable = 24;
constexpr std::size_t kClasses = 32;  // usable sizes 24 to 520 bytes
constexpr std::size_t kMaxCachedBytes = std::size_t{2} << 20;

struct FreeBlock {
  FreeBlock* next;
};

struct Cache {
  FreeBlock* heads[kClasses];
  std::size_t bytes;  // the usable bytes of its classes' blocks, at most kMaxCachedBytes
};

// A thread's cache, made on its first release. Reached through an initial-exec pointer: the
// default model for a loaded module would call into the dynamic linker on every allocation, and
// one pointer is all the static TLS space this takes.
__attribute__((tls_model("initial-exec"))) thread_local Cache* cache = nullptr;

// The cache of a thread that has none any more (or could not get one): full and empty, so that
// every block goes back to malloc, and never written to.
constinit Cache closed_cache{{}, kMaxCachedBytes};

// Empties the thread's cache when the thread ends and leaves it closed.
struct Drain {
  ~Drain() {
    Cache* ending = cache;
    cache = &closed_cache;
    if (ending == nullptr || ending == &closed_cache) return;
    for (std::size_t k = 0; k < kClasses; ++k) {
      while (FreeBlock* block = ending->heads[k]) {
        ending->heads[k] = block->next;
        std::free(block);
      }
    }
    std::free(ending);
  }
};

thread_local Drain drain;

// The first release of a thread makes its cache and arms Drain's destructor.
Cache* open_cache() {
  void* memory = std::calloc(1, sizeof(Cache));
  if (memory == nullptr) {
    cache = &closed_cache;
    return cache;
  }
  cache = static_cast<Cache*>(memory);
  [[maybe_unused]] Drain* volatile armed = &drain;
  return cache;
}

constexpr std::size_t class_size(std::size_t k) { return kSmallestUsable + 16 * k; }

// The class whose blocks serve a request of `size` bytes (kClasses or more when none does).
constexpr std::size_t class_for_request(std::size_t size) {
  return size <= kSmallestUsable ? 0 : (size - kSmallestUsable + 15) / 16;
}

void* allocate(std::size_t size) {
  const std::size_t k = class_for_request(size);
  if (k >= kClasses) return std::malloc(size);
  Cache* own = cache;
  if (own != nullptr) {
    if (FreeBlock* block = own->heads[k]) {
      own->heads[k] = block->next;
      own->bytes -= class_size(k);
      return block;
    }
  }
  // The whole class, so that the block can serve any request of it once freed.
  return std::malloc(class_size(k));
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  // The largest class that the block covers whole (none for a block under kSmallestUsable: the
  // difference wraps around).
  const std::size_t k = (malloc_usable_size(pointer) - kSmallestUsable) / 16;
  if (k < kClasses) {
    Cache* own = cache;
    if (own == nullptr) own = open_cache();
    const std::size_t bytes = own->bytes + class_size(k);
    if (bytes <= kMaxCachedBytes) {
      auto* block = static_cast<FreeBlock*>(pointer);
      block->next = own->heads[k];
      own->heads[k] = block;
      own->bytes = bytes;
      return;
    }
  }
  std::free(pointer);
}

[[gnu::noinline]] void* allocate_after_failure(std::size_t size) {
  while (true) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    if (void* pointer = allocate(size)) return pointer;
  }
}

inline void* allocate_or_throw(std::size_t size) {
  if (void* pointer = allocate(size)) [[likely]] return pointer;
  return allocate_after_failure(size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

#endif
