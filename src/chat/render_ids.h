// The numbering of tool calls that the prompt shows and that citations in model output refer to.
//
// Every distinct tool-call id of a conversation gets a number in order of first occurrence (an
// assistant's call or a tool message alike); directly supplied documents, when there are any, take
// number 0. Row n of document_ids holds one document id per result of call n, in message order.
// The renderer and the output filter build it with the same function from the same input, so they
// agree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/types.h"
#include "json/value.h"

namespace lumira {

struct PromptRenderIds {
  std::vector<std::string> tool_call_ids;
  std::vector<std::vector<std::string>> document_ids;

  // Numbers the tool calls of `messages`, with `documents` (JSON objects) as entry 0 when there
  // are any. Never fails and checks nothing: empty and repeated ids, and calls on messages of
  // any role, are numbered like any other.
  static PromptRenderIds from_messages(const std::vector<Message>& messages, const std::vector<json::Value>& documents);

  bool operator==(const PromptRenderIds&) const = default;
};

// The value of the document's member "id" when it is a string, else "".
std::string extract_doc_id(const json::Value& document);

// The walk that numbers the tool calls: calls `visit(id, tool_message)` for every tool-call id of
// `messages` in order, with the tool message for a tool message's id (a missing id is "") and
// null for an assistant's call. A call's number is the count of distinct ids visited before its
// first visit, plus one when documents are supplied. The ids view the messages.
template <class Visit>
void visit_tool_call_ids(const std::vector<Message>& messages, Visit visit) {
  for (const auto& message : messages) {
    if (message.role == Role::Tool) {
      visit(message.tool_call_id ? std::string_view(*message.tool_call_id) : std::string_view(), &message);
    } else {
      for (const auto& call : message.tool_calls) visit(std::string_view(call.id), nullptr);
    }
  }
}

}  // namespace lumira
