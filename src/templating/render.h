// The render entry points and the choice of template: a request's options record in, the prompt
// text or a LumiraError out.
//
// Each call converts the messages, tools and documents, builds the variables object and renders
// the chosen template with our Jinja or Liquid engine. The calls keep no state that changes their
// results (built-in templates may be compiled once per process and shared), so any number of
// threads may render at once.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "memory/arena.h"
#include "templating/options.h"
#include "templating/templates.h"

namespace lumira::templating {

// The built-in Vesper 3 Jinja templates by id.
class VSP3JinjaTemplates {
 public:
  enum Value { V1, V2, V3 };
  constexpr VSP3JinjaTemplates(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  // Exact, case-sensitive: "vsp3-v1", "vsp3-v2", "vsp3-v3"; anything else fails with
  // TemplateValidation "unknown template id: <id>".
  static Result<VSP3JinjaTemplates, LumiraError> from_str(std::string_view id);
  BuiltinId builtin() const;  // the row of builtin_templates()
  std::string_view text() const;

 private:
  Value value_;
};

// The built-in Vesper 4 Jinja templates by id.
class VSP4JinjaTemplates {
 public:
  enum Value { V1, V2, Hf };
  constexpr VSP4JinjaTemplates(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  // Exact: "vsp4-v1", "vsp4-v2", "vsp4-hf" and "vsp4_hf".
  static Result<VSP4JinjaTemplates, LumiraError> from_str(std::string_view id);
  BuiltinId builtin() const;  // the row of builtin_templates()
  std::string_view text() const;

 private:
  Value value_;
};

Result<std::string, LumiraError> render_vsp3(const RenderVsp3Options& options);
Result<std::string, LumiraError> render_vsp4(const RenderVsp4Options& options);
// Generation 5: always a Jinja template ("vsp5", "vsp5-strict", "vsp5-no-escape" or the caller's
// text) rendered through render_vsp4 with raw tool names in tool calls.
Result<std::string, LumiraError> render_vsp5(const RenderVsp4Options& options);

// The same, with the prompt written over `out`'s text, the caller's sink (what was written before a
// failure stays): a string that a caller keeps between renders spares the prompt's memory being
// mapped afresh for every render. What the render builds lives in an arena of its own.
Result<std::monostate, LumiraError> render_vsp3_into(const RenderVsp3Options& options, std::string& out);
Result<std::monostate, LumiraError> render_vsp4_into(const RenderVsp4Options& options, std::string& out);
Result<std::monostate, LumiraError> render_vsp5_into(const RenderVsp4Options& options, std::string& out);

// The same, building in `arena`: a caller that made the arena for what it built of the request
// before (a captured config) renders in the same memory. REQUIRES: `options` and what it refers to
// outlive the call.
Result<std::monostate, LumiraError> render_vsp3_into(const RenderVsp3Options& options, std::string& out,
                                                     memory::Arena& arena);
Result<std::monostate, LumiraError> render_vsp4_into(const RenderVsp4Options& options, std::string& out,
                                                     memory::Arena& arena);
Result<std::monostate, LumiraError> render_vsp5_into(const RenderVsp4Options& options, std::string& out,
                                                     memory::Arena& arena);

}  // namespace lumira::templating
