// The golden corpus's configs, for the C++ programs that render it (the golden test, the template
// benchmark, the profile training): the built-in templates, how a request's file becomes the
// config of one of them, as tests/golden/corpus.py builds it, and the render of such a config.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "templating/lib.h"

namespace lumira::golden {

struct BuiltinTemplate {
  const char* name;
  const char* generation;  // "vsp3", "vsp4", "vsp5"
  const char* group;       // the request's key with the generation's own options
  const char* choice;      // the options that choose the template
};

inline constexpr BuiltinTemplate kBuiltinTemplates[] = {
    {"vsp3-liquid", "vsp3", "vsp3", R"({})"},
    {"vsp3-v1", "vsp3", "vsp3", R"({"use_jinja": true, "template_id": "vsp3-v1"})"},
    {"vsp3-v2", "vsp3", "vsp3", R"({"use_jinja": true, "template_id": "vsp3-v2"})"},
    {"vsp3-v3", "vsp3", "vsp3", R"({"use_jinja": true, "template_id": "vsp3-v3"})"},
    {"vsp4-liquid", "vsp4", "vsp4", R"({})"},
    {"vsp4-v1", "vsp4", "vsp4", R"({"use_jinja": true, "template_id": "vsp4-v1"})"},
    {"vsp4-v2", "vsp4", "vsp4", R"({"use_jinja": true, "template_id": "vsp4-v2"})"},
    {"vsp4-hf", "vsp4", "vsp4", R"({"use_jinja": true, "template_id": "vsp4-hf"})"},
    {"vsp5", "vsp5", "vsp4", R"({"template_id": "vsp5"})"},
    {"vsp5-strict", "vsp5", "vsp4", R"({"template_id": "vsp5-strict"})"},
    {"vsp5-no-escape", "vsp5", "vsp4", R"({"template_id": "vsp5-no-escape"})"},
};

// Sets the keys that choose `t` in `config`.
inline void choose(json::Value& config, const BuiltinTemplate& t) {
  const json::Value choice = json::parse(t.choice).value();
  for (const auto& [key, value] : choice.items()) config[key] = value;
}

// The config of a request file's value through `t`: the request's shared "options", then the keys
// of its group, then the keys that choose the template. REQUIRES: request holds t.group.
inline json::Value corpus_config(const json::Value& request, const BuiltinTemplate& t) {
  json::Value config = request.value("options", json::Value::object());
  for (const auto& [key, value] : request[t.group].items()) config[key] = value;
  choose(config, t);
  return config;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The prompt of `config` through its generation's entry point, or "error: " and the error's text.
inline std::string render(std::string_view generation, const json::Value& config) {
  using namespace lumira::templating;
  if (generation == "vsp3") {
    auto options = RenderVsp3Options::deserialize(config);
    if (!options.ok()) return "error: " + options.error().to_string();
    auto prompt = render_vsp3(options.value());
    return prompt.ok() ? prompt.value() : "error: " + prompt.error().fmt();
  }
  auto options = RenderVsp4Options::deserialize(config);
  if (!options.ok()) return "error: " + options.error().to_string();
  auto prompt = generation == "vsp4" ? render_vsp4(options.value()) : render_vsp5(options.value());
  return prompt.ok() ? prompt.value() : "error: " + prompt.error().fmt();
}

}  // namespace lumira::golden
