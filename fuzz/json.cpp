// Fuzz target for the JSON layer: any bytes either parse or fail with a positioned message; the
// verdict agrees with nlohmann's parser (except nesting past our limit); a parsed value writes to
// a canonical text that parses back to the same text; the typed reader and the escaping accept
// any parsed value without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat/types.h"
#include "json/parse.h"
#include "json/writer.h"
#include "templating/escape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = lumira::json::parse(text);
  // nlohmann's parser stops at a NUL byte as if the text ended there; compare only without one.
  const bool compare = text.find('\0') == std::string_view::npos;
  const auto theirs = compare ? lumira::json::Value::parse(text, nullptr, false) : lumira::json::Value();
  if (!ours.ok()) {
    if (ours.error().message.empty() || ours.error().line == 0) std::abort();
    if (compare && !theirs.is_discarded() && ours.error().message != "recursion limit exceeded") std::abort();
    return 0;
  }
  if (compare && theirs.is_discarded()) std::abort();
  const std::string canonical = lumira::json::write_compact(ours.value());
  if (compare && lumira::json::write_compact(theirs) != canonical) std::abort();
  auto again = lumira::json::parse(canonical);
  if (!again.ok() || lumira::json::write_compact(again.value()) != canonical) std::abort();
  if (lumira::json::add_spaces(canonical) != lumira::json::write_spaced(ours.value())) std::abort();

  (void)lumira::read_messages(ours.value());
  (void)lumira::Message::deserialize(ours.value());
  const lumira::templating::EscapesMap escapes = {{"", "|"}, {"\"", "'"}, {"a", "b"}};
  (void)lumira::templating::escape_value_special_tokens(ours.value(), escapes).ok();
  return 0;
}
