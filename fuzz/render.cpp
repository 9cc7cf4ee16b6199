// Fuzz target for rendering: any bytes that read as a render configuration (either generation's
// options record) render through every entry point that accepts them, built-in templates, the
// Liquid defaults and a caller's own Jinja or Liquid text alike, and either give a prompt or a
// LumiraError with a display text. Rendering through the plan (plan_vsp*, then render_plan), which
// copies what a render shares, gives the same result again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "templating/lib.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumira::templating;
  auto config = lumira::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config.ok()) return 0;
  if (auto vsp3 = RenderVsp3Options::deserialize(config.value()); vsp3.ok()) {
    check(render_vsp3, plan_vsp3, vsp3.value());
  }
  if (auto vsp4 = RenderVsp4Options::deserialize(config.value()); vsp4.ok()) {
    check(render_vsp4, plan_vsp4, vsp4.value());
    check(render_vsp5, plan_vsp5, vsp4.value());
  }
  return 0;
}
