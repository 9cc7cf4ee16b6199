// Operators over values (see operators.h). Numbers are handled in two tiers: exact 64-bit integer
// arithmetic with overflow checks when both operands are integral, double arithmetic otherwise.
#include "jinja/operators.h"

#include <cmath>
#include <limits>
#include <string>

#include "jinja/undefined.h"
#include "jinja/unicode.h"

namespace lumira::jinja::detail {
namespace {

[[noreturn]] void unsupported(std::string_view op, const Value& left, const Value& right) {
  fail(ErrorKind::InvalidOperation, "unsupported operand types for " + std::string(op) + ": " +
                                        std::string(left.kind_name()) + " and " + std::string(right.kind_name()));
}

[[noreturn]] void overflow() { fail(ErrorKind::InvalidOperation, "integer overflow"); }

bool as_int(const Value& v, std::int64_t& out) {
  switch (v.type()) {
    case Value::Type::Bool:
      out = v.bool_value() ? 1 : 0;
      return true;
    case Value::Type::Int:
      out = v.int_value();
      return true;
    default:
      return false;
  }
}

double as_double(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return v.bool_value() ? 1.0 : 0.0;
    case Value::Type::Int: return static_cast<double>(v.int_value());
    case Value::Type::UInt: return static_cast<double>(v.uint_value());
    default: return v.float_value();
  }
}

std::string_view op_name(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::FloorDiv: return "//";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "**";
  }
  return "?";
}

[[noreturn]] void division_by_zero() { fail(ErrorKind::InvalidOperation, "division by zero"); }

Value int_op(BinaryOp op, std::int64_t a, std::int64_t b) {
  std::int64_t r;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(a, b, &r)) overflow();
      return Value::integer(r);
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(a, b, &r)) overflow();
      return Value::integer(r);
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(a, b, &r)) overflow();
      return Value::integer(r);
    case BinaryOp::Div:
      if (b == 0) division_by_zero();
      return Value::number(static_cast<double>(a) / static_cast<double>(b));
    case BinaryOp::FloorDiv: {
      if (b == 0) division_by_zero();
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) overflow();
      std::int64_t q = a / b;
      if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
      return Value::integer(q);
    }
    case BinaryOp::Mod: {
      if (b == 0) division_by_zero();
      if (b == -1) return Value::integer(0);
      std::int64_t m = a % b;
      if (m != 0 && ((m < 0) != (b < 0))) m += b;
      return Value::integer(m);
    }
    case BinaryOp::Pow: {
      if (b < 0) {
        if (a == 0) division_by_zero();
        return Value::number(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
      std::int64_t result = 1;
      std::int64_t base = a;
      std::int64_t exp = b;
      while (exp > 0) {
        if (exp & 1) {
          if (__builtin_mul_overflow(result, base, &result)) overflow();
        }
        exp >>= 1;
        if (exp > 0 && __builtin_mul_overflow(base, base, &base)) overflow();
      }
      return Value::integer(result);
    }
  }
  return Value();
}

Value float_op(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Add: return Value::number(a + b);
    case BinaryOp::Sub: return Value::number(a - b);
    case BinaryOp::Mul: return Value::number(a * b);
    case BinaryOp::Div:
      if (b == 0) division_by_zero();
      return Value::number(a / b);
    case BinaryOp::FloorDiv:
    case BinaryOp::Mod: {
      if (b == 0) division_by_zero();
      // Python's float divmod.
      double mod = std::fmod(a, b);
      double div = (a - mod) / b;
      if (mod != 0) {
        if ((b < 0) != (mod < 0)) {
          mod += b;
          div -= 1.0;
        }
      } else {
        mod = std::copysign(0.0, b);
      }
      if (op == BinaryOp::Mod) return Value::number(mod);
      double floordiv;
      if (div != 0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
      } else {
        floordiv = std::copysign(0.0, a / b);
      }
      return Value::number(floordiv);
    }
    case BinaryOp::Pow: {
      if (a == 0 && b < 0) division_by_zero();
      if (a < 0 && b != std::floor(b)) {
        fail(ErrorKind::InvalidOperation, "a negative number raised to a fractional power");
      }
      return Value::number(std::pow(a, b));
    }
  }
  return Value();
}

// `text * count` / `list * count`.
Value repeat(Runtime& rt, const Value& sequence, std::int64_t count) {
  if (count < 0) count = 0;
  if (sequence.is_string()) {
    std::string_view text = sequence.as_string();
    if (!text.empty() && static_cast<std::uint64_t>(count) > rt.limits().max_output_bytes / text.size()) {
      rt.charge_bytes(rt.limits().max_output_bytes + 1);
    }
    std::size_t total = text.size() * static_cast<std::size_t>(count);
    rt.charge_bytes(total);
    std::string out;
    out.reserve(total);
    for (std::int64_t i = 0; i < count; ++i) out += text;
    return Value::string(std::move(out));
  }
  std::size_t size = container_size(sequence);
  if (size != 0 && static_cast<std::uint64_t>(count) > kMaxCollectionItems / size) rt.charge_items(kMaxCollectionItems + 1);
  std::size_t total = size * static_cast<std::size_t>(count);
  Value list = rt.new_list(total);
  for (std::int64_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < size; ++k) list.list().items.push_back(list_item(sequence, k));
  }
  seal(list);
  return list;
}

Value concat_lists(Runtime& rt, const Value& left, const Value& right) {
  std::size_t a = container_size(left);
  std::size_t b = container_size(right);
  Value list = rt.new_list(a + b);
  for (std::size_t i = 0; i < a; ++i) list.list().items.push_back(list_item(left, i));
  for (std::size_t i = 0; i < b; ++i) list.list().items.push_back(list_item(right, i));
  seal(list);
  return list;
}

// Python's ordering; returns <0, 0 or >0. Fails for values that have no order.
int order(const Value& left, const Value& right, std::uint32_t depth) {
  if (left.is_undefined()) undefined_misuse(UndefinedUse::Ordering, "left operand");
  if (right.is_undefined()) undefined_misuse(UndefinedUse::Ordering, "right operand");
  if (left.is_number() && right.is_number()) {
    std::int64_t a;
    std::int64_t b;
    if (as_int(left, a) && as_int(right, b)) return a < b ? -1 : a > b ? 1 : 0;
    double x = as_double(left);
    double y = as_double(right);
    if (std::isnan(x) || std::isnan(y)) return 2;  // every ordering is false
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (left.is_string() && right.is_string()) {
    int c = left.as_string().compare(right.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (left.is_list() && right.is_list()) {
    if (depth > kMaxValueDepth) fail(ErrorKind::LimitExceeded, "lists nested too deeply to compare");
    std::size_t a = container_size(left);
    std::size_t b = container_size(right);
    for (std::size_t i = 0; i < a && i < b; ++i) {
      Value x = list_item(left, i);
      Value y = list_item(right, i);
      if (!equals(x, y, depth + 1)) return order(x, y, depth + 1);
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  fail(ErrorKind::InvalidOperation, "cannot compare " + std::string(left.kind_name()) + " with " +
                                        std::string(right.kind_name()));
}

// Byte offsets of the characters of `text`, plus its end.
std::vector<std::size_t> char_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    unicode::decode(text, pos);
  }
  offsets.push_back(text.size());
  return offsets;
}

Value loop_attr(const LoopData& loop, std::string_view name) {
  auto count = [](std::size_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
  if (name == "index") return count(loop.index0 + 1);
  if (name == "index0") return count(loop.index0);
  if (name == "first") return Value::boolean(loop.index0 == 0);
  if (name == "last") return Value::boolean(loop.index0 + 1 == loop.length);
  if (name == "length") return count(loop.length);
  if (name == "revindex") return count(loop.length - loop.index0);
  if (name == "revindex0") return count(loop.length - loop.index0 - 1);
  if (name == "previtem") return loop.index0 > 0 ? loop.item(loop.index0 - 1) : Value();
  if (name == "nextitem") return loop.index0 + 1 < loop.length ? loop.item(loop.index0 + 1) : Value();
  if (name == "depth") return count(1);
  if (name == "depth0") return count(0);
  return Value();
}

}  // namespace

Value binary_op(Runtime& rt, BinaryOp op, const Value& left, const Value& right) {
  if (left.is_undefined()) undefined_misuse(UndefinedUse::Arithmetic, "left operand");
  if (right.is_undefined()) undefined_misuse(UndefinedUse::Arithmetic, "right operand");
  if (left.is_number() && right.is_number()) {
    std::int64_t a;
    std::int64_t b;
    if (as_int(left, a) && as_int(right, b)) return int_op(op, a, b);
    return float_op(op, as_double(left), as_double(right));
  }
  if (op == BinaryOp::Add) {
    if (left.is_string() && right.is_string()) {
      std::size_t total = left.as_string().size() + right.as_string().size();
      rt.charge_bytes(total);
      std::string out;
      out.reserve(total);
      out += left.as_string();
      out += right.as_string();
      return Value::string(std::move(out));
    }
    if (left.is_list() && right.is_list()) return concat_lists(rt, left, right);
  }
  if (op == BinaryOp::Mul) {
    std::int64_t count;
    if ((left.is_string() || left.is_list()) && as_int(right, count)) return repeat(rt, left, count);
    if ((right.is_string() || right.is_list()) && as_int(left, count)) return repeat(rt, right, count);
  }
  unsupported(op_name(op), left, right);
}

Value unary_op(const Value& operand, bool negate) {
  if (operand.is_undefined()) undefined_misuse(UndefinedUse::Arithmetic, "operand");
  std::int64_t i;
  if (as_int(operand, i)) {
    if (!negate) return Value::integer(i);
    if (i == std::numeric_limits<std::int64_t>::min()) overflow();
    return Value::integer(-i);
  }
  if (operand.is_number()) return Value::number(negate ? -as_double(operand) : as_double(operand));
  fail(ErrorKind::InvalidOperation,
       std::string("bad operand type for unary ") + (negate ? "-" : "+") + ": " + std::string(operand.kind_name()));
}

bool compare(CompareOp op, const Value& left, const Value& right) {
  switch (op) {
    case CompareOp::Eq: return equals(left, right);
    case CompareOp::Ne: return !equals(left, right);
    case CompareOp::In: return contains(right, left);
    case CompareOp::NotIn: return !contains(right, left);
    default: break;
  }
  int c = order(left, right, 0);
  if (c == 2) return false;
  switch (op) {
    case CompareOp::Lt: return c < 0;
    case CompareOp::Le: return c <= 0;
    case CompareOp::Gt: return c > 0;
    default: return c >= 0;
  }
}

bool contains(const Value& container, const Value& item) {
  if (container.is_undefined()) return !undefined_iterates_empty();
  if (container.is_string()) {
    if (!item.is_string()) {
      fail(ErrorKind::InvalidOperation,
           "'in <string>' requires a string as left operand, not " + std::string(item.kind_name()));
    }
    return container.as_string().find(item.as_string()) != std::string_view::npos;
  }
  if (container.is_list()) {
    std::size_t size = container_size(container);
    for (std::size_t i = 0; i < size; ++i) {
      if (equals(list_item(container, i), item)) return true;
    }
    return false;
  }
  if (container.is_map()) {
    Value found;
    return map_find(container, item, found);
  }
  fail(ErrorKind::InvalidOperation, "cannot test membership in " + std::string(container.kind_name()));
}

Value get_attr(const Value& object, std::string_view name, std::string_view what) {
  Value found;
  switch (object.type()) {
    case Value::Type::Undefined:
      undefined_misuse(UndefinedUse::Lookup, what);
    case Value::Type::Map:
    case Value::Type::JsonMap:
      if (map_find_name(object, name, found)) return found;
      return Value();
    case Value::Type::Namespace:
      for (const auto& [key, value] : object.namespace_data().attrs) {
        if (key == name) return value;
      }
      return Value();
    case Value::Type::Loop:
      if (const LoopData* loop = object.loop()) return loop_attr(*loop, name);
      return Value();
    default:
      return Value();
  }
}

Value get_item(const Value& object, const Value& key, std::string_view what) {
  if (object.is_undefined()) undefined_misuse(UndefinedUse::Lookup, what);
  if (object.is_map()) {
    Value found;
    if (map_find(object, key, found)) return found;
    return Value();
  }
  std::int64_t index;
  if ((object.is_list() || object.is_string()) && as_int(key, index)) {
    if (object.is_list()) {
      auto size = static_cast<std::int64_t>(container_size(object));
      if (index < 0) index += size;
      if (index < 0 || index >= size) return Value();
      return list_item(object, static_cast<std::size_t>(index));
    }
    std::string_view text = object.as_string();
    std::vector<std::size_t> offsets = char_offsets(text);
    auto size = static_cast<std::int64_t>(offsets.size() - 1);
    if (index < 0) index += size;
    if (index < 0 || index >= size) return Value();
    auto i = static_cast<std::size_t>(index);
    return Value::string(std::string(text.substr(offsets[i], offsets[i + 1] - offsets[i])));
  }
  if (key.is_string()) return get_attr(object, key.as_string(), what);
  return Value();
}

Value get_slice(Runtime& rt, const Value& object, const Value* start, const Value* stop, const Value* step,
                std::string_view what) {
  if (object.is_undefined()) undefined_misuse(UndefinedUse::Lookup, what);
  if (!object.is_list() && !object.is_string()) {
    fail(ErrorKind::InvalidOperation, "cannot slice a " + std::string(object.kind_name()));
  }
  auto bound = [](const Value* v, std::int64_t& out) -> bool {
    if (v == nullptr || v->is_none()) return false;
    if (!as_int(*v, out)) {
      fail(ErrorKind::InvalidOperation, "slice indices must be integers or none, not " + std::string(v->kind_name()));
    }
    return true;
  };
  std::int64_t step_value = 1;
  bound(step, step_value);
  if (step_value == 0) fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  std::vector<std::size_t> offsets;
  std::int64_t size;
  if (object.is_string()) {
    offsets = char_offsets(object.as_string());
    size = static_cast<std::int64_t>(offsets.size() - 1);
  } else {
    size = static_cast<std::int64_t>(container_size(object));
  }
  // Python's slice.indices().
  auto clamp = [&](const Value* v, std::int64_t fallback) {
    std::int64_t i;
    if (!bound(v, i)) return fallback;
    if (i < 0) {
      i += size;
      if (i < 0) i = step_value < 0 ? -1 : 0;
    } else if (i >= size) {
      i = step_value < 0 ? size - 1 : size;
    }
    return i;
  };
  std::int64_t first = clamp(start, step_value < 0 ? size - 1 : 0);
  std::int64_t last = clamp(stop, step_value < 0 ? -1 : size);
  if (step_value == 1 && object.type() == Value::Type::JsonList) {
    // A slice of an array read in place stays in place.
    auto a = static_cast<std::size_t>(first);
    auto b = static_cast<std::size_t>(std::max(first, last));
    return object.json_slice(a, b - a);
  }
  if (step_value == 1 && object.is_string()) {
    std::string_view text = object.as_string();
    auto a = static_cast<std::size_t>(first);
    auto b = static_cast<std::size_t>(std::max(first, last));
    return rt.make_string(std::string(text.substr(offsets[a], offsets[b] - offsets[a])));
  }
  std::vector<std::int64_t> picks;
  if (step_value > 0) {
    for (std::int64_t i = first; i < last; i += step_value) picks.push_back(i);
  } else {
    for (std::int64_t i = first; i > last; i += step_value) picks.push_back(i);
  }
  if (object.is_string()) {
    std::string_view text = object.as_string();
    std::string out;
    for (std::int64_t i : picks) {
      auto k = static_cast<std::size_t>(i);
      out.append(text.substr(offsets[k], offsets[k + 1] - offsets[k]));
    }
    return rt.make_string(std::move(out));
  }
  Value list = rt.new_list(picks.size());
  for (std::int64_t i : picks) list.list().items.push_back(list_item(object, static_cast<std::size_t>(i)));
  seal(list);
  return list;
}

}  // namespace lumira::jinja::detail
