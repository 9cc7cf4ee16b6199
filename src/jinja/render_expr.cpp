// The renderer's expressions (see renderer.h): one case per node kind, calls of macros and
// built-in functions, filters and tests. The operators themselves live in operators.cpp.
#include "jinja/operators.h"
#include "jinja/renderer.h"
#include "jinja/undefined.h"

namespace lumira::jinja::detail {

Value Renderer::eval(const Expr* expr) {
  enter();
  std::uint32_t saved = line_;
  line_ = expr->line;
  Value value = eval_node(expr);
  line_ = saved;
  --depth_;
  return value;
}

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

Value Renderer::eval_node(const Expr* expr) {
  switch (expr->kind) {
    case ExprKind::Literal:
      return static_cast<const LiteralExpr*>(expr)->value;

    case ExprKind::Name:
      return lookup(static_cast<const NameExpr*>(expr)->symbol);

    case ExprKind::List: {
      const auto& node = *static_cast<const ListExpr*>(expr);
      rt_.charge_items(node.items.size());
      ListData* list = rt_.new_list();
      list->items.reserve(node.items.size());
      for (const Expr* item : node.items) list->items.push_back(eval(item));
      return Value::make_list(list);
    }

    case ExprKind::Map: {
      const auto& node = *static_cast<const MapExpr*>(expr);
      rt_.charge_items(node.entries.size());
      MapData* map = rt_.new_map();
      map->entries.reserve(node.entries.size());
      for (const auto& [key_expr, value_expr] : node.entries) {
        Value key = eval(key_expr);
        Value value = eval(value_expr);
        line_ = expr->line;
        if (key.is_list() || key.is_map() || key.kind() >= ValueKind::Namespace) {
          fail(ErrorKind::InvalidOperation, "a " + std::string(key.kind_name()) + " cannot be a map key");
        }
        bool replaced = false;
        for (auto& entry : map->entries) {
          if (equals(entry.first, key)) {
            entry.second = std::move(value);
            replaced = true;
            break;
          }
        }
        if (!replaced) map->entries.emplace_back(std::move(key), std::move(value));
      }
      return Value::make_map(map);
    }

    case ExprKind::Unary: {
      const auto& node = *static_cast<const UnaryExpr*>(expr);
      Value operand = eval(node.operand);
      return unary_op(operand, node.negate);
    }

    case ExprKind::Not:
      return Value::boolean(!truthy(eval(static_cast<const NotExpr*>(expr)->operand)));

    case ExprKind::Binary: {
      const auto& node = *static_cast<const BinaryExpr*>(expr);
      Value left = eval(node.left);
      Value right = eval(node.right);
      return binary_op(rt_, node.op, left, right);
    }

    case ExprKind::Concat: {
      const auto& node = *static_cast<const ConcatExpr*>(expr);
      std::string text;
      for (const Expr* part : node.parts) {
        append_text(eval(part), text);
        if (text.size() > rt_.limits().max_output_bytes) rt_.charge_bytes(text.size());
      }
      return rt_.make_string(std::move(text));
    }

    case ExprKind::And: {
      const auto& node = *static_cast<const BinaryExpr*>(expr);
      Value left = eval(node.left);
      if (!truthy(left)) return left;
      return eval(node.right);
    }

    case ExprKind::Or: {
      const auto& node = *static_cast<const BinaryExpr*>(expr);
      Value left = eval(node.left);
      if (truthy(left)) return left;
      return eval(node.right);
    }

    case ExprKind::Compare: {
      const auto& node = *static_cast<const CompareExpr*>(expr);
      Value left = eval(node.first);
      for (const auto& [op, operand] : node.rest) {
        Value right = eval(operand);
        if (!compare(op, left, right)) return Value::boolean(false);
        left = std::move(right);
      }
      return Value::boolean(true);
    }

    case ExprKind::Cond: {
      const auto& node = *static_cast<const CondExpr*>(expr);
      if (truthy(eval(node.test))) return eval(node.then);
      if (node.otherwise != nullptr) return eval(node.otherwise);
      return Value();
    }

    case ExprKind::Attr: {
      const auto& node = *static_cast<const AttrExpr*>(expr);
      Value object = eval(node.object);
      if (object.is_undefined()) return get_attr(object, node.attr, describe(node.object));
      return get_attr(object, node.attr, {});
    }

    case ExprKind::Item: {
      const auto& node = *static_cast<const ItemExpr*>(expr);
      Value object = eval(node.object);
      Value key = eval(node.index);
      if (object.is_undefined()) return get_item(object, key, describe(node.object));
      return get_item(object, key, {});
    }

    case ExprKind::Slice: {
      const auto& node = *static_cast<const SliceExpr*>(expr);
      Value object = eval(node.object);
      Value start = node.start != nullptr ? eval(node.start) : Value::none();
      Value stop = node.stop != nullptr ? eval(node.stop) : Value::none();
      Value step = node.step != nullptr ? eval(node.step) : Value::none();
      return get_slice(rt_, object, &start, &stop, &step, object.is_undefined() ? describe(node.object) : "");
    }

    case ExprKind::Call:
      return eval_call(*static_cast<const CallExpr*>(expr));

    case ExprKind::Filter: {
      const auto& node = *static_cast<const FilterExpr*>(expr);
      Value input = eval(node.input);
      return eval_filter(node, input);
    }

    case ExprKind::Test: {
      const auto& node = *static_cast<const TestExpr*>(expr);
      Value input = eval(node.input);
      std::vector<Value> positional;
      std::vector<std::pair<std::string_view, Value>> keyword;
      eval_args(node.args, positional, keyword);
      line_ = expr->line;
      bool result = node.fn(rt_, input, ArgValues{positional, keyword});
      return Value::boolean(result != node.negated);
    }
  }
  return Value();
}

void Renderer::eval_args(const CallArgs& args, std::vector<Value>& positional,
                         std::vector<std::pair<std::string_view, Value>>& keyword) {
  positional.reserve(args.positional.size());
  for (const Expr* arg : args.positional) positional.push_back(eval(arg));
  keyword.reserve(args.keyword.size());
  for (const auto& [name, arg] : args.keyword) keyword.emplace_back(name, eval(arg));
}

Value Renderer::eval_filter(const FilterExpr& filter, const Value& input) {
  std::vector<Value> positional;
  std::vector<std::pair<std::string_view, Value>> keyword;
  eval_args(filter.args, positional, keyword);
  line_ = filter.line;
  if (filter.builtin != nullptr) return filter.builtin(rt_, input, ArgValues{positional, keyword});
  if (!keyword.empty()) {
    fail(ErrorKind::TooManyArguments, "filter '" + std::string(filter.name) + "' takes no keyword arguments");
  }
  Result<Value, Error> result = (*filter.custom)(input, positional);
  if (!result.ok()) {
    Error error = std::move(result).error();
    if (error.line == 0) error.line = filter.line;
    throw Failure{std::move(error)};
  }
  Value value = std::move(result).value();
  if (value.is_string()) rt_.charge_bytes(value.as_string().size());
  return value;
}

Value Renderer::eval_call(const CallExpr& call) {
  Value callee = eval(call.callee);
  std::vector<Value> positional;
  std::vector<std::pair<std::string_view, Value>> keyword;
  eval_args(call.args, positional, keyword);
  line_ = call.line;
  switch (callee.type()) {
    case Value::Type::Macro:
      return call_macro(callee.macro(), positional, keyword);
    case Value::Type::Function:
      return call_function(rt_, callee.builtin(), ArgValues{positional, keyword});
    case Value::Type::Undefined:
      undefined_misuse(UndefinedUse::Call, describe(call.callee));
    default:
      fail(ErrorKind::InvalidOperation, "a " + std::string(callee.kind_name()) + " cannot be called");
  }
}

Value Renderer::call_macro(const MacroData& macro, std::vector<Value>& positional,
                           std::vector<std::pair<std::string_view, Value>>& keyword) {
  const MacroStmt& node = *macro.node;
  std::string name(node.name);
  std::size_t count = node.params.size();
  if (positional.size() > count) {
    fail(ErrorKind::TooManyArguments, "macro '" + name + "' takes at most " + std::to_string(count) + " argument" +
                                          (count == 1 ? "" : "s") + ", got " + std::to_string(positional.size()));
  }
  // Which parameter each keyword argument fills.
  std::vector<const Value*> given(count, nullptr);
  for (std::size_t i = 0; i < positional.size(); ++i) given[i] = &positional[i];
  for (const auto& [key, value] : keyword) {
    std::size_t index = 0;
    while (index < count && node.param_names[index] != key) ++index;
    if (index == count) {
      fail(ErrorKind::TooManyArguments, "macro '" + name + "' has no parameter '" + std::string(key) + "'");
    }
    if (given[index] != nullptr) {
      fail(ErrorKind::TooManyArguments, "macro '" + name + "' got two values for '" + std::string(key) + "'");
    }
    given[index] = &value;
  }
  if (++macro_depth_ > kMaxMacroDepth) {
    fail(ErrorKind::LimitExceeded, "macro calls nested more than " + std::to_string(kMaxMacroDepth) + " deep");
  }
  push_scope(&macro);
  for (std::size_t i = 0; i < count; ++i) {
    if (given[i] != nullptr) {
      bind(node.params[i], *given[i]);
    } else if (node.defaults[i] != nullptr) {
      bind(node.params[i], eval(node.defaults[i]));
    } else {
      bind(node.params[i], Value());
    }
  }
  std::string text = capture(node.body);
  pop_scope();
  --macro_depth_;
  return rt_.make_string(std::move(text));
}

}  // namespace lumira::jinja::detail
