// Fuzz target for rendering: any bytes that read as a render configuration (either generation's
// options record) render through every entry point that accepts them, built-in templates, the
// Liquid defaults and a caller's own Jinja or Liquid text alike, and either give a prompt or a
// LumiraError with a display text. Rendering through the plan (plan_vsp*, then render_plan), which
// copies what a render shares, gives the same result again, but for the keys that a render escapes
// where they form in the prompt, which a plan does not see. The Jinja path's message list, made in
// one pass, equals the written list converted for Jinja. With an escapes map, its keys are turned
// into the generation's special tokens, some of them holding a line break or a space as a
// template writes between items, and every built-in template of the generation must write them
// only where it would for neutral texts (templating/escape_oracle.h). Read from its flat form
// (json/flat.h), as a request captured from Python is, the configuration gives the same outcome as
// read from the document.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/flat_oracle.h"
#include "json/parse.h"
#include "json/writer.h"
#include "templating/jinja_conversion.h"
#include "templating/lib.h"
#include "templating/escape_oracle.h"
#include "templating/messages.h"

namespace {

using lumira::LumiraError;
using lumira::Result;

template <class Render, class Plan, class Options>
void check(Render render, Plan plan, const Options& options) {
  const Result<std::string, LumiraError> first = render(options);
  auto planned = plan(options);
  const Result<std::string, LumiraError> second =
      planned.ok() ? lumira::templating::render_plan(planned.value())
                   : Result<std::string, LumiraError>(lumira::Err{std::move(planned).error()});
  if (first.ok() != second.ok()) std::abort();
  if (first.ok()) {
    if (first.value() != second.value() && options.escaped_special_tokens.empty()) std::abort();
  } else {
    if (first.error().fmt().empty() || !(first.error() == second.error())) std::abort();
  }
}

template <class Options>
void check_jinja_messages(const Options& options) {
  using namespace lumira::templating;
  for (bool vsp5_mode : {false, true}) {
    auto written = messages_to_template(options.messages, options.documents, options.escaped_special_tokens);
    auto direct = messages_to_jinja_template(options.messages, options.documents, options.escaped_special_tokens,
                                             vsp5_mode);
    Result<lumira::json::Value, LumiraError> converted =
        written.ok() ? convert_messages_for_jinja(std::move(written).value(), vsp5_mode)
                     : Result<lumira::json::Value, LumiraError>(lumira::Err{std::move(written).error()});
    if (converted.ok() != direct.ok()) std::abort();
    if (!converted.ok()) {
      if (!(converted.error() == direct.error())) std::abort();
      continue;
    }
    if (lumira::json::write_compact(converted.value()) != lumira::json::write_compact(direct.value())) std::abort();
  }
}

// The special tokens that a generation's built-in templates write ("<|...|>" and "<...>" runs of
// capitals and underscores).
const std::vector<std::string>& tokens_of(char generation) {
  static const auto tokens = [] {
    std::array<std::vector<std::string>, 3> found;
    for (const auto& builtin : lumira::templating::builtin_templates()) {
      auto& list = found[static_cast<std::size_t>(builtin.id[3] - '3')];
      const std::string_view text = builtin.text;
      for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && (text[end] == '|' || text[end] == '_' || (text[end] >= 'A' && text[end] <= 'Z'))) ++end;
        if (end < text.size() && text[end] == '>' && end > at + 2) {
          std::string token(text.substr(at, end + 1 - at));
          if (std::find(list.begin(), list.end(), token) == list.end()) list.push_back(std::move(token));
        }
      }
    }
    return found;
  }();
  return tokens[static_cast<std::size_t>(generation - '3')];
}

// The escaping property over each built-in template of the generation, the map's keys made
// special tokens of it and the texts escaping leaves alone made neutral.
template <class Options, class Render>
void check_escaping(Options options, char generation, Render render) {
  using namespace lumira::templating;
  if (options.escaped_special_tokens.empty()) return;
  const auto& tokens = tokens_of(generation);
  EscapesMap escapes;
  std::size_t n = 0;
  for (const auto& [key, value] : options.escaped_special_tokens) {
    std::string token = tokens[n++ % tokens.size()];
    // A key of the fuzzer's that starts with a line break or a space puts one inside the token, at
    // the place its length gives.
    if (!key.empty() && (key[0] == '\n' || key[0] == ' ')) token.insert(1 + key.size() % (token.size() - 1), 1, key[0]);
    escapes[std::move(token)] = value;
  }
  options.escaped_special_tokens = std::move(escapes);
  const auto letter = oracle::neutral_letter(options.escaped_special_tokens);
  if (!letter) return;
  oracle::neutral_unescaped(options, *letter);
  for (const auto& builtin : builtin_templates()) {
    if (builtin.id[3] != generation) continue;
    options.use_jinja = builtin.engine == TemplateEngine::Jinja;
    if (options.use_jinja) options.template_id = std::string(builtin.id);
    if (!oracle::check_keys(render, options).failure.empty()) std::abort();
  }
}

// The flat form's reading against the document's: the same error, or the same record.
template <class Options>
void check_flat(const lumira::json::Value& config, const Result<Options, lumira::json::ReadError>& expected) {
  for (bool mappings : {false, true}) {
    lumira::json::testing::Flattened flat;
    lumira::json::testing::flatten(config, flat, mappings);
    auto read = Options::deserialize(flat.tokens);
    if (read.ok() != expected.ok()) std::abort();
    if (!read.ok()) {
      if (read.error().to_string() != expected.error().to_string()) std::abort();
      continue;
    }
    const Options& a = read.value();
    const Options& b = expected.value();
    if (a.messages != b.messages || a.documents != b.documents || a.available_tools != b.available_tools ||
        a.escaped_special_tokens != b.escaped_special_tokens || a.template_ != b.template_ ||
        a.template_jinja != b.template_jinja || a.template_id != b.template_id ||
        a.additional_template_fields != b.additional_template_fields) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumira::templating;
  auto config = lumira::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config.ok()) return 0;
  check_flat(config.value(), RenderVsp3Options::deserialize(config.value()));
  check_flat(config.value(), RenderVsp4Options::deserialize(config.value()));
  if (auto vsp3 = RenderVsp3Options::deserialize(config.value()); vsp3.ok()) {
    check(render_vsp3, plan_vsp3, vsp3.value());
    check_jinja_messages(vsp3.value());
    check_escaping(vsp3.value(), '3', render_vsp3);
  }
  if (auto vsp4 = RenderVsp4Options::deserialize(config.value()); vsp4.ok()) {
    check(render_vsp4, plan_vsp4, vsp4.value());
    check(render_vsp5, plan_vsp5, vsp4.value());
    check_escaping(vsp4.value(), '4', render_vsp4);
    check_escaping(vsp4.value(), '5', render_vsp5);
  }
  return 0;
}
