// The built-in template texts, embedded at build time from the readable files of
// src/templating/templates/ (one file per template). They live as long as the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumira::templating {

// Generation 3, Jinja: "vsp3-v1" (the Jinja default), "vsp3-v2", "vsp3-v3".
extern const std::string_view VSP3_V1_TEMPLATE;
extern const std::string_view VSP3_V2_TEMPLATE;
extern const std::string_view VSP3_V3_TEMPLATE;
// Generation 4, Jinja: "vsp4-v1" (the Jinja default), "vsp4-v2", "vsp4-hf" (also "vsp4_hf").
extern const std::string_view VSP4_V1_TEMPLATE;
extern const std::string_view VSP4_V2_TEMPLATE;
extern const std::string_view VSP4_HF_TEMPLATE;
// Generation 5, Jinja: "vsp5" (the default), "vsp5-strict", "vsp5-no-escape".
extern const std::string_view VSP5_TEMPLATE;
extern const std::string_view VSP5_STRICT_TEMPLATE;
extern const std::string_view VSP5_NO_ESCAPE_TEMPLATE;
// The Liquid defaults of generations 3 and 4 (the defaults of the options' `template`).
extern const std::string_view DEFAULT_VSP3_LIQUID_TEMPLATE;
extern const std::string_view DEFAULT_VSP4_LIQUID_TEMPLATE;

enum class TemplateEngine { Jinja, Liquid };

// One row of the table of built-in templates.
struct BuiltinTemplate {
  std::string_view id;    // "vsp4-v2"; the Liquid defaults: "vsp3-liquid", "vsp4-liquid"
  TemplateEngine engine;
  std::string_view text;
};

// Every built-in template, each listed once.
inline constexpr std::size_t kBuiltinTemplateCount = 11;
std::span<const BuiltinTemplate, kBuiltinTemplateCount> builtin_templates();

// The row of each built-in template in builtin_templates(): what a render carries from the
// template's choice to its engine.
enum class BuiltinId : std::uint8_t {
  Vsp3V1,
  Vsp3V2,
  Vsp3V3,
  Vsp4V1,
  Vsp4V2,
  Vsp4Hf,
  Vsp5,
  Vsp5Strict,
  Vsp5NoEscape,
  Vsp3Liquid,
  Vsp4Liquid,
};
inline const BuiltinTemplate& builtin_template(BuiltinId id) { return builtin_templates()[static_cast<std::size_t>(id)]; }

}  // namespace lumira::templating
