// Operators over values (see operators.h). Numbers are handled in two tiers: exact 64-bit integer
// arithmetic with overflow checks when both operands are integral, double arithmetic otherwise.
#include "jinja/operators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "jinja/undefined.h"
#include "jinja/unicode.h"
#include "text/search.h"

namespace lumira::jinja::detail {
namespace {

// Builds the one message for an operator that has no meaning for the pair of kinds. It names the
// operator as templates spell it and both operands' kind names, so `"a" - 1` reports `-` with both
// kinds.
[[noreturn]] void unsupported(std::string_view op, const Value& left, const Value& right) {
  fail(ErrorKind::InvalidOperation, "unsupported operand types for " + std::string(op) + ": " +
                                        std::string(left.kind_name()) + " and " + std::string(right.kind_name()));
}

[[noreturn]] void overflow() { fail(ErrorKind::InvalidOperation, "integer overflow"); }

// Reads booleans as 0 and 1 and signed integers as themselves. Any other kind, unsigned integers
// included, returns false and leaves `out` unchanged, which sends the numeric work to the double
// tier.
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

// Called only after is_number holds for the value. Anything that is not a boolean, Int or UInt is
// read as a float.
double as_double(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return v.bool_value() ? 1.0 : 0.0;
    case Value::Type::Int: return static_cast<double>(v.int_value());
    case Value::Type::UInt: return static_cast<double>(v.uint_value());
    default: return v.float_value();
  }
}

// Maps the operator back to its template spelling for error messages. The trailing "?" is reached
// only for a value outside the enumerators.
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

// Exact signed 64-bit arithmetic for two integral operands. A result that does not fit fails
// through overflow() instead of wrapping, and only `/` and a negative power leave the integer
// tier.
Value int_op(BinaryOp op, std::int64_t a, std::int64_t b) {
  std::int64_t r;
  switch (op) {
    case BinaryOp::Add:
      // The builtin stores the wrapped sum in r and reports whether it wrapped, so INT64_MAX + 1
      // fails here instead of giving INT64_MIN.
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
      // True division always gives a float: 7 / 2 is 3.5 and 4 / 2 is 2.0. Both sides are
      // converted first, so operands above 2^53 may lose precision.
      return Value::number(static_cast<double>(a) / static_cast<double>(b));
    case BinaryOp::FloorDiv: {
      if (b == 0) division_by_zero();
      // INT64_MIN // -1 is 2^63, one past INT64_MAX, and the C++ division itself would be
      // undefined, so it fails before dividing.
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) overflow();
      std::int64_t q = a / b;
      // C++ truncates toward zero. When the division is inexact and the signs differ, one is taken
      // off so the result rounds toward negative infinity: for -7 // 2, C++ gives -3, which
      // becomes -4.
      if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
      return Value::integer(q);
    }
    case BinaryOp::Mod: {
      if (b == 0) division_by_zero();
      // Any integer modulo -1 is 0. Answering early keeps INT64_MIN % -1, which C++ leaves
      // undefined, from being evaluated.
      if (b == -1) return Value::integer(0);
      std::int64_t m = a % b;
      // The C++ remainder takes the dividend's sign and Python's takes the divisor's, so a nonzero
      // remainder of the wrong sign is moved by b. For -7 % 2, -1 becomes 1; for 7 % -2, 1 becomes
      // -1.
      if (m != 0 && ((m < 0) != (b < 0))) m += b;
      return Value::integer(m);
    }
    case BinaryOp::Pow: {
      // A negative exponent leaves the integers: 2 ** -1 is 0.5, and 0 ** -1 fails as a division
      // by zero.
      if (b < 0) {
        if (a == 0) division_by_zero();
        return Value::number(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
      // Exponentiation by squaring, with each product checked for overflow. For 3 ** 5: exp 5 is
      // odd, so result becomes 3 and base squares to 9. Exp 2 is even, so base squares to 81. Exp
      // 1 is odd, so result becomes 243 and the loop ends.
      std::int64_t result = 1;
      std::int64_t base = a;
      std::int64_t exp = b;
      while (exp > 0) {
        if (exp & 1) {
          if (__builtin_mul_overflow(result, base, &result)) overflow();
        }
        exp >>= 1;
        // The base is squared only while bits remain, so an unneeded final square cannot report
        // overflow for a result that fits. For 2 ** 62 the last square would take 2^32 to 2^64,
        // which wraps, but it is skipped.
        if (exp > 0 && __builtin_mul_overflow(base, base, &base)) overflow();
      }
      return Value::integer(result);
    }
  }
  return Value();
}

// Double arithmetic for float or mixed operands. Only zero divisors and two power cases fail; any
// other overflow becomes infinity or NaN as IEEE arithmetic gives it.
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
        // A zero remainder takes the divisor's sign, so 6.0 % -3.0 gives -0.0.
        mod = std::copysign(0.0, b);
      }
      if (op == BinaryOp::Mod) return Value::number(mod);
      double floordiv;
      if (div != 0) {
        // div is meant to be whole, but rounding in the subtraction and division can leave it
        // slightly off. Flooring and then stepping up when more than half remains snaps it to the
        // nearest integer, so 2.9999999999999996 becomes 3.0.
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
      } else {
        // A zero quotient takes the sign that a / b has, so 0.0 // -3.0 gives -0.0.
        floordiv = std::copysign(0.0, a / b);
      }
      return Value::number(floordiv);
    }
    case BinaryOp::Pow: {
      if (a == 0 && b < 0) division_by_zero();
      // A negative base with a fractional exponent has no real result, so it fails here instead of
      // letting pow return NaN.
      if (a < 0 && b != std::floor(b)) {
        fail(ErrorKind::InvalidOperation, "a negative number raised to a fractional power");
      }
      return Value::number(std::pow(a, b));
    }
  }
  return Value();
}

// `text * count` / `list * count`. Nothing repeated is nothing, however large the count: the
// loops below run only when each round adds something, so their work is what the charges count.
Value repeat(Runtime& rt, const Value& sequence, std::int64_t count) {
  // A negative count repeats zero times, so "ab" * -1 is "".
  if (count < 0) count = 0;
  if (sequence.is_string()) {
    std::string_view text = sequence.as_string();
    if (text.empty() || count == 0) return Value::borrowed_string("");
    // The product is tested by division before it is formed. When count times the text size would
    // exceed max_output_bytes, the runtime is charged one byte past that limit before the product,
    // which could wrap std::size_t, is computed.
    if (!text.empty() && static_cast<std::uint64_t>(count) > rt.limits().max_output_bytes / text.size()) {
      rt.charge_bytes(rt.limits().max_output_bytes + 1);
    }
    std::size_t total = text.size() * static_cast<std::size_t>(count);
    rt.charge_bytes(total);
    std::string out;
    out.reserve(total);
    for (std::int64_t i = 0; i < count; ++i) out += text;
    return Value::string(out, rt.arena());
  }
  std::size_t size = container_size(sequence);
  if (size == 0) return sequence;  // lists are never changed in place: the empty one serves
  // As for text, a count whose product with the list size would pass kMaxCollectionItems charges
  // one item past that bound first. Repeating [1, 2] three times reserves 6 items and pushes each
  // source item once per round.
  if (size != 0 && static_cast<std::uint64_t>(count) > kMaxCollectionItems / size) rt.charge_items(kMaxCollectionItems + 1);
  std::size_t total = size * static_cast<std::size_t>(count);
  Value list = rt.new_list(total);
  for (std::int64_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < size; ++k) list.list().items.push_back(list_item(sequence, k));
  }
  seal(list);
  return list;
}

// Reserves both sizes up front, then appends left's items followed by right's.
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
int order(Runtime& rt, const Value& left, const Value& right, std::uint32_t depth) {
  // Ordering an undefined value is reported as misuse, naming the side, before any kind test.
  if (left.is_undefined()) undefined_misuse(UndefinedUse::Ordering, "left operand");
  if (right.is_undefined()) undefined_misuse(UndefinedUse::Ordering, "right operand");
  if (left.is_number() && right.is_number()) {
    std::int64_t a;
    std::int64_t b;
    // Two integral values compare exactly, so values near 2^63 that round to the same double still
    // order correctly. Booleans count as 0 and 1, so true > false.
    if (as_int(left, a) && as_int(right, b)) return a < b ? -1 : a > b ? 1 : 0;
    double x = as_double(left);
    double y = as_double(right);
    // The result 2 lies outside -1, 0 and 1. compare() turns it into false for <, <=, > and >=,
    // because any ordering involving NaN is false.
    if (std::isnan(x) || std::isnan(y)) return 2;  // every ordering is false
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (left.is_string() && right.is_string()) {
    // The charge covers the bytes the comparison may read, at most the shorter string's length.
    // Byte order of UTF-8 text matches code point order.
    rt.charge_scan(std::min(left.as_string().size(), right.as_string().size()));
    int c = left.as_string().compare(right.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (left.is_list() && right.is_list()) {
    // Nested lists recurse once per level, so the depth bound stops deeply nested lists before the
    // stack runs out.
    if (depth > kMaxValueDepth) fail(ErrorKind::LimitExceeded, "lists nested too deeply to compare");
    std::size_t a = container_size(left);
    std::size_t b = container_size(right);
    for (std::size_t i = 0; i < a && i < b; ++i) {
      rt.step();
      Value x = list_item(left, i);
      Value y = list_item(right, i);
      // The first unequal pair decides. When one list is a prefix of the other, the lengths
      // decide, so [1, 2] < [1, 2, 0] and [1, 3] > [1, 2, 9].
      if (!equals(rt, x, y, depth + 1)) return order(rt, x, y, depth + 1);
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  fail(ErrorKind::InvalidOperation, "cannot compare " + std::string(left.kind_name()) + " with " +
                                        std::string(right.kind_name()));
}

// The byte offset of the character `count` characters after the one at byte `pos` of `text`
// (text.size() when there are fewer), charging the bytes passed.
std::size_t skip_chars(Runtime& rt, std::string_view text, std::size_t pos, std::size_t count) {
  // ASCII bytes advance one at a time; other bytes go through decode, which moves pos over a
  // multi-byte character. The charge is the number of bytes passed, not the count asked for.
  const std::size_t start = pos;
  for (; count > 0 && pos < text.size(); --count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      unicode::decode(text, pos);
    }
  }
  rt.charge_scan(pos - start);
  return pos;
}

// The number of characters of `text`.
std::int64_t char_count(Runtime& rt, std::string_view text) {
  // Walks the text the same way skip_chars does and charges all of it, since every byte is read.
  // "héllo" has 6 bytes and 5 characters.
  std::int64_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      unicode::decode(text, pos);
    }
  }
  rt.charge_scan(text.size());
  return count;
}

// The number of items of a slice from `first` towards `stop` (exclusive) by `step`, and the
// distance between two of them (`stride`). The bounds are clamped as Python's slice.indices()
// clamps them, so the count fits; the step may be any integer, INT64_MIN included.
std::int64_t slice_count(std::int64_t first, std::int64_t stop, std::int64_t step, std::uint64_t& stride) {
  // Takes the magnitude of step as unsigned, so INT64_MIN gives 2^63 without overflowing. Example:
  // first 7, stop 2 and step -2 give stride 2, span 5, and 1 + 4 / 2 = 3 items: 7, 5 and 3.
  stride = step > 0 ? static_cast<std::uint64_t>(step) : 0 - static_cast<std::uint64_t>(step);
  const std::int64_t span = step > 0 ? stop - first : first - stop;
  // An empty or reversed range picks nothing, such as first 2 and stop 5 with a negative step.
  if (span <= 0) return 0;
  return static_cast<std::int64_t>(1 + (static_cast<std::uint64_t>(span) - 1) / stride);
}

// `text[first:stop:step]` for characters, with the bounds clamped. Walks the text once (twice for
// a negative step, to size the result before writing it from the back) without a table of
// character offsets.
Value slice_text(Runtime& rt, std::string_view text, std::int64_t first, std::int64_t stop, std::int64_t step) {
  std::uint64_t stride = 1;
  const std::int64_t picks = slice_count(first, stop, step, stride);
  if (picks == 0) return Value::borrowed_string("");
  // The picked characters, lowest first: low, low + stride, ...
  const auto span = static_cast<std::int64_t>(static_cast<std::uint64_t>(picks - 1) * stride);
  const std::int64_t low = step > 0 ? first : first - span;
  // A unit step is one run of picks characters, taken as a single substring after two walks.
  if (step == 1) {
    const std::size_t a = skip_chars(rt, text, 0, static_cast<std::size_t>(first));
    const std::size_t b = skip_chars(rt, text, a, static_cast<std::size_t>(picks));
    return rt.make_string(std::string(text.substr(a, b - a)));
  }
  // Calls pick(start, length) for each picked character, lowest first.
  auto for_each_pick = [&](auto pick) {
    // Each pass walks from the start of the text to low, then over stride - 1 characters between
    // picks, so one pass costs a scan up to the last pick.
    std::size_t pos = skip_chars(rt, text, 0, static_cast<std::size_t>(low));
    for (std::int64_t k = 0; k < picks; ++k) {
      if (k > 0) pos = skip_chars(rt, text, pos, static_cast<std::size_t>(stride - 1));
      const std::size_t start = pos;
      pos = skip_chars(rt, text, pos, 1);
      pick(start, pos - start);
    }
  };
  std::string out;
  if (step > 0) {
    for_each_pick([&](std::size_t start, std::size_t length) { out.append(text, start, length); });
  } else {
    // The first pass only adds up the byte lengths of the picked characters. The buffer is then
    // sized once, and the second pass fills it from its end, so the lowest pick lands last.
    std::size_t total = 0;
    for_each_pick([&](std::size_t, std::size_t length) { total += length; });
    rt.charge_bytes(total);
    out.resize(total);
    for_each_pick([&](std::size_t start, std::size_t length) {
      total -= length;
      text.copy(out.data() + total, length, start);
    });
  }
  return rt.make_string(std::move(out));
}

// Answers loop attributes from the item position and the length, and gives undefined for unknown
// names. depth is always 1 because the parser rejects recursive loops. For length 3 at index0 0:
// index 1, revindex 3, revindex0 2, first true, last false.
Value loop_attr(const LoopData& loop, std::string_view name) {
  auto count = [](std::size_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
  if (name == "index") return count(loop.index0 + 1);
  if (name == "index0") return count(loop.index0);
  if (name == "first") return Value::boolean(loop.index0 == 0);
  if (name == "last") return Value::boolean(loop.index0 + 1 == loop.length);
  if (name == "length") return count(loop.length);
  if (name == "revindex") return count(loop.length - loop.index0);
  if (name == "revindex0") return count(loop.length - loop.index0 - 1);
  // previtem and nextitem are undefined at the ends rather than errors.
  if (name == "previtem") return loop.index0 > 0 ? loop.item(loop.index0 - 1) : Value();
  if (name == "nextitem") return loop.index0 + 1 < loop.length ? loop.item(loop.index0 + 1) : Value();
  if (name == "depth") return count(1);
  if (name == "depth0") return count(0);
  return Value();
}

}  // namespace

// Two numbers take the integer tier only when both are booleans or signed integers; a float or an
// unsigned integer sends the whole operation to doubles. For other kinds, + joins two strings or
// two lists, * repeats a string or list, and any other pair fails.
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
      // The joined length is charged before anything is built.
      std::size_t total = left.as_string().size() + right.as_string().size();
      rt.charge_bytes(total);
      std::string out;
      out.reserve(total);
      out += left.as_string();
      out += right.as_string();
      return Value::string(out, rt.arena());
    }
    if (left.is_list() && right.is_list()) return concat_lists(rt, left, right);
  }
  if (op == BinaryOp::Mul) {
    std::int64_t count;
    // Either order is accepted, so 3 * "ab" and "ab" * 3 both give "ababab". A boolean count
    // repeats once or not at all.
    if ((left.is_string() || left.is_list()) && as_int(right, count)) return repeat(rt, left, count);
    if ((right.is_string() || right.is_list()) && as_int(left, count)) return repeat(rt, right, count);
  }
  unsupported(op_name(op), left, right);
}

Value unary_op(const Value& operand, bool negate) {
  if (operand.is_undefined()) undefined_misuse(UndefinedUse::Arithmetic, "operand");
  std::int64_t i;
  // Integral operands stay integers. Negating INT64_MIN has no 64-bit result, so it fails.
  if (as_int(operand, i)) {
    if (!negate) return Value::integer(i);
    if (i == std::numeric_limits<std::int64_t>::min()) overflow();
    return Value::integer(-i);
  }
  // Other numbers, such as floats and unsigned integers, come out as doubles.
  if (operand.is_number()) return Value::number(negate ? -as_double(operand) : as_double(operand));
  fail(ErrorKind::InvalidOperation,
       std::string("bad operand type for unary ") + (negate ? "-" : "+") + ": " + std::string(operand.kind_name()));
}

// Equality and membership are answered directly, with `a in b` testing whether b contains a. Only
// the four orderings go through order(), whose NaN answer 2 makes each of them false. The default
// case is >=.
bool compare(Runtime& rt, CompareOp op, const Value& left, const Value& right) {
  switch (op) {
    case CompareOp::Eq: return equals(rt, left, right);
    case CompareOp::Ne: return !equals(rt, left, right);
    case CompareOp::In: return contains(rt, right, left);
    case CompareOp::NotIn: return !contains(rt, right, left);
    default: break;
  }
  int c = order(rt, left, right, 0);
  if (c == 2) return false;
  switch (op) {
    case CompareOp::Lt: return c < 0;
    case CompareOp::Le: return c <= 0;
    case CompareOp::Gt: return c > 0;
    default: return c >= 0;
  }
}

bool contains(Runtime& rt, const Value& container, const Value& item) {
  // An undefined container answers from the undefined-value policy, without an error.
  if (container.is_undefined()) return !undefined_iterates_empty();
  if (container.is_string()) {
    if (!item.is_string()) {
      fail(ErrorKind::InvalidOperation,
           "'in <string>' requires a string as left operand, not " + std::string(item.kind_name()));
    }
    std::string_view text = container.as_string();
    // Preparing the search reads the pattern, however short the text.
    rt.charge_scan(item.as_string().size());
    std::size_t found = text::TextSearch(item.as_string()).find(text);
    // The text is charged up to the end of the match when one is found, or in full when none is.
    rt.charge_scan(found == text::TextSearch::npos ? text.size() : found + item.as_string().size());
    return found != text::TextSearch::npos;
  }
  if (container.is_list()) {
    std::size_t size = container_size(container);
    for (std::size_t i = 0; i < size; ++i) {
      rt.step();
      // Each list item compared costs one step, and the first equal item ends the search.
      if (equals(rt, list_item(container, i), item)) return true;
    }
    return false;
  }
  if (container.is_map()) {
    Value found;
    // Membership in a map looks the item up as a key; the value found is discarded.
    return map_find(rt, container, item, found);
  }
  fail(ErrorKind::InvalidOperation, "cannot test membership in " + std::string(container.kind_name()));
}

Value get_attr(Runtime& rt, const Value& object, std::string_view name, std::string_view what) {
  Value found;
  switch (object.type()) {
    case Value::Type::Undefined:
      undefined_misuse(UndefinedUse::Lookup, what);
    case Value::Type::Map:
    case Value::Type::JsonMap:
      // A map lookup by name is charged one unit per entry.
      rt.charge_scan(container_size(object));
      if (map_find_name(object, name, found)) return found;
      return Value();
    case Value::Type::Namespace:
      rt.charge_scan(object.namespace_data().attrs.size());
      // Namespace attributes are searched in order, the first matching key wins, and the charge is
      // their count.
      for (const auto& [key, value] : object.namespace_data().attrs) {
        if (key == name) return value;
      }
      return Value();
    case Value::Type::Loop:
      if (const LoopData* loop = object.loop()) return loop_attr(*loop, name);
      return Value();
    // Any other kind, lists and strings included, has no attributes here and gives undefined
    // rather than an error.
    default:
      return Value();
  }
}

Value get_item(Runtime& rt, const Value& object, const Value& key, std::string_view what) {
  if (object.is_undefined()) undefined_misuse(UndefinedUse::Lookup, what);
  if (object.is_map()) {
    Value found;
    if (map_find(rt, object, key, found)) return found;
    return Value();
  }
  std::int64_t index;
  // Only booleans and signed integers index lists and strings. Any other key falls through to the
  // string-key test below.
  if ((object.is_list() || object.is_string()) && as_int(key, index)) {
    if (object.is_list()) {
      auto size = static_cast<std::int64_t>(container_size(object));
      // A negative index counts from the end, so -1 on a list of 3 is item 2. An index still out
      // of range gives undefined, not an error.
      if (index < 0) index += size;
      if (index < 0 || index >= size) return Value();
      return list_item(object, static_cast<std::size_t>(index));
    }
    std::string_view text = object.as_string();
    // Characters are counted only for a negative index. For "héllo", -1 becomes 4; skip_chars then
    // walks to the fifth character and takes that one character, "o".
    if (index < 0) {
      index += char_count(rt, text);
      if (index < 0) return Value();
    }
    std::size_t start = skip_chars(rt, text, 0, static_cast<std::size_t>(index));
    if (start >= text.size()) return Value();
    std::size_t end = skip_chars(rt, text, start, 1);
    return Value::string(text.substr(start, end - start), rt.arena());
  }
  // A string key that is not an index falls back to attribute lookup, so x["name"] and x.name
  // resolve alike here.
  if (key.is_string()) return get_attr(rt, object, key.as_string(), what);
  return Value();
}

Value get_slice(Runtime& rt, const Value& object, const Value* start, const Value* stop, const Value* step,
                std::string_view what) {
  if (object.is_undefined()) undefined_misuse(UndefinedUse::Lookup, what);
  if (!object.is_list() && !object.is_string()) {
    fail(ErrorKind::InvalidOperation, "cannot slice a " + std::string(object.kind_name()));
  }
  // Reports whether a bound was given. None counts as absent, and a bound that is not a boolean or
  // signed integer fails.
  auto bound = [](const Value* v, std::int64_t& out) -> bool {
    if (v == nullptr || v->is_none()) return false;
    if (!as_int(*v, out)) {
      fail(ErrorKind::InvalidOperation, "slice indices must be integers or none, not " + std::string(v->kind_name()));
    }
    return true;
  };
  std::int64_t step_value = 1;
  bound(step, step_value);
  // A zero step is rejected before slice_count divides by its magnitude.
  if (step_value == 0) fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  std::int64_t size =
      object.is_string() ? char_count(rt, object.as_string()) : static_cast<std::int64_t>(container_size(object));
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
  // Absent bounds cover the whole sequence in the step's direction: 0 up to size going forward,
  // size - 1 down to -1 going backward.
  std::int64_t first = clamp(start, step_value < 0 ? size - 1 : 0);
  std::int64_t last = clamp(stop, step_value < 0 ? -1 : size);
  if (object.is_string()) return slice_text(rt, object.as_string(), first, last, step_value);
  if (step_value == 1 && object.type() == Value::Type::JsonList) {
    // A slice of an array read in place stays in place (bounds past 2^24 items are copied below).
    auto a = static_cast<std::size_t>(first);
    // b is raised to at least first, so an empty forward slice gets length zero instead of a
    // negative one.
    auto b = static_cast<std::size_t>(std::max(first, last));
    if (Value::json_slice_fits(object.json_start() + a, b - a)) return object.json_slice(a, b - a);
  }
  std::uint64_t stride = 1;
  const std::int64_t picks = slice_count(first, last, step_value, stride);
  Value list = rt.new_list(static_cast<std::size_t>(picks));
  for (std::int64_t k = 0; k < picks; ++k) {
    // Offsets are formed as unsigned products so a large stride cannot overflow signed arithmetic.
    // The clamping above keeps each index inside the list.
    const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(k) * stride);
    const std::int64_t i = step_value > 0 ? first + offset : first - offset;
    list.list().items.push_back(list_item(object, static_cast<std::size_t>(i)));
  }
  seal(list);
  return list;
}

}  // namespace lumira::jinja::detail
