// Result<T, E>: the value-or-error type that every fallible public function returns.
//
// A thin wrapper over std::variant. An error is built with Err(e) so that Result<std::string,
// std::string> stays unambiguous; a value converts implicitly. Inspect with ok() (or the bool
// conversion), then value() or error(); reading the wrong alternative is a programming error and
// aborts through std::get's exception.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace lumira {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class Result {
 public:
  // A value converts implicitly, so `return prompt;` works in a function returning Result.
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  Result(Err<F> err) : data_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

}  // namespace lumira
