// The offered tools and the directly supplied documents in the forms that the Liquid templates
// read. (The Jinja path starts again from the caller's tools and documents, jinja_conversion.h.)
#pragma once

#include <vector>

#include "chat/types.h"
#include "json/writer.h"
#include "templating/escape.h"

namespace lumira::templating {

// One object per tool, in order: {"name": <name JSON-escaped>, "definition": {"description":
// <description JSON-escaped>, "json_schema": <parameters as spaced JSON text>}}; all three values
// are strings, escaped for a place between quotation marks (no special-token escaping). Returns a
// JSON array; never fails.
json::Value tools_to_template(const std::vector<Tool>& tools);

// One JSON string per document, in order: the spaced JSON text of the document with special
// tokens escaped in its keys and in every string inside it. Returns a JSON array; fails only when
// escaping passes its budget.
Result<json::Value, LumiraError> docs_to_template(const std::vector<json::Value>& documents, const EscapesMap& escapes);
// The same with the escaper of a render, whose budget the texts share.
Result<json::Value, LumiraError> docs_to_template(const std::vector<json::Value>& documents, Escaper& escaper);

}  // namespace lumira::templating
