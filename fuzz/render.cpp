// Fuzz target for rendering: any bytes that read as a render configuration (either generation's
// options record) render through every entry point that accepts them, built-in templates, the
// Liquid defaults and a caller's own Jinja or Liquid text alike, and either give a prompt or a
// LumiraError with a display text. Rendering through the plan (plan_vsp*, then render_plan), which
// copies what a render shares, gives the same result again. The Jinja path's message list, made
// in one pass, equals the written list converted for Jinja.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "json/writer.h"
#include "templating/jinja_conversion.h"
#include "templating/lib.h"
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
    if (first.value() != second.value()) std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumira::templating;
  auto config = lumira::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config.ok()) return 0;
  if (auto vsp3 = RenderVsp3Options::deserialize(config.value()); vsp3.ok()) {
    check(render_vsp3, plan_vsp3, vsp3.value());
    check_jinja_messages(vsp3.value());
  }
  if (auto vsp4 = RenderVsp4Options::deserialize(config.value()); vsp4.ok()) {
    check(render_vsp4, plan_vsp4, vsp4.value());
    check(render_vsp5, plan_vsp5, vsp4.value());
  }
  return 0;
}
