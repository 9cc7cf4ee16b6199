// Expression evaluation: literals, variable lookups, ranges, filter chains and conditions, with
// Ruby's Liquid semantics for lookups on each kind of value and for each comparison.
#include "liquid/evaluate.h"

#include <algorithm>
#include <cmath>

#include "liquid/error.h"
#include "liquid/filters.h"
#include "liquid/number.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"
#include "text/search.h"

namespace lumira::liquid {
namespace {

// RangeLookup's conversion of a bound evaluated at render time.
std::int64_t range_bound(const Value& value) {
  if (value.kind() == Value::Kind::Int) return value.as_int();
  if (value.is_nil()) return 0;
  if (value.is_string()) return string_to_i(value.as_string());
  return to_integer(value);
}

// Answers the size, first and last properties that a value's own keys do not supply. Any key other
// than "size" or "first" is treated as "last", because the parser marks only those three names as
// commands.
Value command(Context& context, const Value& object, std::string_view key) {
  const bool size = key == "size";
  const bool first = key == "first";
  switch (object.kind()) {
    case Value::Kind::Array: {
      const Array& items = object.as_array();
      // An array's size is its element count, and first or last of an empty array is nil; for
      // example [1,2,3].first is 1 and .last is 3.
      if (size) return Value::integer(static_cast<std::int64_t>(items.size()));
      if (items.empty()) return Value();
      return first ? items.front() : items.back();
    }
    case Value::Kind::Object: {
      const Object& map = object.as_object();
      if (size) return Value::integer(static_cast<std::int64_t>(map.size()));
      // An object's first is a two-element array [key, value] built from its first stored entry,
      // as a Ruby hash's first pair is; an empty object gives nil.
      if (first && !map.empty()) {
        return Value::array(Array{Value::string(map.entries().front().first), map.entries().front().second});
      }
      return Value();  // a Ruby hash has no #last
    }
    case Value::Kind::String:
      if (!size) return Value();
      // Counting characters reads every byte, so the byte length is charged even though the result
      // is char_count's figure, which can be smaller.
      context.charge_text(object.as_string().size());
      return Value::integer(static_cast<std::int64_t>(char_count(object.as_string())));
    case Value::Kind::Range: {
      const Range& range = object.as_range();
      // A range's first and last are its stored bounds, for example (2..5).first is 2 and .last is
      // 5; its size comes from Range::size.
      if (size) return Value::integer(range.size());
      return Value::integer(first ? range.first : range.last);
    }
    case Value::Kind::Int:
      return size ? Value::integer(8) : Value();  // Integer#size: bytes of the machine word
    default:
      return Value();
  }
}

// `left < right` and friends: numbers with numbers, strings with strings; a number against a
// string fails as in Ruby, anything else is false.
bool order(Context& context, const Value& left, const Value& right, Comparison op) {
  // `sign` holds -1, 0 or 1 for left against right, and the operator switch at the end reads only
  // this.
  int sign = 0;
  if (left.is_numeric() && right.is_numeric()) {
    // Two Ints compare exactly; if either side is a Float, both sides widen to long double.
    if (left.kind() == Value::Kind::Int && right.kind() == Value::Kind::Int) {
      sign = left.as_int() < right.as_int() ? -1 : left.as_int() > right.as_int() ? 1 : 0;
    } else {
      const long double a = left.kind() == Value::Kind::Int ? left.as_int() : left.as_float();
      const long double b = right.kind() == Value::Kind::Int ? right.as_int() : right.as_float();
      // Any NaN makes every ordering false. Without this, `sign` would stay 0 and <= or >= would
      // hold.
      if (std::isnan(a) || std::isnan(b)) return false;
      sign = a < b ? -1 : a > b ? 1 : 0;
    }
  } else if (left.is_string() && right.is_string()) {
    // Strings compare bytewise, and compare stops by the shorter length, so that is what is
    // charged; for example "ab" > "a" and "B" < "a".
    context.charge_text(std::min(left.as_string().size(), right.as_string().size()));
    const int c = left.as_string().compare(right.as_string());
    sign = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else if ((left.is_string() && right.is_numeric()) || (left.is_numeric() && right.is_string())) {
    // Each side is named by its Ruby class, except a numeric right side, which is shown by its
    // text. For example 1 < "a" reports "comparison of Integer with String failed", and "a" < 2
    // reports "comparison of String with 2 failed".
    detail::fail(ErrorKind::InvalidArgument, std::string("comparison of ") + (left.is_string() ? "String" : left.kind() == Value::Kind::Int ? "Integer" : "Float") +
                                         " with " + (right.is_string() ? "String" : to_s(right)) + " failed");
  } else {
    // Nil, booleans, arrays, objects and other mixes never order, whatever the operator.
    return false;
  }
  switch (op) {
    case Comparison::Less: return sign < 0;
    case Comparison::Greater: return sign > 0;
    case Comparison::LessEqual: return sign <= 0;
    case Comparison::GreaterEqual: return sign >= 0;
    // Operators other than the four orderings give false.
    default: return false;
  }
}

// A nil or false operand on either side makes `contains` false before the left side's kind is
// looked at.
bool contains(Context& context, const Value& left, const Value& right) {
  if (!left.truthy() || !right.truthy()) return false;
  switch (left.kind()) {
    case Value::Kind::String: {
      std::string scratch;
      const std::string_view pattern = text_view(right, scratch, &context);
      const std::string_view text = left.as_string();
      // The text of a pattern that is no string is built, and preparing the search reads the
      // pattern, however short the text.
      context.charge_text(scratch.size() + pattern.size());
      const std::size_t found = text::TextSearch(pattern).find(text);
      // The search is charged up to where the match ends, or over the whole text when there is
      // none; a 3-byte pattern found at offset 10 charges 13.
      context.charge_text(found == text::TextSearch::npos ? text.size() : found + pattern.size());
      return found != text::TextSearch::npos;
    }
    case Value::Kind::Array:
      // Membership uses `equals` on each element, costing one operation per element tried and
      // stopping at the first match.
      for (const Value& item : left.as_array()) {
        context.charge(1);
        if (equals(context, item, right)) return true;
      }
      return false;
    case Value::Kind::Object:
      // An object contains only its string keys; the values are never examined.
      if (!right.is_string()) return false;
      context.charge_text(right.as_string().size());
      return left.as_object().find(right.as_string()) != nullptr;
    case Value::Kind::Range: {
      const Range& range = left.as_range();
      // Both range ends are inclusive, and only numbers can be members: (1..5) contains 5 and 2.5
      // but not 6 or "3".
      if (right.kind() == Value::Kind::Int) return range.first <= right.as_int() && right.as_int() <= range.last;
      if (right.kind() == Value::Kind::Float) {
        const long double x = right.as_float();
        return range.first <= x && x <= range.last;
      }
      return false;
    }
    default:
      return false;
  }
}

// Evaluates one clause of a condition and applies its operator.
bool clause_holds(const Clause& clause, Context& context) {
  Value left_holder;
  const Value& left = evaluate_ref(clause.left, context, left_holder);
  // With no operator, the left side's truthiness decides the clause, and the right side is never
  // evaluated.
  if (clause.op == Comparison::None) return left.truthy();
  Value right_holder;
  // A second holder keeps `left` valid while `right` is computed, since both may be computed
  // values.
  const Value& right = evaluate_ref(clause.right, context, right_holder);
  switch (clause.op) {
    case Comparison::Equal:
      return liquid_equals(context, left, right);
    case Comparison::NotEqual:
      return !liquid_equals(context, left, right);
    case Comparison::Contains:
      return contains(context, left, right);
    default:
      return order(context, left, right, clause.op);
  }
}

}  // namespace

// An object's own key wins over a command, so {"size": 9}.size is 9 rather than the entry count. A
// drop answers every key itself and never falls back to the command properties.
Value lookup_name(Context& context, const Value& object, std::string_view key, bool is_command) {
  switch (object.kind()) {
    case Value::Kind::Object:
      if (const Value* found = object.as_object().find(key)) return *found;
      break;
    case Value::Kind::Drop:
      return object.as_drop().get(key);
    default:
      break;
  }
  // Other kinds, and objects lacking the key, get size, first or last from `command` only when the
  // step is a command; otherwise the result is nil.
  return is_command ? command(context, object, key) : Value();
}

// Objects are indexed only by strings and drops only by strings. Arrays are indexed only by Ints,
// where a negative index counts from the end: on [a,b,c], -1 becomes 2 and gives c, while -4
// becomes -1 and gives nil.
Value lookup_index(Context&, const Value& object, const Value& key) {
  switch (object.kind()) {
    case Value::Kind::Object:
      if (key.is_string()) {
        if (const Value* found = object.as_object().find(key.as_string())) return *found;
      }
      return Value();
    case Value::Kind::Array:
      if (key.kind() == Value::Kind::Int) {
        const Array& items = object.as_array();
        std::int64_t index = key.as_int();
        const auto size = static_cast<std::int64_t>(items.size());
        if (index < 0) index += size;
        if (index >= 0 && index < size) return items[static_cast<std::size_t>(index)];
      }
      return Value();
    case Value::Kind::Drop:
      return key.is_string() ? object.as_drop().get(key.as_string()) : Value();
    default:
      return Value();
  }
}

// Returns a reference to a literal, to a variable's stored value, to the shared nil, or to
// `holder` when a value had to be computed.
const Value& evaluate_ref(const Expression& expression, Context& context, Value& holder) {
  static const Value& kNil = *new Value;  // never destroyed: renders may run while the process exits
  // Every expression evaluated costs an operation, and every step of a lookup one more: a condition
  // of many clauses or a lookup of many steps costs in proportion, as the nodes of a body do.
  context.charge(1);
  switch (expression.kind) {
    case Expression::Kind::Literal:
      return expression.literal;
    case Expression::Kind::Variable: {
      const Value* current = nullptr;
      // A `[expr]` name is evaluated first. A result that is not a string leaves `current` null,
      // so the whole lookup yields nil.
      if (expression.name_index) {
        const Value& name = evaluate_ref(*expression.name_index, context, holder);
        if (name.is_string()) {
          context.charge_text(name.as_string().size());
          current = context.find(name.as_string());
        }
      } else {
        current = context.find(expression.name);
      }
      for (const LookupStep& step : expression.steps) {
        // A missing or nil value ends the walk with nil at once, so the remaining steps are
        // neither evaluated nor charged.
        if (current == nullptr || current->is_nil()) return kNil;
        context.charge(1);
        if (step.index) {
          Value key_holder;
          const Value& key = evaluate_ref(*step.index, context, key_holder);
          if (key.is_string()) context.charge_text(key.as_string().size());
          // Arrays and objects are walked by pointer into the stored value without copying. Other
          // kinds go through `lookup_index`, which puts the result in `holder`.
          if (current->kind() == Value::Kind::Array && key.kind() == Value::Kind::Int) {
            const Array& items = current->as_array();
            std::int64_t index = key.as_int();
            const auto size = static_cast<std::int64_t>(items.size());
            if (index < 0) index += size;
            // An index out of range leaves `current` null, which the next step or the final return
            // turns into nil.
            current = index >= 0 && index < size ? &items[static_cast<std::size_t>(index)] : nullptr;
          } else if (current->kind() == Value::Kind::Object) {
            current = key.is_string() ? current->as_object().find(key.as_string()) : nullptr;
          } else {
            // The result is built in a local before being moved into `holder`, because `current`
            // may point at `holder` while `lookup_index` reads it.
            Value computed = lookup_index(context, *current, key);
            holder = std::move(computed);
            current = &holder;
          }
        } else if (current->kind() == Value::Kind::Object) {
          const Value* found = current->as_object().find(step.key);
          // On an object, only a command step whose key is absent falls back to the
          // size/first/last properties.
          if (found == nullptr && step.command) {
            Value computed = lookup_name(context, *current, step.key, true);
            holder = std::move(computed);
            found = &holder;
          }
          current = found;
        } else {
          Value computed = lookup_name(context, *current, step.key, step.command);
          holder = std::move(computed);
          current = &holder;
        }
      }
      return current == nullptr ? kNil : *current;
    }
    case Expression::Kind::Range: {
      Value from_holder;
      Value to_holder;
      const Value& from = evaluate_ref(*expression.from, context, from_holder);
      const Value& to = evaluate_ref(*expression.to, context, to_holder);
      // A text bound is read for its leading digits.
      if (from.is_string()) context.charge_text(from.as_string().size());
      if (to.is_string()) context.charge_text(to.as_string().size());
      // Literal bounds convert with `value_to_i`, and bounds computed at render time with
      // `range_bound`; for example (1..n) with n nil becomes (1..0).
      if (expression.literal_bounds) {
        holder = Value::range(Range{value_to_i(from), value_to_i(to)});
      } else {
        holder = Value::range(Range{range_bound(from), range_bound(to)});
      }
      return holder;
    }
  }
  return kNil;
}

Value evaluate(const Expression& expression, Context& context) {
  Value holder;
  const Value& value = evaluate_ref(expression, context, holder);
  // A reference into `holder` is moved out, and one into stored data is copied, so a computed
  // value is never copied twice.
  return &value == &holder ? std::move(holder) : value;
}

const Value& evaluate_ref(const FilteredExpression& expression, Context& context, Value& holder) {
  // An empty expression gives nil without charging anything.
  if (expression.empty) {
    holder = Value();
    return holder;
  }
  // Each filter reads `*current`, and its result replaces `holder`, which then becomes `current`
  // for the next filter.
  const Value* current = &evaluate_ref(expression.base, context, holder);
  for (const FilterCall& filter : expression.filters) {
    context.charge(1);
    // Keyword arguments travel as one trailing object, so two positional arguments plus any number
    // of keywords make 3 arguments.
    const std::size_t count = filter.args.size() + (filter.keyword_args.empty() ? 0 : 1);
    // Up to four arguments live in a local array; only a longer list is moved onto a vector.
    Value inline_args[4];
    std::vector<Value> heap_args;
    Value* args = inline_args;
    if (count > 4) {
      heap_args.resize(count);
      args = heap_args.data();
    }
    for (std::size_t i = 0; i < filter.args.size(); ++i) args[i] = evaluate(filter.args[i], context);
    if (!filter.keyword_args.empty()) {
      // An object of the keywords is built, as an array a filter makes is paid for.
      context.charge(filter.keyword_args.size() * kElementOperations);
      Object keywords;
      for (const auto& [name, argument] : filter.keyword_args) keywords.set(name, evaluate(argument, context));
      args[count - 1] = Value::object(std::move(keywords));
    }
    // The result is held in a local before the move, since `*current` may be `holder` itself,
    // which the filter is reading.
    Value result = filter.spec->function(context, *current, std::span<const Value>(args, count));
    holder = std::move(result);
    current = &holder;
  }
  return *current;
}

Value evaluate(const FilteredExpression& expression, Context& context) {
  Value holder;
  const Value& value = evaluate_ref(expression, context, holder);
  return &value == &holder ? std::move(holder) : value;
}

bool liquid_equals(Context& context, const Value& left, const Value& right) {
  // `x == empty` asks x.empty?; `blank` asks x.blank?, which no plain Ruby value answers.
  if (left.kind() == Value::Kind::MethodLiteral || right.kind() == Value::Kind::MethodLiteral) {
    const Value& literal = left.kind() == Value::Kind::MethodLiteral ? left : right;
    const Value& other = left.kind() == Value::Kind::MethodLiteral ? right : left;
    if (literal.as_method_literal() == MethodLiteral::Blank) return false;
    bool responds = false;
    const bool empty = is_empty(other, &responds);
    return responds && empty;
  }
  return equals(context, left, right);
}

bool holds(const Condition& condition, Context& context) {
  // `condition()` always stores at least one clause, and `joined_by_and` has exactly one entry
  // fewer than `clauses`.
  const std::size_t last = condition.clauses.size() - 1;
  for (std::size_t i = 0;; ++i) {
    const bool result = clause_holds(condition.clauses[i], context);
    if (i == last) return result;
    // Clauses run left to right with no precedence. A false before `and` or a true before `or` is
    // returned at once. For `a or b and c` with a and b false, `false` is returned without
    // evaluating c.
    if (condition.joined_by_and[i] ? !result : result) return result;
  }
}

}  // namespace lumira::liquid
