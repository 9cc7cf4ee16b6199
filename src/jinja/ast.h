// The syntax tree of a compiled template: expressions, statements and the program that owns them.
//
// Nodes refer to each other by plain pointers and are owned by one flat list in the Program, so
// freeing a tree is a loop, never a recursion, however deep the tree. Names, attribute names and
// texts are spans of the template source (kept by the Program); variable names are interned to
// symbol numbers so that lookups compare integers. A Program is immutable once parsed and may be
// rendered by several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/builtins.h"
#include "jinja/limits.h"
#include "jinja/value.h"

namespace lumira::jinja::detail {

struct Node {
  virtual ~Node() = default;
  std::uint32_t line = 0;
};

enum class ExprKind : std::uint8_t {
  Literal,
  Name,
  List,     // list literal and tuple
  Map,
  Unary,    // - +
  Not,
  Binary,   // + - * / // % **
  Concat,   // a ~ b ~ c
  And,
  Or,
  Compare,  // a == b < c, in, not in
  Cond,     // a if b else c
  Attr,     // a.b
  Item,     // a[b]
  Slice,    // a[b:c:d]
  Call,
  Filter,
  Test,
};

struct Expr : Node {
  explicit Expr(ExprKind k) : kind(k) {}
  ExprKind kind;
  // Height of the tree under this node, bounded by kMaxExpressionDepth.
  std::uint32_t depth = 1;
};

struct LiteralExpr : Expr {
  LiteralExpr() : Expr(ExprKind::Literal) {}
  Value value;  // never an owned string: borrowed from the Program
};

struct NameExpr : Expr {
  NameExpr() : Expr(ExprKind::Name) {}
  std::uint32_t symbol = 0;
  std::string_view name;
};

struct ListExpr : Expr {
  ListExpr() : Expr(ExprKind::List) {}
  std::vector<const Expr*> items;
};

struct MapExpr : Expr {
  MapExpr() : Expr(ExprKind::Map) {}
  std::vector<std::pair<const Expr*, const Expr*>> entries;
};

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };

struct UnaryExpr : Expr {
  UnaryExpr() : Expr(ExprKind::Unary) {}
  bool negate = true;  // false: unary plus
  const Expr* operand = nullptr;
};

struct NotExpr : Expr {
  NotExpr() : Expr(ExprKind::Not) {}
  const Expr* operand = nullptr;
};

struct BinaryExpr : Expr {
  explicit BinaryExpr(ExprKind k = ExprKind::Binary) : Expr(k) {}
  BinaryOp op = BinaryOp::Add;  // for ExprKind::Binary only
  const Expr* left = nullptr;
  const Expr* right = nullptr;
};

struct ConcatExpr : Expr {
  ConcatExpr() : Expr(ExprKind::Concat) {}
  std::vector<const Expr*> parts;
};

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct CompareExpr : Expr {
  CompareExpr() : Expr(ExprKind::Compare) {}
  const Expr* first = nullptr;
  std::vector<std::pair<CompareOp, const Expr*>> rest;  // chained: a < b < c
};

struct CondExpr : Expr {
  CondExpr() : Expr(ExprKind::Cond) {}
  const Expr* test = nullptr;
  const Expr* then = nullptr;
  const Expr* otherwise = nullptr;  // null: undefined when the test is false
};

struct AttrExpr : Expr {
  AttrExpr() : Expr(ExprKind::Attr) {}
  const Expr* object = nullptr;
  std::string_view attr;
  std::uint32_t slot = 0;  // this node's number among the program's attribute nodes
};

struct ItemExpr : Expr {
  ItemExpr() : Expr(ExprKind::Item) {}
  const Expr* object = nullptr;
  const Expr* index = nullptr;
};

struct SliceExpr : Expr {
  SliceExpr() : Expr(ExprKind::Slice) {}
  const Expr* object = nullptr;
  const Expr* start = nullptr;  // each may be null
  const Expr* stop = nullptr;
  const Expr* step = nullptr;
};

struct CallArgs {
  std::vector<const Expr*> positional;
  std::vector<std::pair<std::string_view, const Expr*>> keyword;

  bool empty() const { return positional.empty() && keyword.empty(); }
};

struct CallExpr : Expr {
  CallExpr() : Expr(ExprKind::Call) {}
  const Expr* callee = nullptr;
  CallArgs args;
};

struct FilterExpr : Expr {
  FilterExpr() : Expr(ExprKind::Filter) {}
  const Expr* input = nullptr;  // null in the filter list of a block `set`
  std::string_view name;
  BuiltinFilterFn builtin = nullptr;             // set when the filter is a built-in one,
  std::shared_ptr<const CustomFilter> custom;    // else the environment's filter
  CallArgs args;
};

struct TestExpr : Expr {
  TestExpr() : Expr(ExprKind::Test) {}
  const Expr* input = nullptr;
  std::string_view name;
  BuiltinTestFn fn = nullptr;
  CallArgs args;
  bool negated = false;
};

enum class StmtKind : std::uint8_t { Text, Print, If, For, Set, SetBlock, Macro, Break, Continue };

struct Stmt : Node {
  explicit Stmt(StmtKind k) : kind(k) {}
  StmtKind kind;
};

using Body = std::vector<const Stmt*>;

struct TextStmt : Stmt {
  TextStmt() : Stmt(StmtKind::Text) {}
  std::string_view text;
};

struct PrintStmt : Stmt {
  PrintStmt() : Stmt(StmtKind::Print) {}
  const Expr* expr = nullptr;
};

struct IfStmt : Stmt {
  IfStmt() : Stmt(StmtKind::If) {}
  std::vector<std::pair<const Expr*, Body>> branches;  // if, then each elif
  Body otherwise;
};

// Where a `set` or a `for` puts its value: one name, several names to unpack into, or a
// namespace attribute.
struct Target {
  std::vector<std::uint32_t> symbols;
  std::vector<std::string_view> names;
  bool unpack = false;
  std::string_view attr;  // non-empty: symbols[0] names a namespace and this is its attribute
};

struct ForStmt : Stmt {
  ForStmt() : Stmt(StmtKind::For) {}
  Target target;
  const Expr* iterable = nullptr;
  const Expr* condition = nullptr;  // `for x in xs if cond`
  Body body;
  Body otherwise;
};

struct SetStmt : Stmt {
  SetStmt() : Stmt(StmtKind::Set) {}
  Target target;
  const Expr* value = nullptr;
};

struct SetBlockStmt : Stmt {
  SetBlockStmt() : Stmt(StmtKind::SetBlock) {}
  Target target;
  std::vector<const FilterExpr*> filters;
  Body body;
};

struct MacroStmt : Stmt {
  MacroStmt() : Stmt(StmtKind::Macro) {}
  std::string_view name;
  std::uint32_t symbol = 0;
  std::vector<std::uint32_t> params;
  std::vector<std::string_view> param_names;
  std::vector<const Expr*> defaults;  // one per parameter, null when it has none
  Body body;
};

struct LoopControlStmt : Stmt {
  explicit LoopControlStmt(StmtKind k) : Stmt(k) {}
};

// Variable name -> symbol number, an open-addressing table over spans of the source. Looked up
// for every name the parser meets and for every key of the variables at each render.
class SymbolIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // Returns the symbol of `name`, or kNone.
  std::uint32_t find(std::string_view name) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = hash(name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first.data() == nullptr) return kNone;
      if (slots_[i].first == name) return slots_[i].second;
    }
  }

  // Returns the symbol of `name`; when absent, adds it with the symbol `next` and sets `added`.
  // REQUIRES: `name` is not empty and outlives the table.
  std::uint32_t insert(std::string_view name, std::uint32_t next, bool& added) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = hash(name) & (slots_.size() - 1);
    for (; slots_[i].first.data() != nullptr; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == name) {
        added = false;
        return slots_[i].second;
      }
    }
    slots_[i] = {name, next};
    ++used_;
    added = true;
    return next;
  }

 private:
  // Eight bytes a step: a byte-wise hash (FNV-1a) waits on a multiply per byte; over the variable
  // names of each render, a 3-message request rendered in 4.03-4.12 us so against 3.93-4.04 us
  // (bench_render, six alternating runs on one CPU). The last bytes are read as one word that
  // overlaps the ones before (in a name shorter than a word, two overlapping halves, or its first,
  // middle and last byte); the length is mixed in.
  static std::size_t hash(std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const auto mix = [&h](std::uint64_t word) {
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    };
    if (n >= 8) {
      std::size_t i = 0;
      for (; n - i > 8; i += 8) mix(load<std::uint64_t>(p + i));
      mix(load<std::uint64_t>(p + n - 8));
    } else if (n >= 4) {
      mix(load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32);
    } else if (n > 0) {
      mix(static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16);
    }
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  template <class Word>
  static Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
  void grow() {
    std::vector<std::pair<std::string_view, std::uint32_t>> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, {});
    for (const auto& slot : old) {
      if (slot.first.data() == nullptr) continue;
      std::size_t i = hash(slot.first) & (slots_.size() - 1);
      while (slots_[i].first.data() != nullptr) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<std::pair<std::string_view, std::uint32_t>> slots_;
  std::size_t used_ = 0;
};

// Owns the nodes of one Program: carved out of large blocks (one allocation per block, not per
// node) and destroyed in a flat loop.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;  // nodes point into the blocks
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() {
    for (Node* node : nodes_) node->~Node();
  }

  // Room for about `count` nodes without growing.
  void reserve(std::size_t count) { nodes_.reserve(count); }

  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    constexpr std::size_t size = (sizeof(T) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (blocks_.empty() || used_ + size > kBlockSize) {
      blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(kBlockSize / sizeof(std::max_align_t)));
      used_ = 0;
    }
    void* place = reinterpret_cast<std::byte*>(blocks_.back().get()) + used_;
    T* node = new (place) T(std::forward<Args>(args)...);
    used_ += size;
    nodes_.push_back(node);
    return node;
  }

 private:
  static constexpr std::size_t kBlockSize = 16384;
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::size_t used_ = 0;
  std::vector<Node*> nodes_;
};

// A compiled template.
struct Program {
  std::string name;
  std::string source;             // newline-normalised; every span points into it
  std::deque<std::string> texts;  // string literals whose escapes were resolved
  NodeArena nodes;
  std::vector<std::string_view> symbols;
  SymbolIndex symbol_index;
  std::vector<Value> symbol_builtins;  // per symbol: the built-in function of that name, or undefined
  std::uint32_t loop_symbol = 0;
  std::uint32_t attr_count = 0;  // number of AttrExpr nodes (their slots)
  Body body;
  Limits limits;
};

}  // namespace lumira::jinja::detail
