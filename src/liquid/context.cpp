// Scope handling and limit failures of the render state.
#include "liquid/context.h"

#include "liquid/error.h"

namespace lumira::liquid {
namespace {

// Names are short and mostly differ in length or first letter: test those before the bytes.
bool same_name(const std::string& key, std::string_view name) {
  // The empty test keeps name[0] from being read when both names are empty, and two empty names
  // match.
  return key.size() == name.size() && (name.empty() || (key[0] == name[0] && key == name));
}

// A linear search: loop scopes hold few names, and each name appears at most once because set_in
// replaces a name before it appends one.
Value* find_in(Context::Scope& scope, std::string_view name) {
  for (auto& [key, value] : scope) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

const Value* find_in(const Context::Scope& scope, std::string_view name) {
  for (const auto& [key, value] : scope) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

// Replaces the value of a name already in the scope; otherwise appends the name at the end.
void set_in(Context::Scope& scope, std::string_view name, Value value) {
  if (Value* slot = find_in(scope, name)) {
    *slot = std::move(value);
  } else {
    scope.emplace_back(std::string(name), std::move(value));
  }
}

}  // namespace

Context::Context(const Object& variables, std::uint64_t max_operations)
    : variables_(variables), max_operations_(max_operations) {}

// The first match wins: inner loop scopes shadow outer ones and the outermost scope, which shadows
// the counters, which shadow the variables.
const Value* Context::find(std::string_view name) const {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    if (const Value* value = find_in(*scope, name)) return value;
  }
  if (const Value* value = assigned_.find(name)) return value;
  if (const Value* value = counters_.find(name)) return value;
  return variables_.find(name);
}

// Writes the outermost scope even inside a loop, so the name outlives the loop, though a loop
// variable of the same name hides it until its scope is popped.
void Context::assign(std::string_view name, Value value) { assigned_.set(std::string(name), std::move(value)); }

void Context::push_scope() {
  // The outermost scope counts as one.
  if (scopes_.size() + 1 > static_cast<std::size_t>(kMaxNestingDepth)) {
    detail::fail(ErrorKind::LimitExceeded, "scopes nested deeper than " + std::to_string(kMaxNestingDepth));
  }
  scopes_.emplace_back().reserve(2);  // a loop's scope holds its variable and its loop object
}

void Context::pop_scope() { scopes_.pop_back(); }

void Context::set_local(std::string_view name, Value value) {
  // Outside any loop the innermost scope is the outermost one.
  if (scopes_.empty()) {
    assign(name, std::move(value));
  } else {
    set_in(scopes_.back(), name, std::move(value));
  }
}

const Value* Context::counter(std::string_view name) const {
  // Loop scopes and assigned names are skipped: a counter starts from the variable of its name,
  // not from an assign.
  if (const Value* value = counters_.find(name)) return value;
  return variables_.find(name);
}

void Context::set_counter(std::string_view name, Value value) { counters_.set(std::string(name), std::move(value)); }

void Context::budget_exhausted() const {
  detail::fail(ErrorKind::LimitExceeded, "the template used more than " + std::to_string(max_operations_) +
                                     " operations (loops too long or too deeply nested)");
}

void Context::text_too_long() {
  detail::fail(ErrorKind::LimitExceeded, "text longer than " + std::to_string(kMaxTextBytes) + " bytes");
}

}  // namespace lumira::liquid
