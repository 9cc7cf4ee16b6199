// Fuzz target for the Jinja engine: compile and render any text. The input is a template,
// optionally followed by "\n---\n" and a JSON object of variables (fixed chat-like variables
// otherwise). Compiling and rendering must never crash, hang or leak, whatever the text: every
// failure is an error value. A successful render must also render the same way a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jinja/environment.h"

namespace {

const lumira::json::Value& default_variables() {
  static const lumira::json::Value vars = lumira::json::Value::parse(R"({
    "messages": [{"role": "user", "content": "Hi ΣΑΣ"}, {"role": "assistant", "content": "", "tool_calls": [
      {"id": "1", "type": "function", "function": {"name": "f", "arguments": {"q": "x", "n": [1, 2.5, null]}}}]}],
    "tools": [], "documents": [{"data": {"title": "d"}}], "bos_token": "<BOS>", "add_generation_prompt": true,
    "n": 3, "big": 18446744073709551615, "f": -0.5, "s": "abc", "none": null, "flag": false})");
  return vars;
}

// Small bounds keep each run short; the limits themselves are what is being tested.
constexpr std::uint64_t kMaxOperations = 200000;
constexpr std::size_t kMaxOutputBytes = 1 << 20;

// The JSON text written straight from a value must equal the one written from its JSON document.
// A text that would pass the output limit stops the render; its document (which would hold every
// repetition of a repeated value) is not built.
lumira::Result<lumira::jinja::Value, lumira::jinja::Error> to_json_filter(const lumira::jinja::Value& input,
                                                                          std::span<const lumira::jinja::Value>,
                                                                          lumira::memory::Arena& arena) {
  auto text = lumira::jinja::to_json_text(input, kMaxOutputBytes);
  if (!text.ok() && text.error().kind == lumira::jinja::ErrorKind::LimitExceeded) return lumira::Err{text.error()};
  auto json = lumira::jinja::to_json(input);
  if (json.ok() != text.ok()) std::abort();
  if (!json.ok()) return lumira::Err{std::move(json).error()};
  if (lumira::json::write_spaced(json.value()) != text.value()) std::abort();
  return lumira::jinja::Value::string(text.value(), arena);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view source = input;
  lumira::json::Value parsed;
  const lumira::json::Value* vars = &default_variables();
  if (std::size_t split = input.find("\n---\n"); split != std::string_view::npos) {
    source = input.substr(0, split);
    parsed = lumira::json::Value::parse(input.substr(split + 5), nullptr, false);
    if (!parsed.is_discarded()) vars = &parsed;
  }
  lumira::jinja::EnvironmentOptions options;
  options.limits.max_operations = kMaxOperations;
  options.limits.max_output_bytes = kMaxOutputBytes;
  lumira::jinja::Environment env(options);
  env.add_filter("tojson", to_json_filter);
  if (!env.add_template("chat_template.jinja", source).ok()) return 0;
  auto first = env.render("chat_template.jinja", *vars);
  auto second = env.render("chat_template.jinja", *vars);
  if (first.ok() != second.ok()) std::abort();
  if (first.ok() && first.value() != second.value()) std::abort();
  if (!first.ok() && first.error().to_string() != second.error().to_string()) std::abort();
  return 0;
}
