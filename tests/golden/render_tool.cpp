// golden_render: renders or plans one request for the golden prompt tests.
//
//   golden_render render vsp3|vsp4|vsp5 CONFIG_JSON_FILE   prints the prompt
//   golden_render plan vsp3|vsp4|vsp5 CONFIG_JSON_FILE     prints {"engine", "template", "variables"}
//
// The config file holds the JSON form of the generation's options (vsp5 reads the vsp4 form). The
// output is written as is, without a trailing newline. Any failure (usage, reading the file or
// the options, rendering) prints its text on stderr and exits with 1.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "templating/lib.h"

namespace {

using namespace lumira;
using namespace lumira::templating;

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int emit(bool plan_only, const Result<RenderPlan, LumiraError>& plan) {
  if (!plan.ok()) return fail(plan.error().fmt());
  if (plan_only) {
    json::Value out = json::Value::object();
    out["engine"] = plan.value().engine == TemplateEngine::Jinja ? "jinja" : "liquid";
    out["template"] = plan.value().template_text;
    out["variables"] = plan.value().variables;
    return print(json::write_compact(out));
  }
  auto prompt = render_plan(plan.value());
  if (!prompt.ok()) return fail(prompt.error().fmt());
  return print(prompt.value());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view usage = "usage: golden_render render|plan vsp3|vsp4|vsp5 CONFIG_JSON_FILE";
  if (argc != 4) return fail(std::string(usage));
  const std::string_view action = argv[1];
  const std::string_view generation = argv[2];
  if ((action != "render" && action != "plan") ||
      (generation != "vsp3" && generation != "vsp4" && generation != "vsp5")) {
    return fail(std::string(usage));
  }
  std::ifstream file(argv[3], std::ios::binary);
  if (!file) return fail(std::string("cannot read ") + argv[3]);
  std::stringstream buffer;
  buffer << file.rdbuf();
  auto config = json::parse(buffer.str());
  if (!config.ok()) return fail("Invalid config: " + config.error().to_string());

  const bool plan_only = action == "plan";
  if (generation == "vsp3") {
    auto options = RenderVsp3Options::deserialize(config.value());
    if (!options.ok()) return fail("Invalid config: " + options.error().to_string());
    return emit(plan_only, plan_vsp3(options.value()));
  }
  auto options = RenderVsp4Options::deserialize(config.value());
  if (!options.ok()) return fail("Invalid config: " + options.error().to_string());
  return emit(plan_only, generation == "vsp4" ? plan_vsp4(options.value()) : plan_vsp5(options.value()));
}
