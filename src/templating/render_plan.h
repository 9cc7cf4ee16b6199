// A render split in two: everything up to the engine (conversions, variables, template choice)
// makes a RenderPlan, and render_plan runs the engine on it. render_vsp3/4/5 take the same steps
// with the same errors in the same order and give the prompt that plan_vsp3/4/5 followed by
// render_plan gives, but not through a plan: a render builds its Jinja lists as engine values
// (borrowing the request's texts) instead of JSON. So a plan shows what a render would do: which
// engine, which template text and which variables. CAVEAT: one step comes after the engine and a
// plan has no part in it: a render escapes the keys that form in the prompt across the edges of the
// caller's texts (Escaper::prompt), which it traces as the engine writes them; a plan's variables
// are plain JSON, so render_plan gives the engine's prompt as it is, which differs where such a key
// forms.
#pragma once

#include <string>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "json/writer.h"
#include "templating/options.h"
#include "templating/templates.h"

namespace lumira::templating {

struct RenderPlan {
  TemplateEngine engine = TemplateEngine::Jinja;
  std::string template_text;
  // The text is one of the built-in templates: render_plan uses the compiled one and the
  // built-in limits.
  bool builtin = false;
  json::Value variables = json::Value::object();
};

// Every step of the matching render_vsp* before the engine, with the same errors in the same
// order.
Result<RenderPlan, LumiraError> plan_vsp3(const RenderVsp3Options& options);
Result<RenderPlan, LumiraError> plan_vsp4(const RenderVsp4Options& options);
Result<RenderPlan, LumiraError> plan_vsp5(const RenderVsp4Options& options);

// The engine step: compiles (or takes the cached built-in) and renders. Engine failures become
// LumiraError::Jinja or LumiraError::Liquid.
Result<std::string, LumiraError> render_plan(const RenderPlan& plan);

}  // namespace lumira::templating
