// libFuzzer target: parse and render arbitrary template text.
//
// The input is the template; after an optional NUL byte comes a JSON document that is added to the
// variables as "input". The variables also hold a fixed set of values of every kind, so lookups,
// loops and filters have something to work on. A successful render must be repeatable with the
// same result. The operation budget is lowered so that runaway loops end quickly under sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.h"
#include "liquid/liquid.h"

namespace {

const lumira::liquid::Value& base_variables() {
  static const lumira::liquid::Value variables = lumira::liquid::convert(lumira::json::Value::parse(R"({
    "s": "Hello, Wörld ß İ", "e": "", "n": 7, "neg": -3, "f": 2.5, "z": 0, "t": true, "no": false, "nil": null,
    "a": [3, 1, "two", null, 2.5, [4, [5]], {"k": 1}], "w": ["pear", "Apple", "fig"], "empty": [],
    "h": {"k": 1, "name": "x", "list": [1, 2], "deep": {"er": "y"}},
    "items": [{"id": 2, "t": "b", "ok": true}, {"id": 1, "t": "a", "ok": false}],
    "html": "<p a='1'>x &amp; y</p><script>z</script>", "b64": "aGVsbG8=", "big": 9223372036854775807
  })")).value();
  return variables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view source = input.substr(0, split);

  lumira::liquid::Value variables = base_variables();
  if (split != std::string_view::npos) {
    auto extra = lumira::json::Value::parse(input.substr(split + 1), nullptr, false);
    if (!extra.is_discarded()) {
      auto converted = lumira::liquid::convert(lumira::json::Value{{"input", extra}});
      if (!converted) return 0;
      lumira::liquid::Object merged = base_variables().as_object();
      merged.set("input", *converted.value().as_object().find("input"));
      variables = lumira::liquid::Value::object(std::move(merged));
    }
  }

  auto parsed = lumira::liquid::parse(source, "fuzz");
  if (!parsed) {
    if (parsed.error().to_string().empty()) std::abort();
    return 0;
  }
  const lumira::liquid::RenderLimits limits{200'000};
  auto first = lumira::liquid::render(parsed.value(), variables, limits);
  auto second = lumira::liquid::render(parsed.value(), variables, limits);
  if (first.ok() != second.ok()) std::abort();
  if (first.ok() && first.value() != second.value()) std::abort();
  if (!first.ok() && first.error().to_string() != second.error().to_string()) std::abort();
  return 0;
}
