// The Liquid template engine: parse a template text once, render it with a variables object.
//
//   auto parsed = lumira::liquid::parse(text);
//   if (!parsed) return parsed.error().to_string();
//   auto output = lumira::liquid::render(parsed.value(), variables);  // a json::Value object
//
// The language is Shopify's Liquid as Ruby's Liquid 5 runs it in strict mode: the standard tags
// (assign, capture, if/elsif/else, unless, case/when, for with forloop, break, continue, cycle,
// increment, decrement, comment, #, raw, tablerow, ifchanged, echo, liquid) and the standard
// filters except date. Undefined variables are nil; only nil and false are false. The tags that
// read files (include, render, layout) are refused when parsing. Unknown filters and filters
// given the wrong number of arguments are syntax errors. Limits (limits.h) turn runaway templates
// into errors. Every failure is returned as an Error; no exception leaves these functions.
//
// Templates are immutable once parsed: one Template may be rendered by several threads at once.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "json/value.h"
#include "liquid/error.h"
#include "liquid/limits.h"
#include "liquid/value.h"
#include "text/span.h"

namespace lumira::liquid {

struct Body;
class Template;
struct RenderLimits;

namespace detail {
// The render of converted variables behind both render() forms: with `spans`, recording the prints
// of the strings whose addresses `traced` holds (sorted).
Result<std::string, Error> render_values(const Template& tmpl, const Value& variables, const RenderLimits& limits,
                                         const std::vector<const std::string*>* traced,
                                         std::vector<text::Span>* spans);
}  // namespace detail

// Bounds of one render beyond the fixed limits of limits.h.
struct RenderLimits {
  // The operation budget (see kMaxOperations): a smaller one fails runaway loops sooner.
  std::uint64_t max_operations = kMaxOperations;
};

// What a render records of where its output came from. `texts` names strings of the variables
// object, by the address of their JSON string inside it (in any order): texts from outside the
// template, such as a caller's messages. The render replaces the contents of `spans` by the spans
// of its output where it printed one of them as it stands, one per print, in order: an output tag
// or echo of the string, or of an array holding it (whose items print one after another). The
// text of a filter's result or of a captured block is the template's own.
struct Tracing {
  std::span<const std::string* const> texts;
  std::vector<text::Span>* spans = nullptr;
};

class Template {
 public:
  const std::string& name() const { return *name_; }

 private:
  friend Result<Template, Error> parse(std::string_view source, std::string_view name);
  friend Result<std::string, Error> detail::render_values(const Template& tmpl, const Value& variables,
                                                         const RenderLimits& limits,
                                                         const std::vector<const std::string*>* traced,
                                                         std::vector<text::Span>* spans);
  Template() = default;

  std::shared_ptr<const std::string> source_;  // the nodes hold views into it
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<const Body> root_;
};

// Parses `source`. `name` only appears in error texts ("syntax error: ... (in name:3)").
Result<Template, Error> parse(std::string_view source, std::string_view name = {});

// Converts a JSON document into a value for render(). Fails (ErrorKind::InvalidValue) for an
// unsigned integer above 9223372036854775807 anywhere in it, or nesting beyond kMaxValueDepth.
Result<Value, Error> convert(const json::Value& variables);

// Renders `tmpl` with `variables`, which must be an object (or nil for no variables).
Result<std::string, Error> render(const Template& tmpl, const Value& variables, const RenderLimits& limits = {});
// convert() then render().
Result<std::string, Error> render(const Template& tmpl, const json::Value& variables,
                                  const RenderLimits& limits = {});
// The same, recording where the output printed the texts that `tracing` names. REQUIRES: the
// strings it names live unchanged during the call.
Result<std::string, Error> render(const Template& tmpl, const json::Value& variables, const RenderLimits& limits,
                                  const Tracing& tracing);

}  // namespace lumira::liquid
