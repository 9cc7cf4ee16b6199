// The public face of the Jinja engine: an environment holding named templates and filters.
//
//   lumira::jinja::Environment env;                     // trim_blocks and lstrip_blocks on
//   env.add_filter("tojson", [](const Value& v, std::span<const Value>, memory::Arena& arena)
//                                -> Result<Value, Error> {
//     auto text = lumira::jinja::to_json_text(v);       // spaced JSON, or "cannot serialize to JSON"
//     if (!text.ok()) return Err{std::move(text).error()};
//     return Value::string(text.value(), arena);
//   });
//   if (auto added = env.add_template("chat_template.jinja", source); !added) ...  // syntax errors here
//   auto prompt = env.render("chat_template.jinja", variables);   // Result<std::string, Error>
//
// Templates are compiled when added and immutable afterwards: one template may be rendered by
// several threads at once. Adding templates or filters is not thread-safe. There is no automatic
// escaping, and a template can read nothing but its variables: there is no include, import or
// access to files, the environment or the process. Nothing throws out of these functions.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/result.h"
#include "jinja/error.h"
#include "jinja/limits.h"
#include "jinja/value.h"
#include "json/value.h"
#include "text/span.h"

namespace lumira::jinja {

namespace detail {
struct Program;
}

struct EnvironmentOptions {
  // Drop the first newline after a block or comment tag.
  bool trim_blocks = true;
  // Drop the white space (spaces, tabs, any Unicode white space) between the start of a line and
  // a block or comment tag.
  bool lstrip_blocks = true;
  // Keep a single trailing newline of the template source.
  bool keep_trailing_newline = false;
  Limits limits;
};

// A value given a name for one render beside the variables object: it hides the object's key
// of that name, as if the object ended with it. Lets one value appear under two names without a
// copy, and lets a caller hand over values built as engine values instead of JSON.
struct NamedValue {
  // REQUIRES: `*json` outlives the render; it is read in place.
  NamedValue(std::string_view name, const json::Value* json) : name(name), value(Value::from_json(*json)) {}
  NamedValue(std::string_view name, Value value) : name(name), value(std::move(value)) {}

  std::string_view name;
  Value value;
};

class Template {
 public:
  const std::string& name() const;
  // Renders the template with `variables` (a JSON object, or null for none). The variables are
  // read in place and must stay alive during the call.
  Result<std::string, Error> render(const json::Value& variables) const;
  // The same with `named` bound after the variables' keys (later ones win). The render only reads
  // them, but copies of built values count references without atomics: a built list, map or
  // owned string must not be in two renders on different threads at once.
  Result<std::string, Error> render(const json::Value& variables, std::span<const NamedValue> named) const;
  // The same, with the output written over `out`'s text (the caller's sink). On failure `out`
  // holds what was written before it. What the render builds lives in an arena of its own.
  Result<std::monostate, Error> render(const json::Value& variables, std::span<const NamedValue> named,
                                       std::string& out) const;
  // The same, building in `arena` (the render's, which `named` values may live in too). With
  // `traced`, the render also replaces its contents by the spans of `out` where it printed a traced
  // string (Value::traced) as it stands, one per print, in order: a print statement of the string
  // or of an expression that gives it (`{{ text }}`, `{{ a if c else b }}`), not the output of a
  // filter or of a captured block.
  Result<std::monostate, Error> render(const json::Value& variables, std::span<const NamedValue> named,
                                       std::string& out, memory::Arena& arena,
                                       std::vector<text::Span>* traced = nullptr) const;

 private:
  friend class Environment;
  explicit Template(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const detail::Program> program_;
};

class Environment {
 public:
  Environment();
  explicit Environment(EnvironmentOptions options);
  ~Environment();
  Environment(Environment&&) noexcept;
  Environment& operator=(Environment&&) noexcept;

  const EnvironmentOptions& options() const { return options_; }

  // Registers `filter` under `name`, replacing a built-in or earlier filter of that name for
  // templates added afterwards.
  void add_filter(std::string name, FilterFunction filter);
  // The same for a filter that appends its string result to a text (see TextFilterFunction):
  // renders the same as the FilterFunction returning that string, without the copies.
  void add_filter(std::string name, TextFilterFunction filter);

  // Compiles `source` and keeps it under `name` (replacing a template of that name). Fails with
  // the syntax error, unknown filter or unknown test, carrying `name` and the line.
  Result<std::monostate, Error> add_template(std::string name, std::string_view source);

  // Returns the template added under `name`, or "template not found". The pointer stays valid
  // until the template is replaced or the environment destroyed.
  Result<const Template*, Error> get_template(std::string_view name) const;

  // Shorthand for get_template(name) then render(variables).
  Result<std::string, Error> render(std::string_view name, const json::Value& variables) const;

 private:
  EnvironmentOptions options_;
  std::map<std::string, std::shared_ptr<const CustomFilter>, std::less<>> filters_;
  std::map<std::string, std::unique_ptr<Template>, std::less<>> templates_;
};

}  // namespace lumira::jinja
