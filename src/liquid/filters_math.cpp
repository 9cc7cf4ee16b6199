// Math filters: plus, minus, times, divided_by, modulo, abs, ceil, floor, round, at_least and
// at_most, computed as Ruby's Liquid does (number.h): integers stay integers, anything with a
// decimal point is computed exactly in decimal and comes back as a float.
#include "liquid/context.h"
#include "liquid/filter_support.h"
#include "liquid/filters.h"
#include "liquid/number.h"

namespace lumira::liquid {
namespace {

using Args = std::span<const Value>;

Value filter_plus(Context& c, const Value& input, Args args) {
  return add(operand_number(c, input), operand_number(c, arg(args, 0))).to_value();
}
Value filter_minus(Context& c, const Value& input, Args args) {
  return subtract(operand_number(c, input), operand_number(c, arg(args, 0))).to_value();
}
Value filter_times(Context& c, const Value& input, Args args) {
  return multiply(operand_number(c, input), operand_number(c, arg(args, 0))).to_value();
}
Value filter_divided_by(Context& c, const Value& input, Args args) {
  return divide(operand_number(c, input), operand_number(c, arg(args, 0))).to_value();
}
Value filter_modulo(Context& c, const Value& input, Args args) {
  return modulo(operand_number(c, input), operand_number(c, arg(args, 0))).to_value();
}
Value filter_abs(Context& c, const Value& input, Args) { return absolute(operand_number(c, input)).to_value(); }
Value filter_ceil(Context& c, const Value& input, Args) {
  return Value::integer(ceil_to_int(operand_number(c, input)));
}
Value filter_floor(Context& c, const Value& input, Args) {
  return Value::integer(floor_to_int(operand_number(c, input)));
}

Value filter_round(Context& c, const Value& input, Args args) {
  const Number digits_number = args.empty() ? Number::of(std::int64_t{0}) : operand_number(c, args[0]);
  const std::int64_t digits = digits_number.is_decimal ? truncate_to_int(digits_number.decimal.to_double())
                                                        : digits_number.integer;
  const Number rounded = round(operand_number(c, input), digits);
  // A decimal rounded to no decimal places is an Integer in Ruby, and so is any result when the
  // argument equals 0.
  const bool zero_argument = args.empty() || (args[0].kind() == Value::Kind::Int && args[0].as_int() == 0) ||
                             (args[0].kind() == Value::Kind::Float && args[0].as_float() == 0);
  if (rounded.is_decimal && (digits <= 0 || zero_argument)) return Value::integer(floor_to_int(rounded));
  return rounded.to_value();
}

Value filter_at_least(Context& c, const Value& input, Args args) {
  const Number value = operand_number(c, input);
  const Number minimum = operand_number(c, arg(args, 0));
  return (compare(minimum, value) > 0 ? minimum : value).to_value();
}

Value filter_at_most(Context& c, const Value& input, Args args) {
  const Number value = operand_number(c, input);
  const Number maximum = operand_number(c, arg(args, 0));
  return (compare(maximum, value) < 0 ? maximum : value).to_value();
}

constexpr FilterSpec kMathFilters[] = {
    {"plus", filter_plus, 1, 1},
    {"minus", filter_minus, 1, 1},
    {"times", filter_times, 1, 1},
    {"divided_by", filter_divided_by, 1, 1},
    {"modulo", filter_modulo, 1, 1},
    {"abs", filter_abs, 0, 0},
    {"ceil", filter_ceil, 0, 0},
    {"floor", filter_floor, 0, 0},
    {"round", filter_round, 0, 1},
    {"at_least", filter_at_least, 1, 1},
    {"at_most", filter_at_most, 1, 1},
};

}  // namespace

std::span<const FilterSpec> math_filters() { return kMathFilters; }

}  // namespace lumira::liquid
