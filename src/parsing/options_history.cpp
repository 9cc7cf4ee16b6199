// FilterOptions::with_message_history: the filter's table of document ids, numbered exactly as
// the renderer numbers the tool calls of the same conversation.
#include "parsing/options.h"

#include "chat/render_ids.h"

namespace lumira::parsing {

FilterOptions& FilterOptions::with_message_history(const std::vector<Message>& messages,
                                                   const std::vector<json::Value>& documents) {
  document_ids = PromptRenderIds::from_messages(messages, documents).document_ids;
  return *this;
}

}  // namespace lumira::parsing
