// JSON string escaping and RawJsonString, on top of the canonical reader and writer.
#include "templating/json_text.h"

#include "json/parse.h"

namespace lumira::templating {

std::string json_escape_string(std::string_view text) {
  // Text with nothing to escape is returned as a copy without going through the writer, e.g. abc
  // gives abc.
  if (!json::needs_escape(text)) return std::string(text);
  std::string escaped;
  // Escape sequences only lengthen the text, so a little room past its size spares most regrowth.
  escaped.reserve(text.size() + 8);
  json::write_string_content(text, escaped);
  return escaped;
}

Result<json::Value, LumiraError> RawJsonString::to_value() const {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{LumiraError::json(parsed.error().to_string())};
  return std::move(parsed).value();
}

Result<std::string, LumiraError> RawJsonString::write_compact() const {
  // Parsing first means that invalid text fails with the Json error of to_value and is never
  // written, while valid text is rewritten compactly, e.g. { "a" : 1 } gives {"a":1}.
  auto value = to_value();
  if (!value.ok()) return Err{std::move(value).error()};
  return json::write_compact(value.value());
}

}  // namespace lumira::templating
