// The texts of the request enumerations and their conversions. Each enumeration's texts are one
// table indexed by the value's number; one shared routine does the matching and the message.
#include "chat/enums.h"

#include <array>

namespace lumira {
namespace {

// The index of the lower-cased `text` in `texts`, or the enumeration's message.
Result<std::size_t, std::string> match_text(std::string_view text, std::string_view name,
                                            std::span<const std::string_view> texts) {
  // Only the ASCII letters A to Z are lowered, one byte at a time, and every other byte passes
  // through unchanged. So "CHATBOT" matches "chatbot", but text that differs by a non-ASCII letter
  // never matches. The error message quotes this lowered copy, not the input as it was given.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The scan returns the first equal entry, and that index is the value's number. For example,
  // "Tool" becomes "tool", which is index 4 of kRoleTexts, so try_from returns Role::Tool.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (lowered == texts[i]) return i;
  }
  // For Role and the input "Admin", the message reads "invalid Role 'admin', expected one of:
  // unknown, system, user, chatbot, tool". Because "unknown" is in the tables, it is accepted like
  // any other text.
  std::string message = "invalid ";
  message += name;
  message += " '" + lowered + "', expected one of: ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) message += ", ";
    message += texts[i];
  }
  return Err{std::move(message)};
}

// Entry i of each table must be the text of the value numbered i. try_from casts the matched index
// to the value, and text() indexes the table by the value. The static_assert below checks only the
// table lengths, not their order.
constexpr std::array<std::string_view, 5> kRoleTexts = {"unknown", "system", "user", "chatbot", "tool"};
constexpr std::array<std::string_view, 6> kContentTypeTexts = {"unknown",  "text",     "thinking",
                                                               "image",    "document", "multipart"};
constexpr std::array<std::string_view, 4> kSafetyModeTexts = {"unknown", "none", "strict", "contextual"};
constexpr std::array<std::string_view, 3> kCitationQualityTexts = {"unknown", "off", "on"};
constexpr std::array<std::string_view, 3> kGroundingTexts = {"unknown", "enabled", "disabled"};
constexpr std::array<std::string_view, 3> kReasoningTypeTexts = {"unknown", "enabled", "disabled"};

}  // namespace

// from_number rejects any number at or above the table size, so Role::from_number(5) is nullopt.
// try_from passes match_text's message through unchanged.
#define LUMIRA_DEFINE_TEXT_ENUM(Name, texts)                                           \
  Result<Name, std::string> Name::try_from(std::string_view text) {                   \
    auto index = match_text(text, #Name, texts);                                       \
    if (!index.ok()) return Err{std::move(index).error()};                             \
    return Name(static_cast<Value>(index.value()));                                    \
  }                                                                                    \
  Result<Name, json::ReadError> Name::deserialize(const json::Value& value) {          \
    return json::read_as<Name>(value);                                                 \
  }                                                                                    \
  std::optional<Name> Name::from_number(std::uint32_t number) {                        \
    if (number >= texts.size()) return std::nullopt;                                   \
    return Name(static_cast<Value>(number));                                           \
  }                                                                                    \
  std::string_view Name::text() const { return texts[value_]; }

// Each line expands into the four definitions for one class. The class name is pasted as the text
// used in the message, so it reads "invalid Role ...".
LUMIRA_DEFINE_TEXT_ENUM(Role, kRoleTexts)
LUMIRA_DEFINE_TEXT_ENUM(ContentType, kContentTypeTexts)
LUMIRA_DEFINE_TEXT_ENUM(SafetyMode, kSafetyModeTexts)
LUMIRA_DEFINE_TEXT_ENUM(CitationQuality, kCitationQualityTexts)
LUMIRA_DEFINE_TEXT_ENUM(Grounding, kGroundingTexts)
LUMIRA_DEFINE_TEXT_ENUM(ReasoningType, kReasoningTypeTexts)

static_assert(Role::kMaxNumber + 1 == kRoleTexts.size() && ContentType::kMaxNumber + 1 == kContentTypeTexts.size() &&
              SafetyMode::kMaxNumber + 1 == kSafetyModeTexts.size() &&
              CitationQuality::kMaxNumber + 1 == kCitationQualityTexts.size() &&
              Grounding::kMaxNumber + 1 == kGroundingTexts.size() &&
              ReasoningType::kMaxNumber + 1 == kReasoningTypeTexts.size());

#undef LUMIRA_DEFINE_TEXT_ENUM

}  // namespace lumira
