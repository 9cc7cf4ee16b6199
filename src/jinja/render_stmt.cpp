// The renderer's statements and scopes (see renderer.h): text and print output, if, for with its
// loop object, set in its three forms, macro definitions, break and continue.
#include "jinja/renderer.h"

#include "jinja/limits.h"
#include "jinja/undefined.h"
#include "jinja/unicode.h"

namespace lumira::jinja::detail {

Renderer::Renderer(const Program& program, const json::Value& variables, std::span<const NamedValue> named,
                   Runtime& runtime)
    : program_(program),
      rt_(runtime),
      globals_(program.symbol_builtins.begin(), program.symbol_builtins.end(),
               memory::ArenaAllocator<Value>(runtime.arena())),
      innermost_(program.symbols.size(), -1, memory::ArenaAllocator<std::int32_t>(runtime.arena())),
      bindings_(memory::ArenaAllocator<Binding>(runtime.arena())),
      scopes_(memory::ArenaAllocator<Scope>(runtime.arena())),
      attr_hints_(memory::ArenaAllocator<std::uint32_t>(runtime.arena())) {
  if (variables.is_object()) {
    for (const auto& [key, value] : variables.items()) {
      std::uint32_t symbol = program.symbol_index.find(key);
      if (symbol != SymbolIndex::kNone) globals_[symbol] = Value::from_json(value);
    }
  } else if (!variables.is_null()) {
    fail(ErrorKind::InvalidOperation, "the variables must be a map, not " +
                                          std::string(Value::from_json(variables).kind_name()));
  }
  for (const NamedValue& entry : named) {
    std::uint32_t symbol = program.symbol_index.find(entry.name);
    if (symbol != SymbolIndex::kNone) globals_[symbol] = entry.value;
  }
  attr_hints_.assign(program.attr_count, 0);
  bindings_.reserve(64);
  scopes_.reserve(16);
  scopes_.push_back(Scope{0, nullptr, 0});
}

void Renderer::render(std::string& out, std::vector<text::Span>* traced) {
  out_ = &out;
  render_out_ = &out;
  traced_ = traced;
  try {
    exec_body(program_.body);
  } catch (Failure& failure) {
    // Operators and built-ins fail without knowing where: at the node being evaluated.
    if (failure.error.line == 0) failure.error.line = line_;
    throw;
  }
}

void Renderer::too_deep() {
  fail(ErrorKind::LimitExceeded,
       "the render nested more than " + std::to_string(kMaxRenderDepth) + " evaluation steps deep");
}

// ---- scopes ---------------------------------------------------------------------------------

// The top-level bindings come first in bindings_: a top-level `set` runs only when no other
// scope is open. So a binding below scopes_[1].start is a top-level one.
const Value& Renderer::lookup(std::uint32_t symbol) const {
  std::int32_t slot = innermost_[symbol];
  if (macro_scope_ != 0) {
    // In a macro call: its own scopes, then its closure, then the top level; the scopes of the
    // caller in between are hidden.
    if (slot >= 0 && static_cast<std::size_t>(slot) >= scopes_[macro_scope_].start) {
      return bindings_[static_cast<std::size_t>(slot)].value;
    }
    // The closure is searched entry by entry: charged as the entries of a map passed in a lookup.
    const auto& closure = scopes_[macro_scope_].macro->closure;
    for (std::size_t c = closure.size(); c-- > 0;) {
      if (closure[c].first == symbol) {
        rt_.charge_scan(closure.size() - c);
        return closure[c].second;
      }
    }
    rt_.charge_scan(closure.size());
    auto top_end = static_cast<std::int32_t>(scopes_[1].start);
    while (slot >= top_end) slot = bindings_[static_cast<std::size_t>(slot)].shadowed;
  }
  return slot >= 0 ? bindings_[static_cast<std::size_t>(slot)].value : globals_[symbol];
}

void Renderer::bind(std::uint32_t symbol, Value value) {
  // A scope holds at most one binding per symbol, so the innermost one is replaced when it belongs
  // to the current scope (the top-level scope is never closed, so its bindings keep their places).
  std::int32_t& slot = innermost_[symbol];
  if (slot >= 0 && static_cast<std::size_t>(slot) >= scopes_.back().start) {
    bindings_[static_cast<std::size_t>(slot)].value = std::move(value);
    return;
  }
  std::int32_t shadowed = slot;
  slot = static_cast<std::int32_t>(bindings_.size());
  bindings_.push_back(Binding{symbol, shadowed, std::move(value)});
}

void Renderer::push_scope(const MacroData* macro) {
  scopes_.push_back(Scope{bindings_.size(), macro, macro_scope_});
  if (macro != nullptr) macro_scope_ = scopes_.size() - 1;
}

void Renderer::pop_scope() {
  truncate_bindings(scopes_.back().start);
  macro_scope_ = scopes_.back().outer_macro;
  scopes_.pop_back();
}

void Renderer::truncate_bindings(std::size_t size) {
  for (std::size_t b = bindings_.size(); b-- > size;) innermost_[bindings_[b].symbol] = bindings_[b].shadowed;
  bindings_.resize(size);
}

// ---- statements -----------------------------------------------------------------------------

// Appends `text`; fails when the output (or the block being captured) would pass the limit.
void Renderer::write(std::string_view text) {
  if (out_->size() + text.size() > rt_.limits().max_output_bytes) output_too_long();
  out_->append(text);
}

void Renderer::output_too_long() {
  fail(ErrorKind::LimitExceeded, "the output would exceed " + std::to_string(rt_.limits().max_output_bytes) + " bytes");
}

std::string Renderer::capture(const Body& body) {
  std::string buffer;
  std::string* saved = out_;
  out_ = &buffer;
  exec_body(body);
  out_ = saved;
  return buffer;
}

Renderer::Flow Renderer::exec_body(const Body& body) {
  for (const Stmt* stmt : body) {
    Flow flow = exec(stmt);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

// As eval_node, one function per kind keeps the frame of the dispatch small.
Renderer::Flow Renderer::exec(const Stmt* stmt) {
  enter();
  line_ = stmt->line;
  Flow flow = Flow::Normal;
  switch (stmt->kind) {
    case StmtKind::Text:
      write(static_cast<const TextStmt*>(stmt)->text);
      break;
    case StmtKind::Print:
      exec_print(*static_cast<const PrintStmt*>(stmt));
      break;
    case StmtKind::If:
      flow = exec_if(*static_cast<const IfStmt*>(stmt));
      break;
    case StmtKind::For:
      flow = exec_for(*static_cast<const ForStmt*>(stmt));
      break;
    case StmtKind::Set:
      exec_set(*static_cast<const SetStmt*>(stmt));
      break;
    case StmtKind::SetBlock:
      exec_set_block(*static_cast<const SetBlockStmt*>(stmt));
      break;
    case StmtKind::Macro:
      exec_macro(*static_cast<const MacroStmt*>(stmt));
      break;
    case StmtKind::Break:
      flow = Flow::Break;
      break;
    case StmtKind::Continue:
      flow = Flow::Continue;
      break;
  }
  --depth_;
  return flow;
}

void Renderer::exec_print(const PrintStmt& stmt) {
  Value holder;
  const Value* printed = &holder;
  if (stmt.expr->kind == ExprKind::Call) {
    // As eval() would, but a macro writes its text where it is printed.
    enter();
    line_ = stmt.expr->line;
    holder = eval_call(*static_cast<const CallExpr*>(stmt.expr), true);
    --depth_;
  } else if (print_text_filter(stmt.expr)) {
    line_ = stmt.line;
    if (out_->size() > rt_.limits().max_output_bytes) output_too_long();
    return;
  } else {
    printed = &operand(stmt.expr, holder);
  }
  line_ = stmt.line;
  const std::size_t begin = out_->size();
  if (!append_text(*printed, *out_, rt_.limits().max_output_bytes, &rt_)) output_too_long();
  if (traced_ != nullptr && printed->is_traced() && out_ == render_out_ && out_->size() > begin) {
    traced_->push_back({begin, out_->size()});
  }
}

Renderer::Flow Renderer::exec_if(const IfStmt& stmt) {
  for (const auto& [test, body] : stmt.branches) {
    rt_.step();  // a test that is a name or a literal costs no step of its own
    Value holder;
    if (truthy(operand(test, holder))) return exec_body(body);
  }
  return exec_body(stmt.otherwise);
}

void Renderer::exec_set(const SetStmt& stmt) {
  Value value = eval(stmt.value);
  line_ = stmt.line;
  assign(stmt.target, std::move(value));
}

void Renderer::exec_set_block(const SetBlockStmt& stmt) {
  // The block's own sets stay inside it, as in a loop body.
  push_scope(nullptr);
  std::string text = capture(stmt.body);
  pop_scope();
  Value value = rt_.make_string(std::move(text));
  for (const FilterExpr* filter : stmt.filters) {
    rt_.step();  // as the filter's node would cost in an expression
    value = eval_filter(*filter, value);
  }
  line_ = stmt.line;
  assign(stmt.target, std::move(value));
}

void Renderer::assign(const Target& target, Value value) {
  if (!target.attr.empty()) {
    const Value& ns = lookup(target.symbols[0]);
    if (ns.type() != Value::Type::Namespace) {
      fail(ErrorKind::InvalidOperation, "cannot assign attribute '" + std::string(target.attr) + "' of '" +
                                            std::string(target.names[0]) + "', which is a " +
                                            std::string(ns.kind_name()) + ", not a namespace");
    }
    rt_.charge_scan(ns.namespace_data().attrs.size());
    for (auto& [key, attr] : ns.namespace_data().attrs) {
      if (key == target.attr) {
        attr = std::move(value);
        return;
      }
    }
    ns.namespace_data().attrs.emplace_back(std::string(target.attr), std::move(value));
    return;
  }
  if (!target.unpack) {
    bind(target.symbols[0], std::move(value));
    return;
  }
  std::size_t want = target.symbols.size();
  rt_.charge_items(want);
  std::vector<Value> parts;
  if (value.is_list()) {
    std::size_t size = container_size(value);
    if (size != want) {
      fail(ErrorKind::CannotUnpack, "expected " + std::to_string(want) + " values, got " + std::to_string(size));
    }
    for (std::size_t i = 0; i < size; ++i) parts.push_back(list_item(value, i));
  } else if (value.is_string()) {
    std::string_view text = value.as_string();
    for (std::size_t pos = 0; pos < text.size() && parts.size() <= want;) {
      std::size_t start = pos;
      unicode::decode(text, pos);
      parts.push_back(Value::string(text.substr(start, pos - start), rt_.arena()));
    }
    if (parts.size() != want) {
      fail(ErrorKind::CannotUnpack, "expected " + std::to_string(want) + " values, got a string of another length");
    }
  } else {
    fail(ErrorKind::CannotUnpack, "cannot unpack a " + std::string(value.kind_name()));
  }
  for (std::size_t i = 0; i < want; ++i) bind(target.symbols[i], std::move(parts[i]));
}

Renderer::Flow Renderer::exec_for(const ForStmt& stmt) {
  Value sequence = eval(stmt.iterable);
  line_ = stmt.line;
  LoopData* loop = rt_.new_loop();
  loop->sequence = sequence;
  switch (sequence.type()) {
    case Value::Type::Undefined:
      break;  // iterates as empty (undefined_iterates_empty)
    case Value::Type::List:
    case Value::Type::JsonList:
    case Value::Type::Map:
    case Value::Type::JsonMap:
      loop->length = container_size(sequence);
      break;
    case Value::Type::String: {
      std::string_view text = sequence.as_string();
      loop->materialized = true;
      rt_.charge_items(text.size());
      for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        unicode::decode(text, pos);
        loop->items.push_back(Value::string(text.substr(start, pos - start), rt_.arena()));
      }
      loop->length = loop->items.size();
      break;
    }
    default:
      fail(ErrorKind::InvalidOperation, "cannot iterate over " + std::string(sequence.kind_name()));
  }

  push_scope(nullptr);
  Value loop_value = Value::make_loop(loop);
  if (stmt.condition != nullptr) {
    // A filtered loop counts only the items that pass, so they are chosen first.
    std::vector<Value> chosen;
    for (std::size_t i = 0; i < loop->length; ++i) {
      rt_.step();
      truncate_bindings(scopes_.back().start);
      Value item = loop->item(i);
      assign(stmt.target, item);
      if (truthy(eval(stmt.condition))) chosen.push_back(std::move(item));
    }
    loop->items = std::move(chosen);
    loop->materialized = true;
    loop->length = loop->items.size();
  }
  for (std::size_t i = 0; i < loop->length; ++i) {
    rt_.step();
    truncate_bindings(scopes_.back().start);
    loop->index0 = i;
    line_ = stmt.line;
    assign(stmt.target, loop->item(i));
    bind(program_.loop_symbol, loop_value);
    if (exec_body(stmt.body) == Flow::Break) break;
  }
  // The else branch runs in the loop's scope too: its sets do not leak either.
  Flow flow = Flow::Normal;
  bool empty = loop->length == 0;
  truncate_bindings(scopes_.back().start);
  rt_.end_loop(loop);
  if (empty) flow = exec_body(stmt.otherwise);
  pop_scope();
  return flow;
}

void Renderer::exec_macro(const MacroStmt& stmt) {
  MacroData* macro = rt_.new_macro();
  macro->node = &stmt;
  Value value = Value::make_macro(macro);
  bind(stmt.symbol, value);
  if (scopes_.size() == 1) return;  // top level: sees the top-level scope at each call
  // Inside loops or macros: keep the variables visible here (outermost first).
  std::size_t from = scopes_.size() - 1;
  while (from > 1 && scopes_[from].macro == nullptr) --from;
  if (const MacroData* outer = scopes_[from].macro) macro->closure = outer->closure;
  rt_.charge_items(bindings_.size() - scopes_[from].start + macro->closure.size());
  for (std::size_t b = scopes_[from].start; b < bindings_.size(); ++b) {
    macro->closure.emplace_back(bindings_[b].symbol, bindings_[b].value);
  }
}

}  // namespace lumira::jinja::detail
