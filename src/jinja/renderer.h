// The renderer: walks a compiled Program with a variables object and writes the output.
//
// Scoping follows Jinja: the top level is one scope; each loop iteration and each macro call
// opens a new one, so a `set` inside them does not leak out (namespaces carry values out). A name
// is looked up in the open scopes from the innermost out, stopping at a macro call, whose body
// sees its own scope, the loop variables captured where the macro was defined, then the top-level
// scope as it is at the call, then the variables, then the built-in functions.
//
// Errors are thrown as Failure and carry the line of the innermost node being evaluated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "jinja/ast.h"
#include "jinja/environment.h"
#include "jinja/runtime.h"
#include "memory/arena.h"
#include "text/span.h"

namespace lumira::jinja::detail {

class Renderer {
 public:
  // `named` binds values over the variables' keys of the same names (NamedValue, environment.h).
  Renderer(const Program& program, const json::Value& variables, std::span<const NamedValue> named, Runtime& runtime);

  // Renders the whole program into `out`, appending to `traced`, when given, the span of each
  // print of a traced string into it. Throws Failure; the error's line is set, its name not.
  void render(std::string& out, std::vector<text::Span>* traced = nullptr);

 private:
  enum class Flow { Normal, Break, Continue };
  struct Binding {
    std::uint32_t symbol;
    std::int32_t shadowed;  // the binding of the same symbol in an outer scope that this one hides, or -1
    Value value;
  };
  struct Scope {
    std::size_t start;                 // first binding of the scope
    const MacroData* macro = nullptr;  // set on a macro call's scope: lookups stop here
    std::size_t outer_macro = 0;       // the innermost macro call's scope outside this one, or 0
  };

  // Statements (render_stmt.cpp).
  Flow exec_body(const Body& body);
  Flow exec(const Stmt* stmt);
  Flow exec_if(const IfStmt& stmt);
  Flow exec_for(const ForStmt& stmt);
  void exec_print(const PrintStmt& stmt);
  void exec_set(const SetStmt& stmt);
  void exec_set_block(const SetBlockStmt& stmt);
  void exec_macro(const MacroStmt& stmt);
  void assign(const Target& target, Value value);
  void write(std::string_view text);
  [[noreturn]] void output_too_long();
  // Renders `body` into a string instead of the output.
  std::string capture(const Body& body);

  // Expressions (render_expr.cpp).
  Value eval(const Expr* expr);
  // The value of `expr`, without a copy when it is a literal or a name; anything else is evaluated
  // into `holder`. CAVEAT: a name's value lives among the bindings, so the reference is valid only
  // until the next evaluation or binding: use it for reading, not across other evaluations.
  const Value& operand(const Expr* expr, Value& holder) {
    if (expr->kind == ExprKind::Literal) return static_cast<const LiteralExpr*>(expr)->value;
    if (expr->kind == ExprKind::Name) return lookup(static_cast<const NameExpr*>(expr)->symbol);
    holder = eval(expr);
    return holder;
  }
  Value eval_node(const Expr* expr);
  Value eval_list(const ListExpr& node);
  Value eval_map(const MapExpr& node);
  Value eval_unary(const UnaryExpr& node);
  Value eval_binary(const BinaryExpr& node);
  Value eval_concat(const ConcatExpr& node);
  Value eval_logic(const BinaryExpr& node);
  Value eval_compare(const CompareExpr& node);
  Value eval_cond(const CondExpr& node);
  Value eval_attr(const AttrExpr& node);
  Value eval_item(const ItemExpr& node);
  Value eval_slice(const SliceExpr& node);
  Value eval_filter_expr(const FilterExpr& node);
  Value eval_test(const TestExpr& node);
  // With `direct`, a macro's body writes straight into the output (no captured string) and the
  // call returns undefined: for `{{ macro(...) }}`, the commonest call.
  Value eval_call(const CallExpr& call, bool direct);
  Value eval_filter(const FilterExpr& filter, const Value& input);
  // A fixed number of default-constructed items, in place for up to N of them.
  template <class T, std::size_t N>
  class SmallArray {
   public:
    explicit SmallArray(std::size_t size) : size_(size) {
      if (size > N) {
        heap_.resize(size);
      } else {
        std::uninitialized_default_construct_n(inline_data(), size);
      }
    }
    SmallArray(const SmallArray&) = delete;  // the items may live inside the object
    SmallArray& operator=(const SmallArray&) = delete;
    ~SmallArray() {
      if (size_ <= N) std::destroy_n(inline_data(), size_);
    }
    T* data() { return size_ <= N ? inline_data() : heap_.data(); }
    const T* data() const { return size_ <= N ? inline_data() : heap_.data(); }
    std::size_t size() const { return size_; }
    std::span<const T> span() const { return {data(), size_}; }

   private:
    T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* inline_data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    alignas(T) std::byte storage_[N * sizeof(T)];
    std::vector<T> heap_;
    std::size_t size_;
  };

  // The evaluated arguments of a call, on the stack for the usual few.
  struct Args {
    explicit Args(const CallArgs& call) : positional(call.positional.size()), keyword(call.keyword.size()) {}
    SmallArray<Value, 4> positional;
    SmallArray<std::pair<std::string_view, Value>, 2> keyword;
    ArgValues values() const { return ArgValues{positional.span(), keyword.span()}; }
  };
  Value call_macro(const MacroData& macro, const Args& args, bool direct);
  // Calls the environment's text filter of `filter`, appending to `out`. Throws its error.
  void call_text_filter(const FilterExpr& filter, const Value& input, std::span<const Value> args, std::string& out);
  // For `{{ x | f }}` with a text filter f: evaluates it into the output and returns true; false
  // (having done nothing) for any other expression.
  bool print_text_filter(const Expr* expr);
  void eval_args(const CallArgs& call, Args& args);
  // A filter's arguments, with the line set to the filter's; a custom filter refuses keywords.
  void eval_filter_args(const FilterExpr& filter, Args& args);
  // A short description of an expression for messages, e.g. "'user'" or "'messages.0'".
  std::string describe(const Expr* expr) const;

  // Scopes.
  const Value& lookup(std::uint32_t symbol) const;
  void bind(std::uint32_t symbol, Value value);
  void push_scope(const MacroData* macro);
  void pop_scope();
  // Drops the bindings from `size` on, uncovering the ones they shadowed.
  void truncate_bindings(std::size_t size);

  // Counts one nested step; fails past kMaxRenderDepth or when the budget is spent.
  void enter() {
    rt_.step();
    if (++depth_ > kMaxRenderDepth) too_deep();
  }
  [[noreturn]] void too_deep();

  const Program& program_;
  Runtime& rt_;
  // The renderer's tables live in the render's arena, as its values do.
  template <class T>
  using Table = std::vector<T, memory::ArenaAllocator<T>>;
  Table<Value> globals_;  // per symbol: the variable or built-in function of that name
  // Per symbol: its innermost binding in any open scope, or -1. With Binding::shadowed this makes
  // a lookup one step instead of a search of every open scope.
  Table<std::int32_t> innermost_;
  Table<Binding> bindings_;
  Table<Scope> scopes_;
  std::size_t macro_scope_ = 0;  // the innermost macro call's scope, or 0 outside macro calls
  Table<std::uint32_t> attr_hints_;  // per AttrExpr slot: where its key was last found
  std::string* out_ = nullptr;     // the output, or the block being captured
  std::string* render_out_ = nullptr;  // the output
  std::vector<text::Span>* traced_ = nullptr;
  std::uint32_t depth_ = 0;
  std::uint32_t macro_depth_ = 0;
  std::uint32_t line_ = 0;
};

}  // namespace lumira::jinja::detail
