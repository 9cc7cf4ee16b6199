// The table of built-in templates. The texts themselves are generated from the files of
// templating/templates/ at build time (templating/build.cmake).
#include "templating/templates.h"

#include <array>

namespace lumira::templating {

std::span<const BuiltinTemplate, kBuiltinTemplateCount> builtin_templates() {
  static const std::array<BuiltinTemplate, kBuiltinTemplateCount> table = {{
      {"vsp3-v1", TemplateEngine::Jinja, VSP3_V1_TEMPLATE},
      {"vsp3-v2", TemplateEngine::Jinja, VSP3_V2_TEMPLATE},
      {"vsp3-v3", TemplateEngine::Jinja, VSP3_V3_TEMPLATE},
      {"vsp4-v1", TemplateEngine::Jinja, VSP4_V1_TEMPLATE},
      {"vsp4-v2", TemplateEngine::Jinja, VSP4_V2_TEMPLATE},
      {"vsp4-hf", TemplateEngine::Jinja, VSP4_HF_TEMPLATE},
      {"vsp5", TemplateEngine::Jinja, VSP5_TEMPLATE},
      {"vsp5-strict", TemplateEngine::Jinja, VSP5_STRICT_TEMPLATE},
      {"vsp5-no-escape", TemplateEngine::Jinja, VSP5_NO_ESCAPE_TEMPLATE},
      {"vsp3-liquid", TemplateEngine::Liquid, DEFAULT_VSP3_LIQUID_TEMPLATE},
      {"vsp4-liquid", TemplateEngine::Liquid, DEFAULT_VSP4_LIQUID_TEMPLATE},
  }};
  // In the order of BuiltinId.
  return table;
}

}  // namespace lumira::templating
