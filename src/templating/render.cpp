// The render entry points: conversions, variables, template choice, then the engine.
//
// Each entry point first makes a plan: which engine, which template text (a view of a built-in
// constant or of the options' own text, so nothing is copied on the way) and the variables. The
// public plan_vsp* copy the text out; render_vsp* hand the view straight to the engine layer.
// Generation 5 renders through the generation-4 plan with Jinja forced on and raw tool names,
// without copying the request. Jinja's variables are engine values (jinja_variables): the
// request's texts borrowed, the tools' schemas read in place, "tools" the very value of
// "available_tools"; a render binds them over the caller's fields, read in place, and only a plan
// makes the variables object, their JSON form. Everything a render builds lives in the arena its
// entry point makes (or is given), given back at once at its end; the prompt goes into the
// caller's string.
#include "templating/render.h"

#include <optional>
#include <utility>

#include "memory/arena.h"
#include "memory/spare_text.h"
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
  std::optional<BuiltinId> builtin;  // set when the text is a built-in template's
  json::Value variables;  // Liquid's variables object
  // Jinja's: the lists as engine values, and the variables (jinja_variables) bound over the
  // caller's own fields, which are read in place.
  std::optional<JinjaValues> lists = std::nullopt;
  std::optional<JinjaVariables> named = std::nullopt;
  const json::Value* fields = nullptr;
};

// What a plan takes besides the options: which engine, the Jinja conversion's mode, and the Jinja
// text when render_vsp5 chose it already (a built-in id or the caller's text).
struct PlanChoices {
  bool use_jinja;
  bool vsp5_mode;
  std::optional<std::string_view> jinja_text = std::nullopt;  // the caller's text
  std::optional<BuiltinId> jinja_builtin = std::nullopt;      // or a built-in one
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

// The Liquid text of the options: the built-in template when the text is the default.
PlanRef liquid_plan(std::string_view text, BuiltinId builtin, json::Value variables) {
  const std::string_view builtin_text = builtin_template(builtin).text;
  if (text == builtin_text) return {TemplateEngine::Liquid, builtin_text, builtin, std::move(variables)};
  return {TemplateEngine::Liquid, text, std::nullopt, std::move(variables)};
}

// What differs between the generations' plans.
template <class Options>
struct Generation;

template <>
struct Generation<RenderVsp3Options> {
  using JinjaTemplates = VSP3JinjaTemplates;
  static constexpr BuiltinId kLiquidDefault = BuiltinId::Vsp3Liquid;
  static json::Value variables(const RenderVsp3Options& options, ConvertedLists lists) {
    return vsp3_variables(options, std::move(lists));
  }
};

template <>
struct Generation<RenderVsp4Options> {
  using JinjaTemplates = VSP4JinjaTemplates;
  static constexpr BuiltinId kLiquidDefault = BuiltinId::Vsp4Liquid;
  static json::Value variables(const RenderVsp4Options& options, ConvertedLists lists) {
    return vsp4_variables(options, std::move(lists));
  }
};

// The plan of either generation: the conversions, then the Liquid variables or the Jinja variables
// with their substitutions, then the Jinja text: chosen beforehand, by id, the caller's text, or
// the generation's first template. `escaper` is the request's one escaper: its texts and its
// prompt share the escaping budget.
template <class Options>
Result<PlanRef, LumiraError> plan_ref(const Options& options, const PlanChoices& choices, Escaper& escaper,
                                      memory::Arena& arena) {
  using G = Generation<Options>;
  if (!choices.use_jinja) {
    auto messages = messages_to_template(options.messages, options.documents, escaper);
    if (!messages.ok()) return Err{std::move(messages).error()};
    auto documents = docs_to_template(options.documents, escaper);
    if (!documents.ok()) return Err{std::move(documents).error()};
    ConvertedLists lists{std::move(messages).value(), std::move(documents).value(),
                         tools_to_template(options.available_tools)};
    return liquid_plan(options.template_, G::kLiquidDefault, G::variables(options, std::move(lists)));
  }

  // One path for the Jinja variables: engine values, which a render binds and a plan takes the
  // JSON form of.
  auto built =
      jinja_values_of(options.messages, options.available_tools, options.documents, escaper, choices.vsp5_mode, arena);
  if (!built.ok()) return Err{std::move(built).error()};
  PlanRef plan{TemplateEngine::Jinja, {}, std::nullopt, json::Value(), std::move(built).value()};
  plan.named = jinja_variables(options, *plan.lists, arena);
  plan.fields = &options.additional_template_fields;
  using Templates = typename G::JinjaTemplates;
  if (choices.jinja_text) {
    plan.text = *choices.jinja_text;
  } else if (choices.jinja_builtin) {
    plan.builtin = choices.jinja_builtin;
  } else if (options.template_id) {
    auto chosen = Templates::from_str(*options.template_id);
    if (!chosen.ok()) return Err{std::move(chosen).error()};
    plan.builtin = chosen.value().builtin();
  } else if (!options.template_jinja.empty()) {
    plan.text = options.template_jinja;
  } else {
    plan.builtin = Templates(Templates::V1).builtin();
  }
  if (plan.builtin) plan.text = builtin_template(*plan.builtin).text;
  return plan;
}

Result<PlanRef, LumiraError> plan_ref_vsp3(const RenderVsp3Options& options, Escaper& escaper,
                                           memory::Arena& arena) {
  if (has_multipart(options.messages)) {
    return Err{LumiraError::template_validation("multipart content type is not supported for vesper 3")};
  }
  return plan_ref(options, {options.use_jinja, false}, escaper, arena);
}

Result<PlanRef, LumiraError> plan_ref_vsp4(const RenderVsp4Options& options, Escaper& escaper,
                                           memory::Arena& arena) {
  return plan_ref(options, {options.use_jinja, options.vsp5_mode}, escaper, arena);
}

Result<PlanRef, LumiraError> plan_ref_vsp5(const RenderVsp4Options& options, Escaper& escaper,
                                           memory::Arena& arena) {
  const bool liquid_only = !options.use_jinja && options.template_ != DEFAULT_VSP4_LIQUID_TEMPLATE &&
                           !options.template_id && options.template_jinja.empty();
  if (liquid_only) {
    return Err{LumiraError::template_validation(
        "VSP5 does not support liquid templates; use template_jinja or template_id instead")};
  }
  PlanChoices choices{true, true};
  if (options.template_id) {
    const std::string& id = *options.template_id;
    if (id == "vsp5") {
      choices.jinja_builtin = BuiltinId::Vsp5;
    } else if (id == "vsp5-strict") {
      choices.jinja_builtin = BuiltinId::Vsp5Strict;
    } else if (id == "vsp5-no-escape") {
      choices.jinja_builtin = BuiltinId::Vsp5NoEscape;
    } else {
      return Err{unknown_template_id(id)};
    }
  } else if (options.template_jinja.empty()) {
    choices.jinja_builtin = BuiltinId::Vsp5;
  } else {
    choices.jinja_text = options.template_jinja;
  }
  return plan_ref(options, choices, escaper, arena);
}

Result<RenderPlan, LumiraError> to_plan(Result<PlanRef, LumiraError> ref) {
  if (!ref.ok()) return Err{std::move(ref).error()};
  PlanRef& plan = ref.value();
  if (plan.engine == TemplateEngine::Jinja) plan.variables = jinja_variables_object(*plan.fields, *plan.named);
  return RenderPlan{plan.engine, std::string(plan.text), plan.builtin.has_value(), std::move(plan.variables)};
}

Result<std::monostate, LumiraError> render_engine(PlanRef& plan, std::string& out, memory::Arena& arena,
                                                  const PromptTrace& trace) {
  if (plan.engine == TemplateEngine::Liquid) {
    if (plan.builtin) return render_builtin(*plan.builtin, plan.variables, {}, out, arena, trace);
    return render_caller_template(plan.engine, plan.text, plan.variables, {}, out, arena, trace);
  }
  // A hand-built record's fields that are not an object add nothing, as in a plan.
  static const json::Value& kNoFields = *new json::Value;  // never destroyed: renders may run while exiting
  const json::Value& fields = plan.fields->is_object() ? *plan.fields : kNoFields;
  if (plan.builtin) return render_builtin(*plan.builtin, fields, *plan.named, out, arena, trace);
  return render_caller_template(TemplateEngine::Jinja, plan.text, fields, *plan.named, out, arena, trace);
}

// The engine's prompt, then, with escapes, the keys that form in it across the edges of the
// caller's texts escaped where they form (Escaper::prompt).
Result<std::monostate, LumiraError> render_ref(Result<PlanRef, LumiraError> ref, Escaper& escaper, std::string& out,
                                               memory::Arena& arena) {
  if (!ref.ok()) return Err{std::move(ref).error()};
  if (escaper.empty()) return render_engine(ref.value(), out, arena, {});
  std::vector<text::Span> texts;
  auto rendered = render_engine(ref.value(), out, arena, {&texts, escaper.traced()});
  if (!rendered.ok()) return rendered;
  if (auto escaped = escaper.prompt(out, texts); !escaped.ok()) return Err{std::move(escaped).error()};
  return std::monostate{};
}

template <class Options>
using RenderInto = Result<std::monostate, LumiraError> (*)(const Options&, std::string&);

// Renders into the thread's spare text (memory/spare_text.h) and hands the caller its own string.
template <class Options>
Result<std::string, LumiraError> to_text(RenderInto<Options> render_into, const Options& options) {
  memory::SpareText buffer;
  auto rendered = render_into(options, buffer.text());
  if (!rendered.ok()) return Err{std::move(rendered).error()};
  return buffer.take();
}

}  // namespace

Result<VSP3JinjaTemplates, LumiraError> VSP3JinjaTemplates::from_str(std::string_view id) {
  if (id == "vsp3-v1") return VSP3JinjaTemplates(V1);
  if (id == "vsp3-v2") return VSP3JinjaTemplates(V2);
  if (id == "vsp3-v3") return VSP3JinjaTemplates(V3);
  return Err{unknown_template_id(id)};
}

BuiltinId VSP3JinjaTemplates::builtin() const {
  switch (value_) {
    case V2: return BuiltinId::Vsp3V2;
    case V3: return BuiltinId::Vsp3V3;
    case V1: break;
  }
  return BuiltinId::Vsp3V1;
}

std::string_view VSP3JinjaTemplates::text() const { return builtin_template(builtin()).text; }

Result<VSP4JinjaTemplates, LumiraError> VSP4JinjaTemplates::from_str(std::string_view id) {
  if (id == "vsp4-v1") return VSP4JinjaTemplates(V1);
  if (id == "vsp4-v2") return VSP4JinjaTemplates(V2);
  if (id == "vsp4-hf" || id == "vsp4_hf") return VSP4JinjaTemplates(Hf);
  return Err{unknown_template_id(id)};
}

BuiltinId VSP4JinjaTemplates::builtin() const {
  switch (value_) {
    case V2: return BuiltinId::Vsp4V2;
    case Hf: return BuiltinId::Vsp4Hf;
    case V1: break;
  }
  return BuiltinId::Vsp4V1;
}

std::string_view VSP4JinjaTemplates::text() const { return builtin_template(builtin()).text; }

Result<RenderPlan, LumiraError> plan_vsp3(const RenderVsp3Options& options) {
  memory::Arena arena;
  Escaper escaper(options.escaped_special_tokens);
  return to_plan(plan_ref_vsp3(options, escaper, arena));
}

Result<RenderPlan, LumiraError> plan_vsp4(const RenderVsp4Options& options) {
  memory::Arena arena;
  Escaper escaper(options.escaped_special_tokens);
  return to_plan(plan_ref_vsp4(options, escaper, arena));
}

Result<RenderPlan, LumiraError> plan_vsp5(const RenderVsp4Options& options) {
  memory::Arena arena;
  Escaper escaper(options.escaped_special_tokens);
  return to_plan(plan_ref_vsp5(options, escaper, arena));
}

Result<std::string, LumiraError> render_plan(const RenderPlan& plan) {
  return render_template(plan.engine, plan.template_text, plan.builtin, plan.variables);
}

Result<std::monostate, LumiraError> render_vsp3_into(const RenderVsp3Options& options, std::string& out,
                                                     memory::Arena& arena) {
  Escaper escaper(options.escaped_special_tokens);
  return render_ref(plan_ref_vsp3(options, escaper, arena), escaper, out, arena);
}

Result<std::monostate, LumiraError> render_vsp4_into(const RenderVsp4Options& options, std::string& out,
                                                     memory::Arena& arena) {
  Escaper escaper(options.escaped_special_tokens);
  return render_ref(plan_ref_vsp4(options, escaper, arena), escaper, out, arena);
}

Result<std::monostate, LumiraError> render_vsp5_into(const RenderVsp4Options& options, std::string& out,
                                                     memory::Arena& arena) {
  Escaper escaper(options.escaped_special_tokens);
  return render_ref(plan_ref_vsp5(options, escaper, arena), escaper, out, arena);
}

Result<std::monostate, LumiraError> render_vsp3_into(const RenderVsp3Options& options, std::string& out) {
  memory::Arena arena;
  return render_vsp3_into(options, out, arena);
}

Result<std::monostate, LumiraError> render_vsp4_into(const RenderVsp4Options& options, std::string& out) {
  memory::Arena arena;
  return render_vsp4_into(options, out, arena);
}

Result<std::monostate, LumiraError> render_vsp5_into(const RenderVsp4Options& options, std::string& out) {
  memory::Arena arena;
  return render_vsp5_into(options, out, arena);
}

Result<std::string, LumiraError> render_vsp3(const RenderVsp3Options& options) {
  return to_text(render_vsp3_into, options);
}

Result<std::string, LumiraError> render_vsp4(const RenderVsp4Options& options) {
  return to_text(render_vsp4_into, options);
}

Result<std::string, LumiraError> render_vsp5(const RenderVsp4Options& options) {
  return to_text(render_vsp5_into, options);
}

}  // namespace lumira::templating
