// The built-in functions a template can call: namespace(), range() and dict(), registered in the
// table at the end, and the argument binding shared by all built-ins.
#include <limits>

#include "jinja/builtins.h"
#include "jinja/limits.h"
#include "jinja/runtime.h"

namespace lumira::jinja::detail {
namespace {

// The members of a namespace() or dict() call: an optional map argument, then the keywords.
// `add(key, value, fresh)` is told whether the key is known to be new: the map's keys come first
// and are distinct, so only a keyword needs a search of the members so far.
template <class Add>
void collect_members(std::string_view callee, const ArgValues& args, Add add) {
  if (args.positional.size() > 1) {
    fail(ErrorKind::TooManyArguments, std::string(callee) + "() takes at most 1 positional argument");
  }
  if (args.positional.size() == 1) {
    const Value& source = args.positional[0];
    if (!source.is_map()) {
      fail(ErrorKind::InvalidOperation,
           std::string(callee) + "() expects a map argument, got " + std::string(source.kind_name()));
    }
    // Map keys are passed as fresh because they come first and are distinct, so neither builder
    // has to search for them.
    for (std::size_t i = 0; i < container_size(source); ++i) add(map_key(source, i), map_value(source, i), true);
  }
  // Keywords come after the map's keys, so a keyword overrides a map entry with the same key:
  // dict({'a': 1}, a=2) finds 'a' in the search and gives {'a': 2}.
  for (const auto& [key, value] : args.keyword) add(Value::borrowed_string(key), value, false);
}

Value function_namespace(Runtime& rt, const ArgValues& args) {
  NamespaceData* ns = rt.new_namespace();
  collect_members("namespace", args, [&](const Value& key, const Value& value, bool fresh) {
    // A map argument may have keys of any kind, but namespace attributes are names, so a
    // non-string key fails here.
    if (!key.is_string()) fail(ErrorKind::InvalidOperation, "namespace attribute names must be strings");
    rt.step();
    if (!fresh) {
      // Charges the linear search over the members added so far, so a call with many keywords
      // spends operation budget in step with its quadratic work.
      rt.charge_scan(ns->attrs.size());
      for (auto& attr : ns->attrs) {
        if (attr.first == key.as_string()) {
          attr.second = value;
          return;
        }
      }
    }
    // Members are appended, so attributes keep the order they were first given in.
    ns->attrs.emplace_back(std::string(key.as_string()), value);
  });
  return Value::make_namespace(ns);
}

Value function_dict(Runtime& rt, const ArgValues& args) {
  Value result = rt.new_map(0);
  MapData& map = result.map();
  collect_members("dict", args, [&](const Value& key, const Value& value, bool fresh) {
    rt.step();
    if (!fresh) {
      rt.charge_scan(map.entries.size());
      for (auto& entry : map.entries) {
        // Keys are compared with equals, so any kind of value can be a key here, unlike in
        // namespace().
        if (equals(rt, entry.first, key)) {
          entry.second = value;
          return;
        }
      }
    }
    map.entries.emplace_back(key, value);
  });
  // Sealed only once every member is in, as filter_items seals its lists after filling them.
  seal(result);
  return result;
}

std::int64_t range_arg(const Value* value) {
  // Bool counts as 0 or 1; any other kind, floats included, fails.
  if (value->type() == Value::Type::Int) return value->int_value();
  if (value->type() == Value::Type::Bool) return value->bool_value() ? 1 : 0;
  fail(ErrorKind::InvalidOperation, "range() expects integers, got " + std::string(value->kind_name()));
}

// range(stop) or range(start, stop, step=1), as Python's, at most kMaxRangeLength items.
Value function_range(Runtime& rt, const ArgValues& args) {
  const Value* bound[3];
  bind_args("range", args, {"start", "stop", "step"}, bound);
  if (bound[0] == nullptr) fail(ErrorKind::MissingArgument, "range() needs at least one argument");
  std::int64_t start = 0;
  std::int64_t stop;
  std::int64_t step = 1;
  // With one argument it is the stop; with two or more the first is the start.
  if (bound[1] == nullptr) {
    stop = range_arg(bound[0]);
  } else {
    start = range_arg(bound[0]);
    stop = range_arg(bound[1]);
  }
  if (bound[2] != nullptr) step = range_arg(bound[2]);
  if (step == 0) fail(ErrorKind::InvalidOperation, "range() step must not be zero");
  // Computed in 128 bits because stop - start can overflow int64: start = INT64_MIN and stop =
  // INT64_MAX give a span of 2^64 - 1.
  __int128 span = step > 0 ? static_cast<__int128>(stop) - start : static_cast<__int128>(start) - stop;
  // Negating INT64_MIN would overflow in int64, hence the widening first.
  __int128 magnitude = step > 0 ? step : -static_cast<__int128>(step);
  // Ceiling division: range(0, 10, 3) has span 10 and magnitude 3, so (10 + 2) / 3 = 4 items (0,
  // 3, 6, 9); range(5, 0, -2) gives (5 + 1) / 2 = 3 items (5, 3, 1).
  __int128 length = span <= 0 ? 0 : (span + magnitude - 1) / magnitude;
  if (length > kMaxRangeLength) {
    fail(ErrorKind::LimitExceeded, "range() would have more than " + std::to_string(kMaxRangeLength) + " items");
  }
  Value list = rt.new_list(static_cast<std::size_t>(length));
  for (__int128 i = 0; i < length; ++i) {
    // Every item lies between start and stop, so the 128-bit value always fits back into int64.
    list.list().items.push_back(Value::integer(static_cast<std::int64_t>(start + i * step)));
  }
  return list;
}

struct FunctionEntry {
  std::string_view name;
  Builtin builtin;
  BuiltinFunctionFn fn;
};

constexpr FunctionEntry kFunctions[] = {
    {"namespace", Builtin::Namespace, function_namespace},
    {"range", Builtin::Range, function_range},
    {"dict", Builtin::Dict, function_dict},
};

}  // namespace

// Returns a handle naming the built-in, and an empty Value for an unknown name; call_function
// later dispatches on that handle.
Value find_function(std::string_view name) {
  for (const FunctionEntry& entry : kFunctions) {
    if (entry.name == name) return Value::make_builtin(entry.builtin);
  }
  return Value();
}

Value call_function(Runtime& rt, Builtin builtin, const ArgValues& args) {
  for (const FunctionEntry& entry : kFunctions) {
    if (entry.builtin == builtin) return entry.fn(rt, args);
  }
  fail(ErrorKind::InvalidOperation, "unknown built-in function");
}

// `out` must have room for names.size() pointers; a parameter that was not given is left null.
// Positional arguments fill slots left to right, and keywords fill them by name, so range(1,
// start=2) fails with multiple values for 'start'.
void bind_given_args(std::string_view callee, const ArgValues& args, std::initializer_list<std::string_view> names,
                     const Value** out) {
  std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (args.positional.size() > count) {
    fail(ErrorKind::TooManyArguments, std::string(callee) + " takes at most " + std::to_string(count) + " argument" +
                                          (count == 1 ? "" : "s") + ", got " + std::to_string(args.positional.size()));
  }
  for (std::size_t i = 0; i < args.positional.size(); ++i) out[i] = &args.positional[i];
  for (const auto& [key, value] : args.keyword) {
    std::size_t index = 0;
    for (std::string_view name : names) {
      if (name == key) break;
      ++index;
    }
    // The search ran past every name, so the keyword is unknown.
    if (index == count) {
      fail(ErrorKind::TooManyArguments, std::string(callee) + " got an unexpected keyword argument '" + std::string(key) + "'");
    }
    if (out[index] != nullptr) {
      fail(ErrorKind::TooManyArguments, std::string(callee) + " got multiple values for argument '" + std::string(key) + "'");
    }
    out[index] = &value;
  }
}

}  // namespace lumira::jinja::detail
