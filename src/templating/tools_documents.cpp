// Tools and documents for the Liquid templates: texts written once, straight from the values.
#include "templating/tools_documents.h"

#include "templating/json_text.h"

namespace lumira::templating {

using json::Value;

// Each tool gives one object with name and definition members, appended in input order. The array
// is reserved to tools.size() first so that push_back never reallocates. The parameters are
// written as spaced JSON text, so a template sees "json_schema" as a string and not as a nested
// object.
json::Value tools_to_template(const std::vector<Tool>& tools) {
  Value list = Value::array();
  list.get_ref<Value::array_t&>().reserve(tools.size());
  for (const auto& tool : tools) {
    Value definition = Value::object();
    definition["description"] = json_escape_string(tool.description);
    definition["json_schema"] = json::write_spaced(tool.parameters);
    Value entry = Value::object();
    entry["name"] = json_escape_string(tool.name);
    entry["definition"] = std::move(definition);
    list.push_back(std::move(entry));
  }
  return list;
}

// Documents are escaped one after another through the one escaper. On the first failure the error
// is returned and the list built so far is dropped. Documents already escaped have still counted
// against the escaper's budget.
Result<json::Value, LumiraError> docs_to_template(const std::vector<json::Value>& documents, Escaper& escaper) {
  Value list = Value::array();
  list.get_ref<Value::array_t&>().reserve(documents.size());
  for (const auto& document : documents) {
    // Without escapes the document is written as it is, sparing a copy.
    if (escaper.empty()) {
      list.push_back(json::write_spaced(document));
      continue;
    }
    auto escaped = escaper.value(document);
    if (!escaped.ok()) return Err{std::move(escaped).error()};
    list.push_back(json::write_spaced(escaped.value()));
  }
  return list;
}

Result<json::Value, LumiraError> docs_to_template(const std::vector<json::Value>& documents, const EscapesMap& escapes) {
  // A fresh escaper is built on each call, so its budget covers only these documents.
  Escaper escaper(escapes);
  return docs_to_template(documents, escaper);
}

}  // namespace lumira::templating
