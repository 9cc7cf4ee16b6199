// The property that special-token escaping keeps, shared by the unit tests and the render fuzz
// target: a prompt holds each key of the escapes map exactly as often as the prompt of the same
// request whose escaped texts are replaced by neutral letters of the same length does, that is,
// only where the template itself writes it.
//
// Only the keys that none of the map's own replacements writes are counted (a key that a
// replacement writes, as "&" in "&amp;", comes back whenever the caller writes the key it
// replaces). The texts that escaping leaves alone (system texts, images, tool calls and
// definitions, instructions, extra fields) are made neutral in both requests by neutral_unescaped,
// since a caller may write any key there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templating/escape.h"
#include "templating/options.h"
#include "text/utf8.h"

namespace lumira::templating::oracle {

// A letter that no key of `escapes` holds, or nullopt when every candidate is taken.
inline std::optional<char> neutral_letter(const EscapesMap& escapes) {
  for (char c : std::string_view("xqzjkwvyXQZJKWVY0123456789")) {
    const bool taken = std::any_of(escapes.begin(), escapes.end(),
                                   [c](const auto& entry) { return entry.first.find(c) != std::string::npos; });
    if (!taken) return c;
  }
  return std::nullopt;
}

// `letter` once per character of `text`.
inline std::string letters(std::string_view text, char letter) {
  std::size_t count = 0;
  for (char c : text) count += text::utf8::is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return std::string(count, letter);
}

// `value` with every string made letters and every object key a distinct run of letters.
inline json::Value neutral_json(const json::Value& value, char letter) {
  if (value.is_string()) return letters(value.get_ref<const std::string&>(), letter);
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(neutral_json(item, letter));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    std::size_t n = 0;
    for (const auto& [key, item] : value.items()) out[std::string(++n, letter)] = neutral_json(item, letter);
    return out;
  }
  return value;
}

// The keys of `escapes` that no replacement writes: a key's final replacement is its value after
// the steps of the later keys (the empty key's value after every other step).
inline std::vector<std::string> guarded_keys(const EscapesMap& escapes) {
  std::vector<std::string> finals;
  for (auto entry = escapes.begin(); entry != escapes.end(); ++entry) {
    EscapesMap later(std::next(entry), escapes.end());
    auto final_value = escape_special_tokens(entry->second, later);
    finals.push_back(final_value.ok() ? final_value.value() : entry->second);
  }
  std::vector<std::string> keys;
  for (const auto& entry : escapes) {
    const std::string& key = entry.first;
    if (key.empty()) continue;
    const bool written = std::any_of(finals.begin(), finals.end(),
                                     [&](const std::string& text) { return text.find(key) != std::string::npos; });
    if (!written) keys.push_back(key);
  }
  return keys;
}

// Occurrences of each of `keys` in `text` (left to right, not overlapping).
inline std::vector<std::size_t> key_counts(std::string_view text, const std::vector<std::string>& keys) {
  std::vector<std::size_t> counts;
  for (const auto& key : keys) {
    std::size_t count = 0;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) ++count;
    counts.push_back(count);
  }
  return counts;
}

// Makes neutral, in place, every text of the request that escaping leaves alone, and chooses the
// built-in templates.
template <class Options>
void neutral_unescaped(Options& options, char letter) {
  for (auto& message : options.messages) {
    for (auto& item : message.content) {
      if (message.role == Role::System && item.text) item.text = letters(*item.text, letter);
      if (item.image) item.image->template_placeholder = letters(item.image->template_placeholder, letter);
      if (item.multipart) {
        for (auto& nested : *item.multipart) {
          if (nested.image) nested.image->template_placeholder = letters(nested.image->template_placeholder, letter);
        }
      }
    }
    for (auto& call : message.tool_calls) {
      call.name = letters(call.name, letter);
      call.parameters = "{}";
    }
  }
  for (auto& tool : options.available_tools) {
    tool.name = letters(tool.name, letter);
    tool.description = letters(tool.description, letter);
    tool.parameters = json::Value::object();
  }
  const auto neutral = [&](std::optional<std::string>& text) {
    if (text) text = letters(*text, letter);
  };
  neutral(options.dev_instruction);
  neutral(options.response_prefix);
  neutral(options.json_schema);
  if constexpr (requires { options.platform_instruction; }) neutral(options.platform_instruction);
  options.additional_template_fields = json::Value::object();
  options.template_ = Options{}.template_;
  options.template_jinja.clear();
}

// Makes neutral, in place, every text that escaping applies to.
template <class Options>
void neutral_escaped(Options& options, char letter) {
  for (auto& message : options.messages) {
    for (auto& item : message.content) {
      if (message.role != Role::System && item.text) item.text = letters(*item.text, letter);
      if (item.thinking) item.thinking = letters(*item.thinking, letter);
      if (item.document) item.document = neutral_json(*item.document, letter);
      if (item.multipart) {
        for (auto& nested : *item.multipart) {
          if (nested.text) nested.text = letters(*nested.text, letter);
          if (nested.document) nested.document = neutral_json(*nested.document, letter);
        }
      }
    }
  }
  for (auto& document : options.documents) document = neutral_json(document, letter);
}

// What check_keys found: whether both renders gave a prompt, and a description of the first
// key that the prompt holds more or less often than its neutral twin (empty when none).
struct KeyCheck {
  bool rendered = false;
  std::string failure;
};

// Renders `options` (its unescaped texts already neutral) and its neutral twin, and compares the
// guarded keys' counts. Nothing is compared when a render fails or no neutral letter is free.
template <class Options, class Render>
KeyCheck check_keys(Render render, const Options& options) {
  const auto letter = neutral_letter(options.escaped_special_tokens);
  if (!letter) return {};
  const auto prompt = render(options);
  Options neutral = options;
  neutral_escaped(neutral, *letter);
  const auto neutral_prompt = render(neutral);
  if (!prompt.ok() || !neutral_prompt.ok()) return {};
  const std::vector<std::string> keys = guarded_keys(options.escaped_special_tokens);
  const auto counts = key_counts(prompt.value(), keys);
  const auto expected = key_counts(neutral_prompt.value(), keys);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (counts[k] != expected[k]) {
      return {true, "key " + keys[k] + " occurs " + std::to_string(counts[k]) + " times, the template writes it " +
                        std::to_string(expected[k]) + " times\nprompt:\n" + prompt.value()};
    }
  }
  return {true, {}};
}

}  // namespace lumira::templating::oracle
