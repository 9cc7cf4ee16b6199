// The stack of open containers that the walks over nested values keep instead of recursing: its
// first N entries live in the object itself (on the native stack when it is a local), deeper ones
// on the heap, so the usual few levels allocate nothing and any depth still fits. push() returns
// the new entry default-initialized: a T without member initializers is not zeroed, and the caller
// fills it where it stays (copying a temporary in stalls on its own stores).
#pragma once

#include <cstddef>
#include <vector>

namespace lumira::memory {

template <class T, std::size_t N>
class InlineStack {
 public:
  bool empty() const { return size_ == 0; }
  T& back() { return size_ <= N ? inline_[size_ - 1] : deeper_.back(); }
  T& push() {
    T& entry = size_ < N ? inline_[size_] : deeper_.emplace_back();
    ++size_;
    return entry;
  }
  void pop() {
    if (size_ > N) deeper_.pop_back();
    --size_;
  }

 private:
  T inline_[N];
  std::vector<T> deeper_;
  std::size_t size_ = 0;
};

}  // namespace lumira::memory
