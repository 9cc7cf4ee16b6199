// The renderer's expressions (see renderer.h): one case per node kind, calls of macros and
// built-in functions, filters and tests. The operators themselves live in operators.cpp.
#include "jinja/operators.h"
#include "jinja/renderer.h"
#include "jinja/undefined.h"

namespace lumira::jinja::detail {

// Literals and names return at once, without enter() or a change of line_. Every other node is
// entered, and line_ points at it while it runs so that failures inside report its line. The
// parent's line comes back afterwards, and --depth_ balances enter().
Value Renderer::eval(const Expr* expr) {
  // Literals and names are leaves: their parent's step pays for them.
  if (expr->kind == ExprKind::Literal) return static_cast<const LiteralExpr*>(expr)->value;
  if (expr->kind == ExprKind::Name) return lookup(static_cast<const NameExpr*>(expr)->symbol);
  enter();
  std::uint32_t saved = line_;
  line_ = expr->line;
  Value value = eval_node(expr);
  line_ = saved;
  --depth_;
  return value;
}

// Builds the wording used when an undefined value is misused. A name gives 'user'. For user.name,
// the inner 'user' loses its closing quote and gains .name', giving 'user.name'. An attribute of
// anything else, such as (x|f).b, gives attribute 'b'.
std::string Renderer::describe(const Expr* expr) const {
  switch (expr->kind) {
    case ExprKind::Name:
      return "'" + std::string(static_cast<const NameExpr*>(expr)->name) + "'";
    case ExprKind::Attr: {
      const auto* attr = static_cast<const AttrExpr*>(expr);
      std::string inner = describe(attr->object);
      if (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') {
        return inner.substr(0, inner.size() - 1) + "." + std::string(attr->attr) + "'";
      }
      return "attribute '" + std::string(attr->attr) + "'";
    }
    default:
      return "value";
  }
}

// Each kind has its own function, so that the frame of this switch, which every level of a
// nested expression keeps on the stack, stays small.
Value Renderer::eval_node(const Expr* expr) {
  switch (expr->kind) {
    case ExprKind::Literal:
      return static_cast<const LiteralExpr*>(expr)->value;
    case ExprKind::Name:
      return lookup(static_cast<const NameExpr*>(expr)->symbol);
    case ExprKind::List:
      return eval_list(*static_cast<const ListExpr*>(expr));
    case ExprKind::Map:
      return eval_map(*static_cast<const MapExpr*>(expr));
    case ExprKind::Unary:
      return eval_unary(*static_cast<const UnaryExpr*>(expr));
    case ExprKind::Not: {
      // operand() returns a reference that may point into holder, so holder has to live as long as
      // that reference is read.
      Value holder;
      return Value::boolean(!truthy(operand(static_cast<const NotExpr*>(expr)->operand, holder)));
    }
    case ExprKind::Binary:
      return eval_binary(*static_cast<const BinaryExpr*>(expr));
    case ExprKind::Concat:
      return eval_concat(*static_cast<const ConcatExpr*>(expr));
    case ExprKind::And:
    case ExprKind::Or:
      return eval_logic(*static_cast<const BinaryExpr*>(expr));
    case ExprKind::Compare:
      return eval_compare(*static_cast<const CompareExpr*>(expr));
    case ExprKind::Cond:
      return eval_cond(*static_cast<const CondExpr*>(expr));
    case ExprKind::Attr:
      return eval_attr(*static_cast<const AttrExpr*>(expr));
    case ExprKind::Item:
      return eval_item(*static_cast<const ItemExpr*>(expr));
    case ExprKind::Slice:
      return eval_slice(*static_cast<const SliceExpr*>(expr));
    case ExprKind::Call:
      return eval_call(*static_cast<const CallExpr*>(expr), false);
    case ExprKind::Filter:
      return eval_filter_expr(*static_cast<const FilterExpr*>(expr));
    case ExprKind::Test:
      return eval_test(*static_cast<const TestExpr*>(expr));
  }
  // Reached only when kind is none of the cases above; it yields the same default Value() that
  // eval_cond returns when there is no else branch.
  return Value();
}

Value Renderer::eval_list(const ListExpr& node) {
  // The list is created with room for every item and filled in order. line_ is set back to the
  // list's own line before seal, so anything seal reports is placed at the list.
  Value list = rt_.new_list(node.items.size());
  for (const Expr* item : node.items) list.list().items.push_back(eval(item));
  line_ = node.line;
  seal(list);
  return list;
}

Value Renderer::eval_map(const MapExpr& node) {
  Value result = rt_.new_map(node.entries.size());
  MapData* map = &result.map();
  for (const auto& [key_expr, value_expr] : node.entries) {
    Value key = eval(key_expr);
    Value value = eval(value_expr);
    line_ = node.line;
    // Lists, maps and every kind ordered at or after Namespace are rejected as keys.
    if (key.is_list() || key.is_map() || key.kind() >= ValueKind::Namespace) {
      fail(ErrorKind::InvalidOperation, "a " + std::string(key.kind_name()) + " cannot be a map key");
    }
    // A repeated key replaces the earlier value in its first position. For example, {'a': 1, 'b':
    // 2, 'a': 3} yields a: 3, b: 2. The linear search is charged by the number of entries passed;
    // a new key passes them all.
    bool replaced = false;
    std::size_t passed = 0;
    for (auto& entry : map->entries) {
      ++passed;
      if (equals(rt_, entry.first, key)) {
        entry.second = std::move(value);
        replaced = true;
        break;
      }
    }
    rt_.charge_scan(passed);
    if (!replaced) map->entries.emplace_back(std::move(key), std::move(value));
  }
  line_ = node.line;
  seal(result);
  return result;
}

Value Renderer::eval_unary(const UnaryExpr& node) { return unary_op(eval(node.operand), node.negate); }

Value Renderer::eval_binary(const BinaryExpr& node) {
  Value left = eval(node.left);
  Value right = eval(node.right);
  return binary_op(rt_, node.op, left, right);
}

Value Renderer::eval_concat(const ConcatExpr& node) {
  // One step per part. The text of each part is then appended and charged by make_string.
  rt_.charge(node.parts.size());
  std::string text;
  const std::size_t limit = rt_.limits().max_output_bytes;
  for (const Expr* part : node.parts) {
    // When a part would push the text past max_output_bytes, text_too_long is called with that
    // limit.
    if (!append_text(eval(part), text, limit, &rt_)) text_too_long(limit);
  }
  return rt_.make_string(std::move(text));
}

// Returns an operand itself, not a bool, and evaluates the right side only when the left does not
// decide. For example, '' or 'x' gives 'x', while 0 and f() gives 0 without calling f. Returning
// left copies it out of holder before holder ends.
Value Renderer::eval_logic(const BinaryExpr& node) {
  Value holder;
  const Value& left = operand(node.left, holder);
  bool decided = node.kind == ExprKind::And ? !truthy(left) : truthy(left);
  if (decided) return left;
  return eval(node.right);
}

// A chain such as a < b < c means a < b and b < c, and it stops at the first false. For 1 < 3 < 2:
// 1 < 3 holds, left becomes 3, and 3 < 2 fails, so the result is false and any later operand is
// never evaluated.
Value Renderer::eval_compare(const CompareExpr& node) {
  Value left = eval(node.first);
  for (const auto& [op, next] : node.rest) {
    Value holder;
    const Value& right = operand(next, holder);
    if (!compare(rt_, op, left, right)) return Value::boolean(false);
    left = right;
  }
  return Value::boolean(true);
}

Value Renderer::eval_cond(const CondExpr& node) {
  Value holder;
  if (truthy(operand(node.test, holder))) return eval(node.then);
  if (node.otherwise != nullptr) return eval(node.otherwise);
  return Value();
}

// hint is the per-node slot that the find functions update to where the key was found. A scan is
// charged only on a miss or when the hint moved. For example, with hint 1 and a map {content,
// role}, role is found at 1, the hint is unchanged, and nothing is charged.
Value Renderer::eval_attr(const AttrExpr& node) {
  Value holder;
  const Value& object = operand(node.object, holder);
  // The same attribute node mostly meets maps of one shape (each message's "role"), so the
  // position where its key was last found is tried first; only a search of the map is charged.
  std::uint32_t& hint = attr_hints_[node.slot];
  const std::uint32_t hinted = hint;
  if (object.type() == Value::Type::Map) {
    const Value* found = built_map_find_name(object, node.attr, hint);
    if (found == nullptr || hint != hinted) rt_.charge_scan(container_size(object));
    return found != nullptr ? *found : Value();
  }
  if (object.type() == Value::Type::JsonMap) {
    Value found;
    if (!map_find_name(object, node.attr, found, hint) || hint != hinted) rt_.charge_scan(container_size(object));
    return found;
  }
  // Only an undefined object gets a description, so that its misuse message can name where it came
  // from.
  if (object.is_undefined()) return get_attr(rt_, object, node.attr, describe(node.object));
  return get_attr(rt_, object, node.attr, {});
}

// The object is evaluated before the key, so failures surface in that order.
Value Renderer::eval_item(const ItemExpr& node) {
  Value object = eval(node.object);
  Value key = eval(node.index);
  if (object.is_undefined()) return get_item(rt_, object, key, describe(node.object));
  return get_item(rt_, object, key, {});
}

Value Renderer::eval_slice(const SliceExpr& node) {
  Value object = eval(node.object);
  Value start = node.start != nullptr ? eval(node.start) : Value::none();
  Value stop = node.stop != nullptr ? eval(node.stop) : Value::none();
  Value step = node.step != nullptr ? eval(node.step) : Value::none();
  // Missing bounds are passed as none, so x[1:] passes none as stop and step.
  return get_slice(rt_, object, &start, &stop, &step, object.is_undefined() ? describe(node.object) : "");
}

Value Renderer::eval_filter_expr(const FilterExpr& node) {
  if (node.args.empty()) {
    // Without arguments to evaluate, the input is only read.
    Value holder;
    return eval_filter(node, operand(node.input, holder));
  }
  // With arguments, the input is evaluated into its own Value before any argument.
  Value input = eval(node.input);
  return eval_filter(node, input);
}

// Most tests and filters take no arguments (`is defined`, `| lower`): those are called without
// building an Args.
Value Renderer::eval_test(const TestExpr& node) {
  if (node.args.empty()) {
    Value holder;
    const Value& input = operand(node.input, holder);
    line_ = node.line;
    // Comparing with negated turns is into is not. For x is not defined with x defined, the test
    // gives true, and true != true makes the result false.
    return Value::boolean(node.fn(rt_, input, ArgValues{}) != node.negated);
  }
  Value input = eval(node.input);
  Args args(node.args);
  eval_args(node.args, args);
  line_ = node.line;
  bool result = node.fn(rt_, input, args.values());
  return Value::boolean(result != node.negated);
}

// args must be built from the same CallArgs, because both arrays are written by index through
// data(). Keyword names are kept as views of the node's strings.
void Renderer::eval_args(const CallArgs& call, Args& args) {
  // A step per argument: names and literals have none of their own.
  rt_.charge(call.positional.size() + call.keyword.size());
  Value* positional = args.positional.data();
  for (std::size_t i = 0; i < call.positional.size(); ++i) positional[i] = eval(call.positional[i]);
  std::pair<std::string_view, Value>* keyword = args.keyword.data();
  for (std::size_t i = 0; i < call.keyword.size(); ++i) {
    keyword[i] = {call.keyword[i].first, eval(call.keyword[i].second)};
  }
}

void Renderer::eval_filter_args(const FilterExpr& filter, Args& args) {
  eval_args(filter.args, args);
  line_ = filter.line;
  // Only built-in filters accept keyword arguments; a custom filter receives positional values
  // only.
  if (filter.builtin == nullptr && args.keyword.size() != 0) {
    fail(ErrorKind::TooManyArguments, "filter '" + std::string(filter.name) + "' takes no keyword arguments");
  }
}

namespace {

// A custom filter's error, placed at the filter when it has no line of its own.
[[noreturn]] void throw_filter_error(Error error, std::uint32_t line) {
  // A line of 0 means the error carries none.
  if (error.line == 0) error.line = line;
  throw Failure{std::move(error)};
}

}  // namespace

Value Renderer::eval_filter(const FilterExpr& filter, const Value& input) {
  // A built-in filter without arguments needs no Args at all.
  if (filter.builtin != nullptr && filter.args.empty()) {
    line_ = filter.line;
    return filter.builtin(rt_, input, ArgValues{});
  }
  Args args(filter.args);
  eval_filter_args(filter, args);
  if (filter.builtin != nullptr) return filter.builtin(rt_, input, args.values());
  // A text filter appends into a fresh string that becomes a string value. A value filter returns
  // a Value whose string length, if it is a string, is charged. Both place their errors at the
  // filter's line when the error has none.
  if (filter.custom->text) {
    std::string text;
    call_text_filter(filter, input, args.positional.span(), text);
    return Value::string(text, rt_.arena());
  }
  Result<Value, Error> result = filter.custom->value(input, args.positional.span(), rt_.arena());
  if (!result.ok()) throw_filter_error(std::move(result).error(), filter.line);
  Value value = std::move(result).value();
  if (value.is_string()) rt_.charge_bytes(value.as_string().size());
  return value;
}

void Renderer::call_text_filter(const FilterExpr& filter, const Value& input, std::span<const Value> args,
                                std::string& out) {
  // Only the bytes this call appended are charged, since out may already hold text when it is the
  // output buffer itself.
  std::size_t before = out.size();
  Result<std::monostate, Error> result = filter.custom->text(input, args, out);
  if (!result.ok()) throw_filter_error(std::move(result).error(), filter.line);
  // Charged as the string value it stands for.
  rt_.charge_bytes(out.size() - before);
}

// When a printed expression is a custom text filter, the filter appends straight into *out_
// instead of building a string value. Any other expression returns false, leaving the caller to
// evaluate and print it. enter(), line_ and depth_ are handled as in eval().
bool Renderer::print_text_filter(const Expr* expr) {
  if (expr->kind != ExprKind::Filter) return false;
  const auto& filter = *static_cast<const FilterExpr*>(expr);
  if (filter.custom == nullptr || !filter.custom->text || filter.input == nullptr) return false;
  // As eval() would, but the filter appends to the output.
  enter();
  std::uint32_t saved = line_;
  line_ = expr->line;
  if (filter.args.empty()) {
    Value holder;
    const Value& input = operand(filter.input, holder);
    line_ = filter.line;
    call_text_filter(filter, input, {}, *out_);
  } else {
    Value input = eval(filter.input);
    Args args(filter.args);
    eval_filter_args(filter, args);
    call_text_filter(filter, input, args.positional.span(), *out_);
  }
  line_ = saved;
  --depth_;
  return true;
}

// The callee is evaluated before its arguments. direct is passed on to call_macro and decides
// whether a macro body writes to the output or is captured. eval_node always passes false.
Value Renderer::eval_call(const CallExpr& call, bool direct) {
  Value callee = eval(call.callee);
  Args args(call.args);
  eval_args(call.args, args);
  line_ = call.line;
  switch (callee.type()) {
    case Value::Type::Macro:
      return call_macro(callee.macro(), args, direct);
    case Value::Type::Function:
      return call_function(rt_, callee.builtin(), args.values());
    case Value::Type::Undefined:
      undefined_misuse(UndefinedUse::Call, describe(call.callee));
    default:
      fail(ErrorKind::InvalidOperation, "a " + std::string(callee.kind_name()) + " cannot be called");
  }
}

// Positional arguments fill parameters in order, then each keyword fills its named parameter. An
// unknown name, a second value for a parameter, or too many positionals fails. Parameters still
// empty take their default, or Value() if they have none.
Value Renderer::call_macro(const MacroData& macro, const Args& args, bool direct) {
  const MacroStmt& node = *macro.node;
  std::string_view name = node.name;
  std::size_t count = node.params.size();
  std::span<const Value> positional = args.positional.span();
  std::span<const std::pair<std::string_view, Value>> keyword = args.keyword.span();
  if (positional.size() > count) {
    fail(ErrorKind::TooManyArguments, "macro '" + std::string(name) + "' takes at most " + std::to_string(count) +
                                          " argument" + (count == 1 ? "" : "s") + ", got " +
                                          std::to_string(positional.size()));
  }
  // Which parameter each argument fills.
  constexpr std::size_t kInlineParams = 8;
  // Up to eight parameters use this stack array; a macro with more, say 10, gets a vector of 10
  // null pointers instead.
  const Value* given_inline[kInlineParams] = {};
  std::vector<const Value*> given_more;
  const Value** given = given_inline;
  if (count > kInlineParams) {
    given_more.assign(count, nullptr);
    given = given_more.data();
  }
  for (std::size_t i = 0; i < positional.size(); ++i) given[i] = &positional[i];
  // A step per parameter bound, and the parameters passed in finding a keyword's.
  rt_.charge(count);
  for (const auto& [key, value] : keyword) {
    std::size_t index = 0;
    while (index < count && node.param_names[index] != key) ++index;
    rt_.charge_scan(index);
    if (index == count) {
      fail(ErrorKind::TooManyArguments, "macro '" + std::string(name) + "' has no parameter '" + std::string(key) + "'");
    }
    if (given[index] != nullptr) {
      fail(ErrorKind::TooManyArguments, "macro '" + std::string(name) + "' got two values for '" + std::string(key) + "'");
    }
    given[index] = &value;
  }
  // The depth counter is raised before the check and lowered after the body on both return paths.
  if (++macro_depth_ > kMaxMacroDepth) {
    fail(ErrorKind::LimitExceeded, "macro calls nested more than " + std::to_string(kMaxMacroDepth) + " deep");
  }
  push_scope(&macro);
  // Defaults are evaluated after push_scope and after every earlier parameter has been bound.
  for (std::size_t i = 0; i < count; ++i) {
    if (given[i] != nullptr) {
      bind(node.params[i], *given[i]);
    } else if (node.defaults[i] != nullptr) {
      bind(node.params[i], eval(node.defaults[i]));
    } else {
      bind(node.params[i], Value());
    }
  }
  // A direct call runs the body into the current output and returns Value(); otherwise the body's
  // text is captured and returned as a string value.
  if (direct) {
    exec_body(node.body);
    pop_scope();
    --macro_depth_;
    return Value();
  }
  std::string text = capture(node.body);
  pop_scope();
  --macro_depth_;
  return rt_.make_string(std::move(text));
}

}  // namespace lumira::jinja::detail
