// Stage 3: the parsed template. Expressions, filter chains and conditions are plain data; tags are
// nodes with a render() of their own, each defined in its tag_*.cpp file.
//
// A Body is the node list of a block. Text nodes are flagged so the renderer writes them without a
// virtual call. Nodes keep views into the template source, which the Template owns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "liquid/value.h"

namespace lumira::liquid {

class Context;
struct FilterSpec;

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

// One step of a variable lookup: `.name` or `[expression]`.
struct LookupStep {
  std::string key;       // for .name
  ExpressionPtr index;   // for [expression]; null for .name
  bool command = false;  // .size, .first or .last: a property when the key is absent
};

struct Expression {
  enum class Kind : std::uint8_t { Literal, Variable, Range };
  Kind kind = Kind::Literal;
  Value literal;                   // Literal
  std::string name;                // Variable: the name, unless name_index is set
  ExpressionPtr name_index;        // Variable: [expression] as the first step
  std::vector<LookupStep> steps;   // Variable
  ExpressionPtr from, to;          // Range bounds
  bool literal_bounds = false;     // Range: both bounds literals (then converted with to_i)
};

struct FilterCall {
  const FilterSpec* spec = nullptr;
  std::vector<Expression> args;
  std::vector<std::pair<std::string, Expression>> keyword_args;
};

// An expression with its filters: the contents of {{ }}, of echo and of assign's right side.
struct FilteredExpression {
  bool empty = true;  // no expression at all ({{ }}): renders nothing
  Expression base;
  std::vector<FilterCall> filters;
};

enum class Comparison : std::uint8_t { None, Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Contains };

struct Clause {
  Expression left;
  Comparison op = Comparison::None;
  Expression right;
};

// Clauses joined by `and`/`or`, evaluated right to left: a or b and c is a or (b and c).
struct Condition {
  std::vector<Clause> clauses;
  std::vector<bool> joined_by_and;  // between clause i and i + 1
};

class Node {
 public:
  explicit Node(std::size_t line) : line_(line) {}
  Node(const Node&) = delete;  // nodes are owned by one body and never copied
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  virtual void render(Context& context, std::string& out) const = 0;
  // A blank node writes nothing visible (assign, capture, comment, blocks of blank bodies): the
  // whitespace text around it inside if, unless, case and for blocks is dropped.
  virtual bool blank() const { return false; }

  std::size_t line() const { return line_; }
  bool is_text() const { return is_text_; }
  std::string_view text() const { return text_; }

 protected:
  std::size_t line_;
  bool is_text_ = false;
  std::string_view text_;
};

// Plain template text between tags.
class TextNode final : public Node {
 public:
  TextNode(std::string_view text, std::size_t line) : Node(line) {
    is_text_ = true;
    text_ = text;
  }
  void set_text(std::string_view text) { text_ = text; }
  void render(Context&, std::string& out) const override { out += text_; }
  bool blank() const override;
};

struct Body {
  std::vector<std::unique_ptr<Node>> nodes;
  bool blank = true;

  void add(std::unique_ptr<Node> node) {
    blank = blank && node->blank();
    nodes.push_back(std::move(node));
  }
  // Drops the text nodes of a blank body (Ruby's remove_blank_strings).
  void remove_text();
};

}  // namespace lumira::liquid
