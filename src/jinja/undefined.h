// The undefined policy: what an undefined value does in each use, decided in this one place.
//
// The engine is lenient, as Jinja's default `Undefined` is:
//
//   use                                        | behaviour
//   -------------------------------------------+--------------------------------------------
//   printing, `~`, lower/upper/replace input   | empty text
//   iteration (`for`, `in` as container)       | no items
//   truth test (`if`, `and`, `or`, `not`)      | false
//   `==` / `!=`                                | equal to another undefined value only
//   `default` filter, `defined` test           | replaced / false
//   attribute, subscript, slice                | error "undefined value"
//   call                                       | error "undefined value"
//   arithmetic, ordering, unary minus          | error "undefined value"
//
// A missing variable, a missing attribute or key of a defined value, an index out of range and a
// conditional expression without `else` whose condition is false all give the undefined value.
// The renderer asks these functions and never decides on undefined values by itself.
#pragma once

#include <string>
#include <string_view>

#include "jinja/error.h"

namespace lumira::jinja::detail {

enum class UndefinedUse {
  Lookup,      // attribute, subscript or slice of an undefined value
  Call,        // calling it
  Arithmetic,  // + - * / // % ** and unary minus or plus
  Ordering,    // < <= > >=
};

inline std::string_view undefined_text() { return {}; }
inline bool undefined_truth() { return false; }
inline bool undefined_iterates_empty() { return true; }
inline bool undefined_equals_undefined() { return true; }

// Fails for the uses that are errors; `what` names the value ("'x'", "attribute 'y'").
[[noreturn]] inline void undefined_misuse(UndefinedUse use, std::string_view what) {
  std::string detail = what.empty() ? std::string("value") : std::string(what);
  switch (use) {
    case UndefinedUse::Lookup:
      detail += " is undefined and has no attributes or items";
      break;
    case UndefinedUse::Call:
      detail += " is undefined and cannot be called";
      break;
    case UndefinedUse::Arithmetic:
      detail += " is undefined and cannot be used in arithmetic";
      break;
    case UndefinedUse::Ordering:
      detail += " is undefined and cannot be compared";
      break;
  }
  fail(ErrorKind::UndefinedValue, std::move(detail));
}

}  // namespace lumira::jinja::detail
