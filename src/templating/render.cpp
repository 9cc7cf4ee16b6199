// The render entry points: conversions, variables, template choice, then the engine.
//
// Each entry point first makes a plan: which engine, which template text (a view of a built-in
// constant or of the options' own text, so nothing is copied on the way) and the variables
// object. The public plan_vsp* copy the text out; render_vsp* hand the view straight to the
// engine layer. Generation 5 renders through the generation-4 plan with Jinja forced on and raw
// tool names, without copying the request. A render also shares "available_tools" as "tools"
// instead of copying it (ToolsValue::Shared), and frees the variables depth first (json::dispose).
#include "templating/render.h"

#include <optional>
#include <utility>

#include "json/tree.h"
#include "templating/engines.h"
#include "templating/jinja_conversion.h"
#include "templating/messages.h"
#include "templating/render_plan.h"
#include "templating/tools_documents.h"
#include "templating/variables.h"

namespace lumira::templating {
namespace {

struct PlanRef {
  TemplateEngine engine;
  std::string_view text;  // a built-in constant or a text of the options; outlives the render
  bool builtin;
  json::Value variables;
  // Jinja: "tools" is a placeholder for "available_tools" (ToolsValue::Shared).
  bool shared_tools = false;
};

// What render_vsp5 changes in its working copy of a generation-4 request.
struct Vsp4Overrides {
  bool use_jinja;
  bool vsp5_mode;
  // The Jinja text chosen by render_vsp5 (a built-in id or the caller's text), when it chose.
  std::optional<std::string_view> jinja_text;
  bool jinja_builtin = false;
};

LumiraError unknown_template_id(std::string_view id) {
  return LumiraError::template_validation("unknown template id: " + std::string(id));
}

bool has_multipart(const std::vector<Message>& messages) {
  for (const auto& message : messages) {
    for (const auto& item : message.content) {
      if (item.type == ContentType::Multipart) return true;
    }
  }
  return false;
}

// The Liquid text of the options: the built-in constant when the text is the default.
PlanRef liquid_plan(std::string_view text, std::string_view builtin_text, json::Value variables) {
  if (text == builtin_text) return {TemplateEngine::Liquid, builtin_text, true, std::move(variables)};
  return {TemplateEngine::Liquid, text, false, std::move(variables)};
}

Result<PlanRef, LumiraError> plan_ref_vsp3(const RenderVsp3Options& options, ToolsValue tools) {
  // The Liquid tool records cannot fail; the Jinja path replaces them, so only Liquid makes them.
  json::Value liquid_tools;
  if (!options.use_jinja) liquid_tools = tools_to_template(options.available_tools);
  if (has_multipart(options.messages)) {
    return Err{LumiraError::template_validation("multipart content type is not supported for vesper 3")};
  }
  auto messages = messages_to_template(options.messages, options.documents, options.escaped_special_tokens);
  if (!messages.ok()) return Err{std::move(messages).error()};

  if (!options.use_jinja) {
    ConvertedLists lists{std::move(messages).value(),
                         docs_to_template(options.documents, options.escaped_special_tokens), std::move(liquid_tools)};
    return liquid_plan(options.template_, DEFAULT_VSP3_LIQUID_TEMPLATE, vsp3_variables(options, std::move(lists)));
  }

  auto jinja_vars = get_jinja_vars(std::move(messages).value(), options.available_tools, options.documents,
                                   options.escaped_special_tokens, false);
  if (!jinja_vars.ok()) return Err{std::move(jinja_vars).error()};
  JinjaVars& converted = jinja_vars.value();
  json::Value vars = vsp3_variables(
      options, {std::move(converted.messages), std::move(converted.documents), std::move(converted.tools)});
  add_jinja_substitutions_common(vars, options.json_mode, options.json_schema, options.reasoning_type, tools);
  const bool shared = tools == ToolsValue::Shared;
  add_jinja_substitutions_vsp3(vars, options);

  if (options.template_id) {
    auto chosen = VSP3JinjaTemplates::from_str(*options.template_id);
    if (!chosen.ok()) return Err{std::move(chosen).error()};
    return PlanRef{TemplateEngine::Jinja, chosen.value().text(), true, std::move(vars), shared};
  }
  if (!options.template_jinja.empty()) {
    return PlanRef{TemplateEngine::Jinja, options.template_jinja, false, std::move(vars), shared};
  }
  return PlanRef{TemplateEngine::Jinja, VSP3_V1_TEMPLATE, true, std::move(vars), shared};
}

Result<PlanRef, LumiraError> plan_ref_vsp4(const RenderVsp4Options& options, const Vsp4Overrides& overrides,
                                           ToolsValue tools) {
  json::Value liquid_tools;
  if (!overrides.use_jinja) liquid_tools = tools_to_template(options.available_tools);
  auto messages = messages_to_template(options.messages, options.documents, options.escaped_special_tokens);
  if (!messages.ok()) return Err{std::move(messages).error()};

  if (!overrides.use_jinja) {
    ConvertedLists lists{std::move(messages).value(),
                         docs_to_template(options.documents, options.escaped_special_tokens), std::move(liquid_tools)};
    return liquid_plan(options.template_, DEFAULT_VSP4_LIQUID_TEMPLATE, vsp4_variables(options, std::move(lists)));
  }

  auto jinja_vars = get_jinja_vars(std::move(messages).value(), options.available_tools, options.documents,
                                   options.escaped_special_tokens, overrides.vsp5_mode);
  if (!jinja_vars.ok()) return Err{std::move(jinja_vars).error()};
  JinjaVars& converted = jinja_vars.value();
  json::Value vars = vsp4_variables(
      options, {std::move(converted.messages), std::move(converted.documents), std::move(converted.tools)});
  add_jinja_substitutions_common(vars, options.json_mode, options.json_schema, options.reasoning_type, tools);
  const bool shared = tools == ToolsValue::Shared;
  add_jinja_substitutions_vsp4(vars, options);

  if (overrides.jinja_text) {
    return PlanRef{TemplateEngine::Jinja, *overrides.jinja_text, overrides.jinja_builtin, std::move(vars), shared};
  }
  if (options.template_id) {
    auto chosen = VSP4JinjaTemplates::from_str(*options.template_id);
    if (!chosen.ok()) return Err{std::move(chosen).error()};
    return PlanRef{TemplateEngine::Jinja, chosen.value().text(), true, std::move(vars), shared};
  }
  if (!options.template_jinja.empty()) {
    return PlanRef{TemplateEngine::Jinja, options.template_jinja, false, std::move(vars), shared};
  }
  return PlanRef{TemplateEngine::Jinja, VSP4_V1_TEMPLATE, true, std::move(vars), shared};
}

Result<PlanRef, LumiraError> plan_ref_vsp5(const RenderVsp4Options& options, ToolsValue tools) {
  const bool liquid_only = !options.use_jinja && options.template_ != DEFAULT_VSP4_LIQUID_TEMPLATE &&
                           !options.template_id && options.template_jinja.empty();
  if (liquid_only) {
    return Err{LumiraError::template_validation(
        "VSP5 does not support liquid templates; use template_jinja or template_id instead")};
  }
  Vsp4Overrides overrides{true, true, std::nullopt};
  if (options.template_id) {
    const std::string& id = *options.template_id;
    if (id == "vsp5") {
      overrides.jinja_text = VSP5_TEMPLATE;
    } else if (id == "vsp5-strict") {
      overrides.jinja_text = VSP5_STRICT_TEMPLATE;
    } else if (id == "vsp5-no-escape") {
      overrides.jinja_text = VSP5_NO_ESCAPE_TEMPLATE;
    } else {
      return Err{unknown_template_id(id)};
    }
    overrides.jinja_builtin = true;
  } else if (options.template_jinja.empty()) {
    overrides.jinja_text = VSP5_TEMPLATE;
    overrides.jinja_builtin = true;
  } else {
    overrides.jinja_text = options.template_jinja;
  }
  return plan_ref_vsp4(options, overrides, tools);
}

Result<RenderPlan, LumiraError> to_plan(Result<PlanRef, LumiraError> ref) {
  if (!ref.ok()) return Err{std::move(ref).error()};
  PlanRef& plan = ref.value();
  return RenderPlan{plan.engine, std::string(plan.text), plan.builtin, std::move(plan.variables)};
}

Result<std::string, LumiraError> render_ref(Result<PlanRef, LumiraError> ref) {
  if (!ref.ok()) return Err{std::move(ref).error()};
  PlanRef& plan = ref.value();
  static constexpr VariableAlias kSharedTools[] = {{"tools", "available_tools"}};
  auto prompt = plan.shared_tools ? render_jinja_template(plan.text, plan.builtin, plan.variables, kSharedTools)
                                  : render_template(plan.engine, plan.text, plan.builtin, plan.variables);
  json::dispose(plan.variables);
  return prompt;
}

}  // namespace

Result<VSP3JinjaTemplates, LumiraError> VSP3JinjaTemplates::from_str(std::string_view id) {
  if (id == "vsp3-v1") return VSP3JinjaTemplates(V1);
  if (id == "vsp3-v2") return VSP3JinjaTemplates(V2);
  if (id == "vsp3-v3") return VSP3JinjaTemplates(V3);
  return Err{unknown_template_id(id)};
}

std::string_view VSP3JinjaTemplates::text() const {
  switch (value_) {
    case V2: return VSP3_V2_TEMPLATE;
    case V3: return VSP3_V3_TEMPLATE;
    case V1: break;
  }
  return VSP3_V1_TEMPLATE;
}

Result<VSP4JinjaTemplates, LumiraError> VSP4JinjaTemplates::from_str(std::string_view id) {
  if (id == "vsp4-v1") return VSP4JinjaTemplates(V1);
  if (id == "vsp4-v2") return VSP4JinjaTemplates(V2);
  if (id == "vsp4-hf" || id == "vsp4_hf") return VSP4JinjaTemplates(Hf);
  return Err{unknown_template_id(id)};
}

std::string_view VSP4JinjaTemplates::text() const {
  switch (value_) {
    case V2: return VSP4_V2_TEMPLATE;
    case Hf: return VSP4_HF_TEMPLATE;
    case V1: break;
  }
  return VSP4_V1_TEMPLATE;
}

Result<RenderPlan, LumiraError> plan_vsp3(const RenderVsp3Options& options) { return to_plan(plan_ref_vsp3(options, ToolsValue::Copy)); }

Result<RenderPlan, LumiraError> plan_vsp4(const RenderVsp4Options& options) {
  return to_plan(plan_ref_vsp4(options, {options.use_jinja, options.vsp5_mode, std::nullopt}, ToolsValue::Copy));
}

Result<RenderPlan, LumiraError> plan_vsp5(const RenderVsp4Options& options) { return to_plan(plan_ref_vsp5(options, ToolsValue::Copy)); }

Result<std::string, LumiraError> render_plan(const RenderPlan& plan) {
  return render_template(plan.engine, plan.template_text, plan.builtin, plan.variables);
}

Result<std::string, LumiraError> render_vsp3(const RenderVsp3Options& options) {
  return render_ref(plan_ref_vsp3(options, ToolsValue::Shared));
}

Result<std::string, LumiraError> render_vsp4(const RenderVsp4Options& options) {
  return render_ref(plan_ref_vsp4(options, {options.use_jinja, options.vsp5_mode, std::nullopt}, ToolsValue::Shared));
}

Result<std::string, LumiraError> render_vsp5(const RenderVsp4Options& options) {
  return render_ref(plan_ref_vsp5(options, ToolsValue::Shared));
}

}  // namespace lumira::templating
