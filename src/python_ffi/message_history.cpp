// with_message_history's argument reading: each argument goes through the Python-to-JSON
// conversion and then the path-reporting reader, so its errors read like a render config's.
#include "python_ffi/python.h"

#include <string>
#include <utility>
#include <vector>

#include "chat/types.h"
#include "json/reader.h"
#include "python_ffi/args.h"
#include "python_ffi/message_history.h"
#include "python_ffi/to_json.h"

namespace lumira::python {
namespace {

// Sets ValueError "Invalid <what>: <reason>" and returns what set_value_error returns, which
// apply_message_history passes on as its own result.
bool invalid(const char* what, const std::string& reason) {
  return set_value_error(std::string("Invalid ") + what + ": " + reason);
}

// NULL when the keyword was omitted, None when it was passed explicitly; both read as an empty
// list.
bool absent(PyObject* value) { return value == nullptr || value == Py_None; }

}  // namespace

bool apply_message_history(parsing::FilterOptions& options, PyObject* messages, PyObject* documents) {
  std::vector<Message> message_list;
  if (!absent(messages)) {
    json::Value value;
    // to_json gets the same prefix, so its own conversion errors also read "Invalid messages: …".
    if (!to_json(messages, "Invalid messages: ", value)) return false;
    auto read = read_messages(value);
    if (!read.ok()) return invalid("messages", read.error().to_string());
    message_list = std::move(read).value();
  }
  std::vector<json::Value> document_list;
  if (!absent(documents)) {
    json::Value value;
    if (!to_json(documents, "Invalid documents: ", value)) return false;
    // Documents are kept as raw JSON values; here only their being a list is checked.
    auto read = json::read_as<std::vector<json::Value>>(value);
    if (!read.ok()) return invalid("documents", read.error().to_string());
    document_list = std::move(read).value();
  }
  // Reached only when both reads succeeded, so a failure leaves options unchanged.
  options.with_message_history(message_list, document_list);
  return true;
}

}  // namespace lumira::python
