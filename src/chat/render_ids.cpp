// PromptRenderIds: one pass over the messages with a lookup from tool-call id to number.
#include "chat/render_ids.h"

#include <string_view>
#include <unordered_map>

namespace lumira {
namespace {

// The document id that one content item of a tool message contributes to its call's row.
std::string result_doc_id(const Content& item) {
  if (item.type == ContentType::Document && item.document) return extract_doc_id(*item.document);
  if (item.type == ContentType::Multipart && item.multipart && !item.multipart->empty()) {
    const Content& first = item.multipart->front();
    if (first.document) return extract_doc_id(*first.document);
  }
  return "";
}

}  // namespace

std::string extract_doc_id(const json::Value& document) {
  if (!document.is_object()) return "";
  const auto found = document.find("id");
  if (found == document.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

PromptRenderIds PromptRenderIds::from_messages(const std::vector<Message>& messages,
                                               const std::vector<json::Value>& documents) {
  PromptRenderIds ids;
  // Views into the messages' ids, which outlive this call.
  std::unordered_map<std::string_view, std::size_t> numbers;
  auto number_of = [&](std::string_view id) {
    const auto [it, inserted] = numbers.try_emplace(id, ids.tool_call_ids.size());
    if (inserted) {
      ids.tool_call_ids.emplace_back(id);
      ids.document_ids.emplace_back();
    }
    return it->second;
  };
  if (!documents.empty()) {
    // Entry 0 stands for the supplied documents; it is not in the lookup, so a tool message
    // without an id gets an entry of its own.
    ids.tool_call_ids.emplace_back();
    auto& row = ids.document_ids.emplace_back();
    row.reserve(documents.size());
    for (const auto& document : documents) row.push_back(extract_doc_id(document));
  }
  visit_tool_call_ids(messages, [&](std::string_view id, const Message* tool_message) {
    const std::size_t n = number_of(id);
    if (tool_message == nullptr) return;
    for (const auto& item : tool_message->content) ids.document_ids[n].push_back(result_doc_id(item));
  });
  return ids;
}

}  // namespace lumira
