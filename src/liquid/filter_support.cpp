// Shared filter helpers.
#include "liquid/filter_support.h"

#include "liquid/error.h"
#include "liquid/limits.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"
#include "text/search.h"

namespace lumira::liquid {

std::string_view operand_text(Context& context, const Value& value, std::string& scratch) {
  const std::string_view text = text_view(value, scratch, &context);
  // The text is charged by its length whether it was already a string or was built into `scratch`.
  context.charge_text(text.size());
  return text;
}

Number operand_number(Context& context, const Value& value) {
  // Only strings are charged, since converting text to a number reads all of it.
  if (value.is_string()) context.charge_text(value.as_string().size());
  return to_number(value);
}

std::int64_t operand_integer(Context& context, const Value& value) {
  // Ints pass through uncharged; any other value is charged for its text before `to_integer`
  // converts it.
  if (value.kind() == Value::Kind::Int) return value.as_int();
  std::string scratch;
  operand_text(context, value, scratch);
  return to_integer(value);
}

Value text_result(Context& context, std::string text) {
  Context::check_text(text);
  context.charge_bytes(text.size());
  return Value::string(std::move(text));
}

Value array_result(Context& context, Array items) {
  // An oversized array fails before anything is charged; otherwise each element costs
  // `kElementOperations`.
  if (items.size() > kMaxArrayLength) {
    detail::fail(ErrorKind::LimitExceeded, "array longer than " + std::to_string(kMaxArrayLength) + " elements");
  }
  context.charge(items.size() * kElementOperations);
  return Value::array(std::move(items));
}

namespace {

[[noreturn]] void property_error(const Value& property) {
  detail::fail(ErrorKind::InvalidArgument, "cannot select the property '" + to_s(property) + "'");
}

// The integer index Ruby takes from an Integer or a Float argument of [].
bool index_of(const Value& property, std::int64_t& index) {
  if (property.kind() == Value::Kind::Int) {
    index = property.as_int();
    return true;
  }
  // Floats inside about ±9.2e18 are truncated toward zero, so 2.9 gives 2 and -1.5 gives -1;
  // larger ones are rejected.
  if (property.kind() == Value::Kind::Float && property.as_float() > -9.2e18 && property.as_float() < 9.2e18) {
    index = static_cast<std::int64_t>(property.as_float());
    return true;
  }
  return false;
}

}  // namespace

// Returns false only for kinds that cannot be selected into; a property that is not found leaves
// `result` nil.
bool select_property(Context& context, const Value& item, const Value& property, Value& result) {
  result = Value();
  std::int64_t index = 0;
  switch (item.kind()) {
    case Value::Kind::Object:
      if (property.is_string()) {
        if (const Value* found = item.as_object().find(property.as_string())) result = *found;
      }
      return true;
    case Value::Kind::Array: {
      if (!index_of(property, index)) property_error(property);
      const auto size = static_cast<std::int64_t>(item.as_array().size());
      if (index < 0) index += size;
      if (index >= 0 && index < size) result = item.as_array()[static_cast<std::size_t>(index)];
      return true;
    }
    case Value::Kind::String: {
      const std::string& text = item.as_string();
      if (property.is_string()) {
        // Ruby's String#[] with a string: the string itself when it occurs. Preparing the search
        // reads the pattern, however short the text.
        context.charge_text(property.as_string().size());
        const std::size_t found = text::TextSearch(property.as_string()).find(text);
        context.charge_text(found == text::TextSearch::npos ? text.size() : found + property.as_string().size());
        // As with Ruby's String#[], the result is the property string itself when it occurs in the
        // text.
        if (found != text::TextSearch::npos) result = property;
        return true;
      }
      if (!index_of(property, index)) property_error(property);
      context.charge_text(text.size());
      // The whole text is charged in bytes while indexes count characters; a negative index counts
      // from the end, so "hello"[-1] gives "o".
      const auto size = static_cast<std::int64_t>(char_count(text));
      if (index < 0) index += size;
      if (index >= 0 && index < size) {
        const std::size_t start = char_offset(text, static_cast<std::size_t>(index));
        const std::size_t end = char_offset(text, static_cast<std::size_t>(index) + 1);
        result = Value::string(text.substr(start, end - start));
      }
      return true;
    }
    case Value::Kind::Int: {
      if (!index_of(property, index)) property_error(property);
      const std::int64_t number = item.as_int();
      if (index < 0) {
        result = Value::integer(0);
      } else {
        // This is Ruby's Integer#[] bit read: 5[0] is 1, 5[1] is 0, and from bit 63 upward the
        // result is the sign, so -1[100] is 1; a negative index gives 0.
        result = Value::integer(index >= 63 ? (number < 0 ? 1 : 0) : (number >> index) & 1);
      }
      return true;
    }
    case Value::Kind::Drop:
      // A drop is asked only for string properties; any other property leaves nil.
      if (property.is_string()) result = item.as_drop().get(property.as_string());
      return true;
    default:
      return false;
  }
}

}  // namespace lumira::liquid
