// The six enumerations of a chat request: Role and ContentType of messages, and SafetyMode,
// CitationQuality, Grounding and ReasoningType of the render options.
//
// Each is a small class around an unscoped enumeration, so that its values read Role::Chatbot,
// it converts to and from its enumeration (switch, ==, assignment work as for an enum), and it
// carries its conversions: try_from (the lower-case text, in any ASCII letter case), deserialize
// (a JSON string), from_number (the number the C interface passes) and text(). The numbers and
// texts are part of the interfaces and never change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "json/reader.h"

// The members shared by the enumeration classes; `Value` is the class's own enumeration and `Last`
// its highest value (numbers run from 0 to Last).
#define LUMIRA_TEXT_ENUM_MEMBERS(Name, Last)                                            \
 public:                                                                                \
  /* The class's name and its highest number, for messages about numbers. */           \
  static constexpr std::string_view kName = #Name;                                      \
  static constexpr std::uint8_t kMaxNumber = Last;                                      \
  constexpr Name() = default;                                                           \
  constexpr Name(Value value) : value_(value) {}                                        \
  constexpr operator Value() const { return value_; }                                   \
  /* Lower-cases the ASCII letters of `text` and matches it exactly against the value   \
     texts; fails with "invalid Name '<lower-cased text>', expected one of: ...". */    \
  static Result<Name, std::string> try_from(std::string_view text);                     \
  /* Reads a JSON string as try_from does ("invalid type: ..., expected a string"). */  \
  static Result<Name, json::ReadError> deserialize(const json::Value& value);          \
  /* The value with this number, or none. */                                            \
  static std::optional<Name> from_number(std::uint32_t number);                         \
  constexpr std::uint8_t number() const { return static_cast<std::uint8_t>(value_); }   \
  /* The lower-case text, e.g. "chatbot". */                                            \
  std::string_view text() const;                                                        \
                                                                                        \
 private:                                                                               \
  Value value_ = Value{}

namespace lumira {

class Role {
 public:
  enum Value : std::uint8_t { Unknown = 0, System = 1, User = 2, Chatbot = 3, Tool = 4 };
  LUMIRA_TEXT_ENUM_MEMBERS(Role, Tool);
};

class ContentType {
 public:
  enum Value : std::uint8_t { Unknown = 0, Text = 1, Thinking = 2, Image = 3, Document = 4, Multipart = 5 };
  LUMIRA_TEXT_ENUM_MEMBERS(ContentType, Multipart);
};

class SafetyMode {
 public:
  enum Value : std::uint8_t { Unknown = 0, None = 1, Strict = 2, Contextual = 3 };
  LUMIRA_TEXT_ENUM_MEMBERS(SafetyMode, Contextual);
};

class CitationQuality {
 public:
  enum Value : std::uint8_t { Unknown = 0, Off = 1, On = 2 };
  LUMIRA_TEXT_ENUM_MEMBERS(CitationQuality, On);
};

class Grounding {
 public:
  enum Value : std::uint8_t { Unknown = 0, Enabled = 1, Disabled = 2 };
  LUMIRA_TEXT_ENUM_MEMBERS(Grounding, Disabled);
};

class ReasoningType {
 public:
  enum Value : std::uint8_t { Unknown = 0, Enabled = 1, Disabled = 2 };
  LUMIRA_TEXT_ENUM_MEMBERS(ReasoningType, Disabled);
};

}  // namespace lumira

#undef LUMIRA_TEXT_ENUM_MEMBERS
