// Tools and documents for the Liquid templates: texts written once, straight from the values.
#include "templating/tools_documents.h"

#include "templating/json_text.h"

namespace lumira::templating {

using json::Value;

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

json::Value docs_to_template(const std::vector<json::Value>& documents, const EscapesMap& escapes) {
  Value list = Value::array();
  list.get_ref<Value::array_t&>().reserve(documents.size());
  for (const auto& document : documents) {
    // Without escapes the document is written as it is, sparing a copy.
    list.push_back(escapes.empty() ? json::write_spaced(document)
                                   : json::write_spaced(escape_value_special_tokens(document, escapes)));
  }
  return list;
}

}  // namespace lumira::templating
