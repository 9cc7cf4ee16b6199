// The one place that drives the template engines: the Jinja environment with the library's
// `tojson`, Liquid parse/convert/render, the compiled built-in templates, and the mapping of the
// engines' errors to LumiraError.
//
// A caller's template text is compiled on its first use and kept in a bounded cache shared by
// threads (64 texts, 1 MiB of text, least recently used out). A built-in text (the text of one of
// the entries of builtin_templates()) is compiled once per process, on first use, under
// thread-safe one-time initialisation, and the compiled template is shared read-only by all
// threads. Built-in templates render with raised limits so that long conversations fit; callers'
// templates keep the engines' defaults.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "jinja/environment.h"
#include "liquid/liquid.h"
#include "templating/templates.h"
#include "text/span.h"

namespace lumira::templating {

// The name under which every Jinja template is added and fetched; error texts show it.
inline constexpr std::string_view kJinjaTemplateName = "chat_template.jinja";

// The limits of the built-in templates: large enough for a 10,000-message conversation with
// thousands of tool calls, still finite.
jinja::Limits builtin_jinja_limits();
liquid::RenderLimits builtin_liquid_limits();

// The library's `tojson` filter: the value as spaced JSON (one space after each "," and ":"
// outside strings, keys in order). Fails with "invalid operation: cannot serialize to JSON" for a
// value that has no JSON form.
// The string is made in `arena`.
Result<jinja::Value, jinja::Error> tojson(const jinja::Value& value, std::span<const jinja::Value> args,
                                          memory::Arena& arena);

// A new environment (trim_blocks and lstrip_blocks on, no trailing newline kept, the library's
// `tojson`) with `source` added under `name`. Fails with the engine's error for a syntax error.
Result<jinja::Environment, jinja::Error> get_jinja_env(std::string_view name, std::string_view source,
                                                      const jinja::Limits& limits = {});

// What a render records of where the prompt holds the caller's escaped texts (Escaper::prompt):
// with `spans`, the spans of the prompt where the engine wrote them as they stand. Jinja's texts are
// traced values (jinja::Value::traced); Liquid's are the strings of the variables that
// `liquid_texts` names (liquid::Tracing).
struct PromptTrace {
  std::vector<text::Span>* spans = nullptr;
  std::span<const std::string* const> liquid_texts;
};

// Renders built-in template `id` with `variables` (a JSON object), through the template compiled
// once per process and the built-in limits. `named` (Jinja only) binds values over the object's
// keys of their names (jinja::NamedValue): the variables a render builds as engine values rather
// than JSON. Engine failures become LumiraError::Jinja or LumiraError::Liquid with the engine's
// error text. The prompt is written over `out`'s text, the caller's sink (what was written before a
// failure stays); a Jinja render builds in `arena`.
Result<std::monostate, LumiraError> render_builtin(BuiltinId id, const json::Value& variables,
                                                   std::span<const jinja::NamedValue> named, std::string& out,
                                                   memory::Arena& arena, const PromptTrace& trace = {});

// The same for a caller's text, compiled on first use and cached, with the engines' default limits.
Result<std::monostate, LumiraError> render_caller_template(TemplateEngine engine, std::string_view text,
                                                           const json::Value& variables,
                                                           std::span<const jinja::NamedValue> named,
                                                           std::string& out, memory::Arena& arena,
                                                           const PromptTrace& trace = {});

// Renders `text` through `engine`: as the built-in template of that engine whose text it is when
// `builtin` is set and there is one (a public plan holds a copy of the text), else as a caller's
// text.
Result<std::string, LumiraError> render_template(TemplateEngine engine, std::string_view text, bool builtin,
                                                 const json::Value& variables);

}  // namespace lumira::templating
