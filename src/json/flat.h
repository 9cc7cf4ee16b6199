// A JSON value as a flat list of tokens in document order, the form a caller's request takes when
// it is captured from another runtime (python_ffi/to_json.h): a container's token gives its
// element or member count and is followed by them, a member's key being a Text token before its
// value. The typed reader reads records straight from it (FieldReader<T>::read_flat), so a long
// conversation is not built as a document first: at 1,001 messages building the document and
// freeing it was a quarter of a render from Python.
//
// Texts are not owned: a token points at its UTF-8, which must outlive the reading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "json/value.h"
#include "memory/arena.h"

namespace lumira::json {

enum class FlatKind : std::uint8_t {
  Null,
  Bool,
  Int,
  Unsigned,
  Float,
  Text,
  Array,
  Object,   // distinct keys, in order
  Mapping,  // keys may repeat: the last value wins, at the first one's place
};

struct FlatToken {
  FlatToken() = default;  // for Chain's segments; every token is assigned before it is read
  explicit FlatToken(FlatKind k, bool value = false) : kind(k), flag(value) {}

  union {
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer;
    double number;
    const char* data;  // Text: its UTF-8
  };
  std::size_t size = 0;  // Text: bytes; Array, Object, Mapping: elements or members
  FlatKind kind = FlatKind::Null;
  bool flag = false;  // Bool: the value
};

// An append-only sequence of trivially copyable items, in segments of an arena's memory that
// double in size as it grows. Nothing is moved once written: a
// contiguous buffer that doubles copies everything it holds at each step, and those copies, into
// memory not yet in the cache, were an eighth of a 10,001-message render's time from Python.
// Appending is inline with one capacity check (std::vector's is an out-of-line call with a second
// one, and std::string's also writes a terminator).
template <class T>
class Chain {
  struct Segment {
    Segment* next;
    T* used;  // the end of what was written, set when the next segment starts
    std::size_t bytes;  // the segment's block, this header included
    T* items() { return reinterpret_cast<T*>(this + 1); }
  };
  static_assert(sizeof(Segment) % alignof(T) == 0);

 public:
  // REQUIRES: `arena` outlives the chain.
  explicit Chain(memory::Arena& arena) : arena_(&arena) {}
  Chain(const Chain&) = delete;  // owns its segments
  Chain& operator=(const Chain&) = delete;
  ~Chain() { clear(); }

  // Gives every segment back; the chain is empty again.
  void clear() {
    for (Segment* segment = first_; segment != nullptr;) {
      Segment* next = segment->next;
      arena_->release(segment, segment->bytes);
      segment = next;
    }
    first_ = last_ = nullptr;
    cursor_ = end_ = nullptr;
    capacity_ = 0;
  }

  // Appends room for `count` contiguous items and returns it.
  T* extend(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) [[unlikely]] {
      grow(count);
    }
    T* room = cursor_;
    cursor_ += count;
    return room;
  }

  // Reads the items in the order they were appended. REQUIRES: no item is read past the last.
  class Reader {
   public:
    explicit Reader(const Chain& chain) : chain_(&chain) { enter(chain.first_); }
    const T& next() {
      if (at_ == end_) [[unlikely]] {
        enter(segment_->next);
      }
      return *at_++;
    }
    const T& peek() {
      if (at_ == end_) [[unlikely]] {
        enter(segment_->next);
      }
      return *at_;
    }

   private:
    void enter(Segment* segment) {
      segment_ = segment;
      at_ = segment != nullptr ? segment->items() : nullptr;
      end_ = segment == chain_->last_ ? chain_->cursor_ : segment != nullptr ? segment->used : nullptr;
    }
    const Chain* chain_;
    Segment* segment_ = nullptr;
    T* at_ = nullptr;
    T* end_ = nullptr;
  };

 private:
  [[gnu::noinline]] void grow(std::size_t count) {
    constexpr std::size_t kFirst = 4096 / sizeof(T), kLargest = (std::size_t{1} << 20) / sizeof(T);
    const std::size_t capacity = std::max(std::min(2 * capacity_, kLargest), std::max(count, kFirst));
    const std::size_t bytes = sizeof(Segment) + capacity * sizeof(T);
    auto* segment = static_cast<Segment*>(arena_->allocate(bytes));
    segment->next = nullptr;
    segment->bytes = bytes;
    segment->used = nullptr;
    if (last_ != nullptr) {
      last_->used = cursor_;
      last_->next = segment;
    } else {
      first_ = segment;
    }
    last_ = segment;
    capacity_ = capacity;
    cursor_ = segment->items();
    end_ = cursor_ + capacity;
  }

  memory::Arena* arena_;
  Segment* first_ = nullptr;
  Segment* last_ = nullptr;
  T* cursor_ = nullptr;
  T* end_ = nullptr;
  std::size_t capacity_ = 0;
};

using FlatTokens = Chain<FlatToken>;

// A cursor over one flat value, read front to back.
class FlatReader {
 public:
  explicit FlatReader(const FlatTokens& tokens) : tokens_(tokens) {}

  const FlatToken& peek() { return tokens_.peek(); }
  const FlatToken& next() { return tokens_.next(); }
  // Moves past the value at the cursor.
  void skip();
  // The value at the cursor as a document, moving past it. Recursion as deep as the value's
  // nesting, which its capture bounds.
  Value build();

 private:
  // Builds the value at the cursor into `slot`, a null value: every node is made where it stays.
  void build_into(Value& slot);

  FlatTokens::Reader tokens_;
};

// What `token` shows in a reading error: the scalar itself, or an empty array or object for a
// container ("sequence", "map").
Value found_value(const FlatToken& token);

}  // namespace lumira::json
