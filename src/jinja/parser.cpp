// The recursive-descent parser (see parser.h for the grammar). Statements are parsed by one
// function per tag; expressions by one function per precedence level. Nesting is counted on the
// way down (kMaxParseNesting) and every expression node records the height of its tree
// (kMaxExpressionDepth), so neither the parser nor the renderer can run out of stack.
#include "jinja/parser.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "jinja/error.h"
#include "jinja/unicode.h"

namespace lumira::jinja::detail {
namespace {

// Walks a token vector with one current index, building statement and expression nodes in the
// program's node store and interning names in its symbol table. Statements reach expressions
// through parse_tuple and parse_expression, and expressions nest back into bodies only through
// parse_body. Recursion is counted by Nest guards.
class Parser {
 public:
  Parser(Program& program, std::vector<Token> tokens, const CustomFilters& filters)
      : p_(program), toks_(std::move(tokens)), filters_(filters) {
    // Reserves one node per token as a size estimate for the node store.
    p_.nodes.reserve(toks_.size());
    // "loop" is interned in the constructor, before any template name, so loop_symbol is set
    // whether or not the template mentions loop.
    p_.loop_symbol = intern("loop");
  }

  void run() {
    // The top-level body has no end tags, so it runs to the End token, and a stray end tag such as
    // endif is reported as an unknown tag.
    p_.body = parse_body({}, nullptr);
  }

 private:
  // ---- tokens -------------------------------------------------------------------------------

  const Token& cur() const { return toks_[i_]; }
  // At the last token, peek returns that token again, so lookahead never reads past the vector.
  const Token& peek() const { return toks_[i_ + 1 < toks_.size() ? i_ + 1 : i_]; }
  // next never moves past End. Any parse loop that keeps reading sees End again and ends in an
  // error or the top-level return.
  void next() {
    if (cur().kind != TokenKind::End) ++i_;
  }
  // The parser's hottest test: one comparison with the operator's packed characters.
  bool is_op(std::string_view op) const { return cur().op == pack_op(op); }
  bool is_name(std::string_view name) const { return cur().kind == TokenKind::Name && same(cur().text, name); }
  // `a == b` with the length tested first, so that comparing with a literal compiles to a few
  // instructions instead of a call.
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
  }
  bool skip_op(std::string_view op) {
    if (!is_op(op)) return false;
    next();
    return true;
  }
  bool skip_name(std::string_view name) {
    if (!is_name(name)) return false;
    next();
    return true;
  }

  // Names a token for error messages by its kind, quoting names and operators with their text.
  static std::string describe(const Token& token) {
    switch (token.kind) {
      case TokenKind::Data: return "text";
      case TokenKind::VariableBegin: return "'{{'";
      case TokenKind::VariableEnd: return "'}}'";
      case TokenKind::BlockBegin: return "'{%'";
      case TokenKind::BlockEnd: return "'%}'";
      case TokenKind::Name: return "'" + std::string(token.text) + "'";
      case TokenKind::String: return "string";
      case TokenKind::Integer:
      case TokenKind::Float: return "number";
      case TokenKind::Operator: return "'" + std::string(token.text) + "'";
      case TokenKind::End: return "end of template";
    }
    return "token";
  }

  // Errors carry the line of the current token, the one the parser stopped at.
  [[noreturn]] void error(std::string detail) { fail(ErrorKind::Syntax, std::move(detail), cur().line); }
  // The one form of parse errors: "unexpected X, expected Y".
  [[noreturn]] void unexpected(std::string_view expected) {
    error("unexpected " + describe(cur()) + ", expected " + std::string(expected));
  }
  void expect_op(std::string_view op) {
    // A missing ")" before "}}" reads "unexpected '}}', expected ')'".
    if (!skip_op(op)) unexpected("'" + std::string(op) + "'");
  }
  void expect_block_end() {
    if (cur().kind != TokenKind::BlockEnd) unexpected("'%}'");
    next();
  }
  std::string_view expect_name(std::string_view what) {
    if (cur().kind != TokenKind::Name) unexpected(what);
    std::string_view name = cur().text;
    next();
    return name;
  }

  // ---- nodes and symbols ---------------------------------------------------------------------

  template <class T>
  T* make(std::uint32_t line) {
    T* node = p_.nodes.make<T>();
    node->line = line;
    return node;
  }

  // Records the height of `node` over its children; fails past kMaxExpressionDepth.
  template <class T>
  T* height(T* node, std::initializer_list<const Expr*> children) {
    std::uint32_t depth = 0;
    for (const Expr* child : children) {
      if (child != nullptr && child->depth > depth) depth = child->depth;
    }
    grow(node, depth);
    return node;
  }
  // A node is one deeper than its deepest child, so children of depths 2 and 5 give 6. grow may be
  // called once per child as the children arrive, since it only raises the depth. The error points
  // at the node's own line.
  void grow(Expr* node, std::uint32_t child_depth) {
    if (child_depth + 1 > node->depth) node->depth = child_depth + 1;
    if (node->depth > kMaxExpressionDepth) {
      fail(ErrorKind::Syntax,
           "expression nested more than " + std::to_string(kMaxExpressionDepth) + " levels deep", node->line);
    }
  }
  void grow_args(Expr* node, const CallArgs& args) {
    for (const Expr* e : args.positional) grow(node, e->depth);
    for (const auto& kv : args.keyword) grow(node, kv.second->depth);
  }

  // The candidate index is the current symbol count. A new name is appended to symbols and to
  // symbol_builtins at that index, keeping the two vectors parallel. A name seen before returns
  // its first index.
  std::uint32_t intern(std::string_view name) {
    bool added = false;
    std::uint32_t symbol = p_.symbol_index.insert(name, static_cast<std::uint32_t>(p_.symbols.size()), added);
    if (added) {
      p_.symbols.push_back(name);
      p_.symbol_builtins.push_back(find_function(name));
    }
    return symbol;
  }

  // Counts one level of parse recursion for as long as it lives and fails once the count passes
  // kMaxParseNesting. Deeply nested brackets, unary signs or blocks therefore stop with an error
  // before the stack overflows.
  struct Nest {
    Nest(Parser& parser) : p(parser) {
      if (++p.nesting_ > kMaxParseNesting) {
        p.error("template nested more than " + std::to_string(kMaxParseNesting) + " levels deep");
      }
    }
    ~Nest() { --p.nesting_; }
    Parser& p;
  };

  // ---- statements ----------------------------------------------------------------------------

  static std::string list_tags(std::initializer_list<std::string_view> tags) {
    // Joins tag names for messages: elif, else and endif give "'elif', 'else' or 'endif'".
    std::string text;
    std::size_t i = 0;
    for (std::string_view tag : tags) {
      if (i > 0) text += i + 1 == tags.size() ? " or " : ", ";
      text += "'" + std::string(tag) + "'";
      ++i;
    }
    return text;
  }

  // Parses statements until a block tag named in `end_tags`; consumes that tag's "{%" and name
  // and stores the name in `*found`. Without end tags, parses to the end of the template.
  Body parse_body(std::initializer_list<std::string_view> end_tags, std::string_view* found) {
    Nest nest(*this);
    // Statements gather on a stack shared by all bodies, then move into a vector of exact size.
    const std::size_t mark = pending_.size();
    auto finish = [&] {
      Body body(pending_.begin() + static_cast<std::ptrdiff_t>(mark), pending_.end());
      pending_.resize(mark);
      return body;
    };
    for (;;) {
      const Token& token = cur();
      switch (token.kind) {
        case TokenKind::Data: {
          auto* text = make<TextStmt>(token.line);
          text->text = token.text;
          pending_.push_back(text);
          next();
          break;
        }
        case TokenKind::VariableBegin: {
          auto* print = make<PrintStmt>(token.line);
          next();
          print->expr = parse_tuple(true, false, {});
          // Print expressions may be bare tuples and conditional expressions, so {{ a, b }} prints
          // a list.
          if (cur().kind != TokenKind::VariableEnd) unexpected("'}}'");
          next();
          pending_.push_back(print);
          break;
        }
        case TokenKind::BlockBegin: {
          next();
          if (cur().kind != TokenKind::Name) unexpected("a tag name");
          std::string_view tag = cur().text;
          // A matching end tag consumes only its name. The closing %} is left for the caller,
          // which is why each caller follows parse_body with expect_block_end.
          for (std::string_view end : end_tags) {
            if (same(tag, end)) {
              next();
              *found = tag;
              return finish();
            }
          }
          // Any other tag is parsed as a statement. An end tag belonging to an outer body lands
          // here too, and parse_statement rejects it as unknown, listing the tags this body
          // expects.
          const Stmt* stmt = parse_statement(end_tags);
          pending_.push_back(stmt);
          break;
        }
        case TokenKind::End:
          // Running out of tokens inside a block names the tags still expected, such as "'endfor'
          // or 'else'".
          if (end_tags.size() != 0) {
            error("unexpected end of template, expected " + list_tags(end_tags));
          }
          return finish();
        default:
          unexpected("text or a tag");
      }
    }
  }

  const Stmt* parse_statement(std::initializer_list<std::string_view> end_tags) {
    std::string_view tag = cur().text;
    std::uint32_t line = cur().line;
    next();
    if (same(tag, "if")) return parse_if(line);
    if (same(tag, "for")) return parse_for(line);
    if (same(tag, "set")) return parse_set(line);
    if (same(tag, "macro")) return parse_macro(line);
    if (same(tag, "break") || same(tag, "continue")) {
      // break and continue need an enclosing for body within the same macro, as counted by
      // loop_depth_.
      if (loop_depth_ == 0) fail(ErrorKind::Syntax, "'" + std::string(tag) + "' outside of a loop", line);
      expect_block_end();
      // Made without make because the kind is a constructor argument, so the line is set by hand.
      auto* node = p_.nodes.make<LoopControlStmt>(same(tag, "break") ? StmtKind::Break : StmtKind::Continue);
      node->line = line;
      return node;
    }
    std::string detail = "unknown tag '" + std::string(tag) + "'";
    if (end_tags.size() != 0) detail += ", expected " + list_tags(end_tags);
    fail(ErrorKind::Syntax, detail, line);
  }

  // Each elif adds a (test, body) branch in order, and else fills otherwise. For {% if a %}x{%
  // elif b %}y{% else %}z{% endif %}, the branches are (a, x) and (b, y) and otherwise is z. After
  // else only endif can close, because that body ends only there.
  const Stmt* parse_if(std::uint32_t line) {
    auto* stmt = make<IfStmt>(line);
    std::string_view found;
    const Expr* test = parse_tuple(false, false, {});
    expect_block_end();
    for (;;) {
      Body body = parse_body({"elif", "else", "endif"}, &found);
      stmt->branches.emplace_back(test, std::move(body));
      if (found != "elif") break;
      test = parse_tuple(false, false, {});
      expect_block_end();
    }
    if (found == "else") {
      expect_block_end();
      stmt->otherwise = parse_body({"endif"}, &found);
    }
    // Consumes the %} of endif.
    expect_block_end();
    return stmt;
  }

  const Stmt* parse_for(std::uint32_t line) {
    auto* stmt = make<ForStmt>(line);
    stmt->target = parse_target(false);
    if (!skip_name("in")) unexpected("'in'");
    // "recursive" is given as the extra end so the iterable tuple stops before it, and it is then
    // rejected as unsupported instead of as a bad expression.
    stmt->iterable = parse_tuple(false, false, "recursive");
    // The loop filter after if is a full expression, conditional expressions included.
    if (skip_name("if")) stmt->condition = parse_expression(true);
    if (is_name("recursive")) error("recursive loops are not supported");
    expect_block_end();
    std::string_view found;
    // Only the loop body counts as inside the loop. The else body is parsed with the outer count,
    // so break there needs an enclosing loop.
    ++loop_depth_;
    stmt->body = parse_body({"endfor", "else"}, &found);
    --loop_depth_;
    if (found == "else") {
      expect_block_end();
      stmt->otherwise = parse_body({"endfor"}, &found);
    }
    expect_block_end();
    return stmt;
  }

  const Stmt* parse_set(std::uint32_t line) {
    Target target = parse_target(true);
    // With =, the value is a full expression, tuples included: {% set a, b = 1, 2 %}. Without =,
    // this is a block set that captures the body up to endset, optionally through filters.
    if (skip_op("=")) {
      auto* stmt = make<SetStmt>(line);
      stmt->target = std::move(target);
      stmt->value = parse_tuple(true, false, {});
      expect_block_end();
      return stmt;
    }
    // Unpacking needs a value, so {% set a, b %} fails at the %}.
    if (target.unpack) unexpected("'='");
    auto* stmt = make<SetBlockStmt>(line);
    stmt->target = std::move(target);
    while (skip_op("|")) stmt->filters.push_back(parse_filter(nullptr));
    expect_block_end();
    std::string_view found;
    stmt->body = parse_body({"endset"}, &found);
    expect_block_end();
    return stmt;
  }

  // An assignment target: `name`, `a, b` or `(a, b)`, and for `set` also `ns.attr`.
  Target parse_target(bool allow_attr) {
    Target target;
    auto add_name = [&] {
      std::string_view name = expect_name("a name");
      // These names always parse as constants, so they cannot be assigned.
      if (same(name, "true") || same(name, "false") || same(name, "none") || same(name, "True") || same(name, "False") ||
          same(name, "None")) {
        error("cannot assign to '" + std::string(name) + "'");
      }
      target.symbols.push_back(intern(name));
      target.names.push_back(name);
    };
    // ns.attr is recognised by looking one token ahead for "."; it assigns a single attribute and
    // allows no unpacking.
    if (allow_attr && cur().kind == TokenKind::Name && peek().kind == TokenKind::Operator && peek().text == ".") {
      add_name();
      next();
      target.attr = expect_name("an attribute name");
      return target;
    }
    // Parentheses around the names are optional. Any comma marks unpacking, even with one name, so
    // {% for a, in xs %} unpacks one-item sequences. After a trailing comma the loop stops at "in"
    // or at anything that is not a name.
    bool parens = skip_op("(");
    add_name();
    while (skip_op(",")) {
      target.unpack = true;
      if (cur().kind != TokenKind::Name || is_name("in")) break;
      add_name();
    }
    if (parens) expect_op(")");
    return target;
  }

  // Parameters are interned as symbols, with names and defaults kept in parallel vectors and
  // nullptr where no default is given.
  const Stmt* parse_macro(std::uint32_t line) {
    auto* stmt = make<MacroStmt>(line);
    stmt->name = expect_name("a macro name");
    stmt->symbol = intern(stmt->name);
    expect_op("(");
    bool defaults = false;
    std::unordered_set<std::string_view> seen;  // a template may give thousands of parameters
    while (!skip_op(")")) {
      if (!stmt->params.empty()) expect_op(",");
      std::string_view name = expect_name("a parameter name");
      // Repeated parameter names such as macro m(a, a) are rejected.
      if (!seen.insert(name).second) error("duplicate parameter '" + std::string(name) + "'");
      stmt->params.push_back(intern(name));
      stmt->param_names.push_back(name);
      if (skip_op("=")) {
        stmt->defaults.push_back(parse_expression(true));
        defaults = true;
      } else {
        // Once a parameter has a default, every later one needs one too, so m(a, b=1, c) fails at
        // c.
        if (defaults) error("parameter '" + std::string(name) + "' without a default follows one with a default");
        stmt->defaults.push_back(nullptr);
      }
    }
    expect_block_end();
    // A macro body starts a new scope for break and continue, so a macro defined inside a for
    // cannot break out of it. The outer count is restored after endmacro.
    std::uint32_t saved_loops = loop_depth_;
    loop_depth_ = 0;
    std::string_view found;
    stmt->body = parse_body({"endmacro"}, &found);
    loop_depth_ = saved_loops;
    expect_block_end();
    return stmt;
  }

  // ---- expressions ---------------------------------------------------------------------------

  bool is_tuple_end(std::string_view extra_end) const {
    const Token& token = cur();
    if (token.kind == TokenKind::VariableEnd || token.kind == TokenKind::BlockEnd) return true;
    if (token.kind == TokenKind::Operator && token.text == ")") return true;
    return !extra_end.empty() && token.kind == TokenKind::Name && token.text == extra_end;
  }

  // Comma-separated expressions; more than one (or a trailing comma) make a tuple, which is a list.
  const Expr* parse_tuple(bool with_condexpr, bool explicit_parens, std::string_view extra_end) {
    std::uint32_t line = cur().line;
    std::vector<const Expr*> items;
    bool is_tuple = false;
    for (;;) {
      // Each item after the first must follow a comma, and this consumes the comma the previous
      // iteration stopped at.
      if (!items.empty()) expect_op(",");
      if (is_tuple_end(extra_end)) break;
      items.push_back(parse_expression(with_condexpr));
      if (is_op(",")) {
        is_tuple = true;
      } else {
        break;
      }
    }
    if (!is_tuple) {
      if (!items.empty()) return items[0];
      if (!explicit_parens) unexpected("an expression");
    }
    auto* list = make<ListExpr>(line);
    list->items = std::move(items);
    for (const Expr* item : list->items) grow(list, item->depth);
    return list;
  }

  const Expr* parse_expression(bool with_condexpr) { return with_condexpr ? parse_condexpr() : parse_or(); }

  // Parses `a if b else c`; without else, otherwise stays null. The else branch recurses, so `a if
  // b else c if d else e` nests to the right. A further if after a complete conditional wraps the
  // whole of it, nesting to the left.
  const Expr* parse_condexpr() {
    const Expr* expr = parse_or();
    while (is_name("if")) {
      std::uint32_t line = cur().line;
      next();
      auto* cond = make<CondExpr>(line);
      cond->then = expr;
      cond->test = parse_or();
      if (skip_name("else")) cond->otherwise = parse_condexpr();
      expr = height(cond, {cond->then, cond->test, cond->otherwise});
    }
    return expr;
  }

  // or and and are parsed by loops, so chains group from the left: a or b or c is (a or b) or c.
  const Expr* parse_or() {
    const Expr* left = parse_and();
    while (is_name("or")) {
      std::uint32_t line = cur().line;
      next();
      auto* node = make<BinaryExpr>(line);
      node->kind = ExprKind::Or;
      node->left = left;
      node->right = parse_and();
      left = height(node, {node->left, node->right});
    }
    return left;
  }

  const Expr* parse_and() {
    const Expr* left = parse_not();
    while (is_name("and")) {
      std::uint32_t line = cur().line;
      next();
      auto* node = make<BinaryExpr>(line);
      node->kind = ExprKind::And;
      node->left = left;
      node->right = parse_not();
      left = height(node, {node->left, node->right});
    }
    return left;
  }

  // not recurses into itself without passing through parse_unary, so it takes its own Nest; not
  // not x gives two NotExpr nodes.
  const Expr* parse_not() {
    if (is_name("not")) {
      Nest nest(*this);
      auto* node = make<NotExpr>(cur().line);
      next();
      node->operand = parse_not();
      return height(node, {node->operand});
    }
    return parse_compare();
  }

  // A chain of comparisons becomes one CompareExpr, so a < b <= c has first a and rest (Lt, b),
  // (Le, c). A lone operand is returned unchanged, with no node.
  const Expr* parse_compare() {
    std::uint32_t line = cur().line;
    const Expr* first = parse_math1();
    CompareExpr* node = nullptr;
    for (;;) {
      CompareOp op;
      if (is_op("==")) {
        op = CompareOp::Eq;
      } else if (is_op("!=")) {
        op = CompareOp::Ne;
      } else if (is_op("<")) {
        op = CompareOp::Lt;
      } else if (is_op("<=")) {
        op = CompareOp::Le;
      } else if (is_op(">")) {
        op = CompareOp::Gt;
      } else if (is_op(">=")) {
        op = CompareOp::Ge;
      } else if (is_name("in")) {
        op = CompareOp::In;
      } else if (is_name("not") && peek().kind == TokenKind::Name && peek().text == "in") {
        next();
        op = CompareOp::NotIn;
      } else {
        break;
      }
      next();
      if (node == nullptr) {
        node = make<CompareExpr>(line);
        node->first = first;
        grow(node, first->depth);
      }
      const Expr* operand = parse_math1();
      node->rest.emplace_back(op, operand);
      grow(node, operand->depth);
    }
    return node != nullptr ? node : first;
  }

  const Expr* binary(BinaryOp op, const Expr* left, const Expr* right, std::uint32_t line) {
    auto* node = make<BinaryExpr>(line);
    node->op = op;
    node->left = left;
    node->right = right;
    return height(node, {left, right});
  }

  // Addition and subtraction sit above ~ in the descent, so ~ binds tighter: a + b ~ c parses as a
  // + (b ~ c).
  const Expr* parse_math1() {
    const Expr* left = parse_concat();
    while (is_op("+") || is_op("-")) {
      BinaryOp op = is_op("+") ? BinaryOp::Add : BinaryOp::Sub;
      std::uint32_t line = cur().line;
      next();
      left = binary(op, left, parse_concat(), line);
    }
    return left;
  }

  // A chain of ~ is one flat ConcatExpr rather than nested pairs, so a ~ b ~ c has three parts.
  const Expr* parse_concat() {
    std::uint32_t line = cur().line;
    const Expr* first = parse_math2();
    if (!is_op("~")) return first;
    auto* node = make<ConcatExpr>(line);
    node->parts.push_back(first);
    grow(node, first->depth);
    while (skip_op("~")) {
      const Expr* part = parse_math2();
      node->parts.push_back(part);
      grow(node, part->depth);
    }
    return node;
  }

  // *, /, // and % share one level and group from the left: a / b * c is (a / b) * c.
  const Expr* parse_math2() {
    const Expr* left = parse_pow();
    for (;;) {
      BinaryOp op;
      if (is_op("*")) {
        op = BinaryOp::Mul;
      } else if (is_op("/")) {
        op = BinaryOp::Div;
      } else if (is_op("//")) {
        op = BinaryOp::FloorDiv;
      } else if (is_op("%")) {
        op = BinaryOp::Mod;
      } else {
        return left;
      }
      std::uint32_t line = cur().line;
      next();
      left = binary(op, left, parse_pow(), line);
    }
  }

  // ** also groups from the left here: 2 ** 3 ** 2 parses as (2 ** 3) ** 2.
  const Expr* parse_pow() {
    const Expr* left = parse_unary(true);
    while (is_op("**")) {
      std::uint32_t line = cur().line;
      next();
      left = binary(BinaryOp::Pow, left, parse_unary(true), line);
    }
    return left;
  }

  // The operand of a sign is parsed with postfix suffixes but without filters. Filters read
  // afterward apply to the signed node, so -a.b is -(a.b) while -x|abs is (-x)|abs.
  const Expr* parse_unary(bool with_filter) {
    Nest nest(*this);
    std::uint32_t line = cur().line;
    const Expr* node;
    if (is_op("-") || is_op("+")) {
      auto* unary = make<UnaryExpr>(line);
      unary->negate = is_op("-");
      next();
      unary->operand = parse_unary(false);
      node = height(unary, {unary->operand});
    } else {
      node = parse_primary();
    }
    node = parse_postfix(node);
    if (with_filter) node = parse_filter_expr(node);
    return node;
  }

  const Expr* parse_primary() {
    const Token& token = cur();
    std::uint32_t line = token.line;
    switch (token.kind) {
      case TokenKind::Name: {
        std::string_view name = token.text;
        next();
        // Both spellings of the constants become literals and are never looked up as variables.
        if (same(name, "true") || same(name, "True")) return literal(Value::boolean(true), line);
        if (same(name, "false") || same(name, "False")) return literal(Value::boolean(false), line);
        if (same(name, "none") || same(name, "None")) return literal(Value::none(), line);
        auto* node = make<NameExpr>(line);
        node->name = name;
        node->symbol = intern(name);
        return node;
      }
      case TokenKind::String:
        return parse_strings();
      case TokenKind::Integer: {
        // Integer literals become unsigned values; a leading minus sign is a separate unary node.
        Value value = integer_value(token.text);
        next();
        return literal(value, line);
      }
      case TokenKind::Float: {
        Value value = float_value(token.text);
        next();
        return literal(value, line);
      }
      case TokenKind::Operator:
        if (token.text == "(") {
          next();
          // Parentheses either group one expression, which is returned without a node of its own,
          // or form a tuple. explicit_parens allows () to be an empty list.
          const Expr* inner = parse_tuple(true, true, {});
          expect_op(")");
          return inner;
        }
        if (token.text == "[") return parse_list();
        if (token.text == "{") return parse_map();
        break;
      default:
        break;
    }
    unexpected("an expression");
  }

  const Expr* literal(Value value, std::uint32_t line) {
    auto* node = make<LiteralExpr>(line);
    node->value = std::move(value);
    return node;
  }

  const Expr* parse_list() {
    auto* node = make<ListExpr>(cur().line);
    next();
    while (!is_op("]")) {
      if (!node->items.empty()) expect_op(",");
      // A trailing comma is allowed, so [1, 2,] has two items.
      if (is_op("]")) break;
      const Expr* item = parse_expression(true);
      node->items.push_back(item);
      grow(node, item->depth);
    }
    expect_op("]");
    return node;
  }

  const Expr* parse_map() {
    auto* node = make<MapExpr>(cur().line);
    next();
    while (!is_op("}")) {
      if (!node->entries.empty()) expect_op(",");
      if (is_op("}")) break;
      const Expr* key = parse_expression(true);
      // Each entry is key: value, both full expressions, and both count toward the node's depth.
      expect_op(":");
      const Expr* value = parse_expression(true);
      node->entries.emplace_back(key, value);
      grow(node, key->depth);
      grow(node, value->depth);
    }
    expect_op("}");
    return node;
  }

  const Expr* parse_postfix(const Expr* node) {
    for (;;) {
      // Attribute, subscript and call suffixes repeat in any order, as in a.b[0](x).
      if (is_op(".") || is_op("[")) {
        node = parse_subscript(node);
      } else if (is_op("(")) {
        node = parse_call(node);
      } else {
        return node;
      }
    }
  }

  // After a filter, more filters, is-tests and calls keep chaining. A parenthesis after a filter
  // that already took its arguments calls the filter's result.
  const Expr* parse_filter_expr(const Expr* node) {
    for (;;) {
      if (is_op("|")) {
        next();
        node = parse_filter(node);
      } else if (is_name("is")) {
        node = parse_test(node);
      } else if (is_op("(")) {
        node = parse_call(node);
      } else {
        return node;
      }
    }
  }

  const Expr* parse_subscript(const Expr* object) {
    std::uint32_t line = cur().line;
    if (skip_op(".")) {
      if (cur().kind == TokenKind::Name) {
        auto* node = make<AttrExpr>(line);
        node->object = object;
        node->attr = cur().text;
        // Each attribute access gets its own slot number in order of appearance, counted across
        // the whole program.
        node->slot = p_.attr_count++;
        next();
        return height(node, {object});
      }
      // A number after a dot, as in items.0, is an integer subscript, the same as items[0].
      if (cur().kind == TokenKind::Integer) {
        auto* node = make<ItemExpr>(line);
        node->object = object;
        node->index = literal(integer_value(cur().text), line);
        next();
        return height(node, {object});
      }
      unexpected("an attribute name or number");
    }
    Nest nest(*this);
    next();  // "["
    std::vector<const Expr*> args;
    const SliceExpr* slice = nullptr;
    while (!is_op("]")) {
      if (!args.empty()) expect_op(",");
      const Expr* arg = parse_subscribed(object, line);
      // A lone slice is returned as the node itself, carrying the object, and a slice mixed with
      // other arguments fails. Two or more plain arguments form a tuple index, as in m[a, b].
      if (arg->kind == ExprKind::Slice) slice = static_cast<const SliceExpr*>(arg);
      args.push_back(arg);
    }
    expect_op("]");
    if (args.size() == 1 && slice != nullptr) return slice;
    if (slice != nullptr) error("a slice cannot be part of a tuple subscript");
    // [] with nothing inside fails.
    if (args.empty()) unexpected("an expression");
    auto* node = make<ItemExpr>(line);
    node->object = object;
    if (args.size() == 1) {
      node->index = args[0];
    } else {
      auto* tuple = make<ListExpr>(line);
      tuple->items = args;
      for (const Expr* a : args) grow(tuple, a->depth);
      node->index = tuple;
    }
    return height(node, {object, node->index});
  }

  // One subscript argument: an expression or a slice `start:stop:step` (each part optional).
  const Expr* parse_subscribed(const Expr* object, std::uint32_t line) {
    const Expr* start = nullptr;
    if (!is_op(":")) {
      start = parse_expression(true);
      if (!is_op(":")) return start;
    }
    next();  // ":"
    auto* slice = make<SliceExpr>(line);
    slice->object = object;
    slice->start = start;
    if (!is_op(":") && !is_op("]") && !is_op(",")) slice->stop = parse_expression(true);
    if (skip_op(":")) {
      if (!is_op("]") && !is_op(",")) slice->step = parse_expression(true);
    }
    return height(slice, {object, slice->start, slice->stop, slice->step});
  }

  // A name followed by = starts a keyword argument. Keywords may not repeat, and no positional
  // argument may follow one. A trailing comma is allowed, as in f(a, b,).
  CallArgs parse_call_args() {
    CallArgs args;
    expect_op("(");
    bool first = true;
    std::unordered_set<std::string_view> keys;  // a call may give thousands of keywords
    while (!is_op(")")) {
      if (!first) {
        expect_op(",");
        if (is_op(")")) break;
      }
      first = false;
      // * and ** argument unpacking is rejected with its own message.
      if (is_op("*") || is_op("**")) error("argument unpacking with '*' is not supported");
      if (cur().kind == TokenKind::Name && peek().kind == TokenKind::Operator && peek().text == "=") {
        std::string_view key = cur().text;
        if (!keys.insert(key).second) error("keyword argument '" + std::string(key) + "' repeated");
        next();
        next();
        args.keyword.emplace_back(key, parse_expression(true));
      } else {
        if (!args.keyword.empty()) error("positional argument after keyword argument");
        args.positional.push_back(parse_expression(true));
      }
    }
    expect_op(")");
    return args;
  }

  const Expr* parse_call(const Expr* callee) {
    Nest nest(*this);
    auto* node = make<CallExpr>(cur().line);
    node->callee = callee;
    node->args = parse_call_args();
    grow(node, callee->depth);
    grow_args(node, node->args);
    return node;
  }

  // A filter after "|" (already consumed), applied to `input` (null for a block `set`).
  const FilterExpr* parse_filter(const Expr* input) {
    Nest nest(*this);
    auto* node = make<FilterExpr>(cur().line);
    node->input = input;
    node->name = expect_name("a filter name");
    if (auto it = filters_.find(node->name); it != filters_.end()) {
      node->custom = it->second;
    } else {
      node->builtin = find_filter(node->name);
      if (node->builtin == nullptr) fail(ErrorKind::UnknownFilter, std::string(node->name), node->line);
    }
    // Arguments are optional; without parentheses the filter gets none.
    if (is_op("(")) node->args = parse_call_args();
    if (input != nullptr) grow(node, input->depth);
    grow_args(node, node->args);
    return node;
  }

  // A not after is negates the test. Without parentheses a test takes at most one argument, a
  // primary with its suffixes, as in x is divisibleby 3. else, or and and end the test instead, so
  // x is defined and y still parses.
  const Expr* parse_test(const Expr* input) {
    Nest nest(*this);
    auto* node = make<TestExpr>(cur().line);
    next();  // "is"
    node->input = input;
    node->negated = skip_name("not");
    node->name = expect_name("a test name");
    node->fn = find_test(node->name);
    if (node->fn == nullptr) fail(ErrorKind::UnknownTest, std::string(node->name), node->line);
    if (is_op("(")) {
      node->args = parse_call_args();
    } else if ((cur().kind == TokenKind::Name || cur().kind == TokenKind::String || cur().kind == TokenKind::Integer ||
                cur().kind == TokenKind::Float || is_op("[") || is_op("{")) &&
               !is_name("else") && !is_name("or") && !is_name("and")) {
      // A second is where an argument could start would be taken as that argument, so it is
      // rejected outright.
      if (is_name("is")) error("tests cannot be chained with 'is'");
      node->args.positional.push_back(parse_postfix(parse_primary()));
    }
    grow(node, input->depth);
    grow_args(node, node->args);
    return node;
  }

  // ---- literals ------------------------------------------------------------------------------

  // Adjacent string literals are one string.
  const Expr* parse_strings() {
    std::uint32_t line = cur().line;
    std::string_view first = cur().text;
    next();
    if (cur().kind != TokenKind::String && first.find('\\') == std::string_view::npos) {
      return literal(Value::borrowed_string(first.substr(1, first.size() - 2)), line);
    }
    std::string text;
    unescape(first, text);
    while (cur().kind == TokenKind::String) {
      unescape(cur().text, text);
      next();
    }
    const std::string& kept = p_.texts.emplace_back(std::move(text));
    return literal(Value::borrowed_string(kept), line);
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 lower-cases ASCII letters, so 'F' and 'f' both read as 15; digits were
    // handled before it.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // Resolves the escapes of a quoted literal as Python does for Jinja strings.
  void unescape(std::string_view quoted, std::string& out) {
    std::string_view s = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A backslash as the last character has nothing to escape and is kept as it is.
      if (s[i] != '\\' || i + 1 >= s.size()) {
        out += s[i];
        continue;
      }
      char c = s[++i];
      switch (c) {
        // A backslash before a newline joins the lines and adds nothing.
        case '\n': break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x':
        case 'u':
        case 'U': {
          std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
          char32_t code = 0;
          for (std::size_t k = 0; k < digits; ++k) {
            int d = i + 1 + k < s.size() ? hex_digit(s[i + 1 + k]) : -1;
            if (d < 0) error("truncated \\" + std::string(1, c) + " escape in string");
            code = code * 16 + static_cast<char32_t>(d);
          }
          i += digits;
          // Code points past U+10FFFF and UTF-16 surrogates have no UTF-8 encoding, so they fail.
          if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) error("invalid character escape in string");
          unicode::append_utf8(code, out);
          break;
        }
        default:
          // Octal escapes take one to three digits: \0 gives code 0 and \12 gives 10, a newline.
          if (c >= '0' && c <= '7') {
            char32_t code = static_cast<char32_t>(c - '0');
            for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) {
              code = code * 8 + static_cast<char32_t>(s[++i] - '0');
            }
            unicode::append_utf8(code, out);
          } else if (c == 'N') {
            error("named character escapes are not supported");
          } else {
            // Unknown escapes keep their backslash, so \q stays two characters.
            out += '\\';
            out += c;
          }
      }
    }
  }

  // Underscores are dropped first, then a 0x, 0o or 0b prefix in either case picks the base: 0x_ff
  // becomes 0xff and reads as 255. Values past 2^64 - 1 fail.
  Value integer_value(std::string_view text) {
    std::string digits;
    for (char c : text) {
      if (c != '_') digits += c;
    }
    int base = 10;
    std::size_t start = 0;
    if (digits.size() > 1 && digits[0] == '0') {
      char prefix = static_cast<char>(digits[1] | 0x20);
      if (prefix == 'x') base = 16;
      if (prefix == 'o') base = 8;
      if (prefix == 'b') base = 2;
      if (base != 10) start = 2;
    }
    std::uint64_t value = 0;
    auto result = std::from_chars(digits.data() + start, digits.data() + digits.size(), value, base);
    if (result.ec != std::errc()) error("integer literal too large");
    return Value::unsigned_integer(value);
  }

  Value float_value(std::string_view text) {
    std::string digits;
    for (char c : text) {
      if (c != '_') digits += c;
    }
    double value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // Python reads a too-large literal as infinity and a too-small one as zero.
      std::size_t e = digits.find_first_of("eE");
      // The sign after the exponent letter tells which way the value fell out of range: 1e400
      // becomes infinity and 1e-400 becomes 0.0.
      bool negative_exponent = e != std::string::npos && e + 1 < digits.size() && digits[e + 1] == '-';
      value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return Value::number(value);
  }

  // The program being filled: its node store, symbols and kept texts.
  Program& p_;
  std::vector<Token> toks_;
  // Index of the current token; it never moves past the End token.
  std::size_t i_ = 0;
  const CustomFilters& filters_;
  // Statements of every open body, stacked in nesting order; see parse_body.
  std::vector<const Stmt*> pending_;
  // Number of Nest guards currently alive.
  std::uint32_t nesting_ = 0;
  // Number of for bodies enclosing the current position within the current macro, or within the
  // template outside macros.
  std::uint32_t loop_depth_ = 0;
};

}  // namespace

// Tokenizes the program's own source with the given lexer options, then parses the tokens into the
// same program. The first syntax error ends the parse.
void parse(Program& program, const LexerOptions& options, const CustomFilters& filters) {
  Parser parser(program, tokenize(program.source, options), filters);
  parser.run();
}

}  // namespace lumira::jinja::detail
