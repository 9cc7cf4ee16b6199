// Special-token escaping: rewrites the texts taken from the caller's messages, tool results and
// documents with the replacements of the render option `escaped_special_tokens`.
//
// The replacements apply one key after another in ascending key order (byte order); each works on
// the result of the ones before it, left to right over non-overlapping occurrences. An empty key
// matches at every character boundary.
//
// Escaping exists so that a caller's text cannot put a key of the map into a prompt, so two ways
// around the plain steps are closed:
// - A step whose replacement joins the text around it can form a key again: deleting
//   "<|EOT|>" from "<|EO<|EOT|>T|>" leaves "<|EOT|>". A key left in the result that none of the
//   map's own replacements writes is such a join, and the text is then escaped by a slower pass
//   that escapes again wherever a replacement forms a key with what stands before it.
// - Texts that a template writes one after another can join into a key ("<|EO" and "T|>"):
//   adjacent_texts escapes them as a run, with the same pass when the run forms a key across two
//   of them.
// A key that one of the map's replacements writes (as "&" in "&amp;") is the map's own output and
// is left where it stands. Texts whose steps form no key come out exactly as the plain steps make
// them.
//
// The texts of one render share a byte budget (kMaxEscapedBytes): a map whose replacements feed
// each other ("a" -> "aa", "aa" -> "aaaa", ...) fails the render instead of growing without end.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "jinja/limits.h"
#include "json/value.h"

namespace lumira::templating {

// Text to find -> replacement, sorted by key in byte order (std::string compares bytes unsigned).
using EscapesMap = std::map<std::string, std::string>;

// The bytes that escaping may write in one render, every step of every text counted: the engines'
// output limit, which no prompt can pass anyway.
inline constexpr std::size_t kMaxEscapedBytes = jinja::Limits{}.max_output_bytes;

// The escaping of one render: the map, prepared once, and the budget that its texts share. Every
// failure is TemplateValidation "escaped_special_tokens: ...".
class Escaper {
 public:
  // REQUIRES: `escapes` outlives the escaper.
  explicit Escaper(const EscapesMap& escapes, std::size_t max_bytes = kMaxEscapedBytes);
  Escaper(EscapesMap&&, std::size_t = 0) = delete;  // the map must outlive the escaper
  ~Escaper();
  Escaper(const Escaper&) = delete;  // holds the render's budget
  Escaper& operator=(const Escaper&) = delete;

  // True iff the map is empty: every text stays as it is.
  bool empty() const noexcept { return escapes_.empty(); }

  // `text` escaped.
  Result<std::string, LumiraError> text(std::string_view text);
  // Replaces each of `texts` by its escaped form. The texts may stand side by side in a prompt:
  // a key that would form across two of them is escaped as in one text.
  Result<bool, LumiraError> adjacent_texts(std::span<std::string> texts);
  // A new value with every string inside it escaped, object keys included, at any depth; null,
  // booleans and numbers unchanged. Keys that become equal make one member, at the first one's
  // position with the last one's value.
  Result<json::Value, LumiraError> value(const json::Value& value);

  // The map in the form the passes use (escape.cpp).
  struct Prepared;

 private:
  const EscapesMap& escapes_;
  std::unique_ptr<Prepared> prepared_;  // built on first use
  std::size_t max_bytes_;
  std::size_t remaining_;
};

// `text` with every replacement of `escapes` applied in key order (an Escaper of its own).
Result<std::string, LumiraError> escape_special_tokens(std::string_view text, const EscapesMap& escapes);

// A new value with every string inside it escaped, object keys included, at any depth; null,
// booleans and numbers unchanged.
Result<json::Value, LumiraError> escape_value_special_tokens(const json::Value& value, const EscapesMap& escapes);
// A new list: element k is escape_value_special_tokens of element k. REQUIRES: list.is_array().
Result<json::Value, LumiraError> escape_array_special_tokens(const json::Value& list, const EscapesMap& escapes);
// A new object with escaped keys and values. Keys that become equal make one member, at the first
// one's position with the last one's value. REQUIRES: object.is_object().
Result<json::Value, LumiraError> escape_document_special_tokens(const json::Value& object,
                                                                const EscapesMap& escapes);

}  // namespace lumira::templating
