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
// - Whatever a template writes between texts, or leaves out, a key can form in the prompt across
//   the edge of a text: "<|SEP" + a line break + "KEY|>", or "<|EO" and "T|>" with a skipped item
//   between them. The engines trace where the prompt holds the texts (jinja::Value::traced,
//   liquid::Tracing), and `prompt` escapes every key that stands across the edge of one of them.
// A key that one of the map's replacements writes (as "&" in "&amp;") is the map's own output and
// is left where it stands. Texts whose steps form no key come out exactly as the plain steps make
// them, and a prompt in which no key stands across the edge of a text stays as the engine wrote
// it.
//
// The texts of one render share two budgets: what escaping may add to them (kMaxEscapeGrowth), so
// that a map whose replacements feed each other ("a" -> "aa", "aa" -> "aaaa", ...) fails the render
// instead of growing without end, and the bytes its steps may search and write (kMaxEscapeWork),
// so that a large map over large texts fails instead of taking time in proportion to their product.
// Searches take linear time whatever the keys (text::TextSearch).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "jinja/limits.h"
#include "json/value.h"
#include "text/span.h"

namespace lumira::templating {

// Text to find -> replacement, sorted by key in byte order (std::string compares bytes unsigned).
using EscapesMap = std::map<std::string, std::string>;

// The bytes by which escaping may lengthen the texts of one render: half the engines' output limit,
// so that the text a step writes and the one it reads fit in that limit together.
inline constexpr std::size_t kMaxEscapeGrowth = jinja::Limits{}.max_output_bytes / 2;
// The bytes that the steps of one render may search and write, every key over every text counted:
// 3,000 keys over a 1 MB text reach it in 0.14 s, where 30 keys over 4 MB of text that holds them
// all take some 250 MB.
inline constexpr std::size_t kMaxEscapeWork = std::size_t{1} << 30;

// The escaping of one render: the map, prepared once, and the budgets that its texts share. Every
// failure is TemplateValidation "escaped_special_tokens: ...".
class Escaper {
 public:
  // REQUIRES: `escapes` outlives the escaper.
  explicit Escaper(const EscapesMap& escapes, std::size_t max_growth = kMaxEscapeGrowth,
                   std::size_t max_work = kMaxEscapeWork);
  Escaper(EscapesMap&&, std::size_t = 0, std::size_t = 0) = delete;  // the map must outlive the escaper
  ~Escaper();
  Escaper(const Escaper&) = delete;  // holds the render's budgets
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

  // Escapes the keys that form in `prompt`, whose spans `texts` (in order, not overlapping) hold
  // the caller's escaped texts as the engine wrote them. A key forms there when its bytes have more
  // than one owner, one of them a text: partly a text's and partly anything else (the template's
  // own text, another text, the same text written again). Each such key, found where it ends, is
  // escaped there: the texts' bytes in it are taken out, the template's stay, and the key's final
  // replacement is written where the last byte taken out stood. That replacement and what follows
  // are read again: a key that the replacement forms with what stands around it is escaped too,
  // the replacement taken out with nothing written for it. A key wholly inside one text is the
  // text's escaping's concern, and one wholly the template's is the template's. `prompt` is left
  // as it is when no key stands across an edge of a text. The work and the growth share the
  // render's budgets.
  Result<bool, LumiraError> prompt(std::string& prompt, std::span<const text::Span> texts);

  // The strings of the Liquid variables that hold the caller's escaped texts as the templates
  // write them, by address (liquid::Tracing): noted while converting, read by the render.
  void trace(const std::string& text) { traced_.push_back(&text); }
  std::span<const std::string* const> traced() const { return traced_; }

  // The map in the form the passes use (escape.cpp).
  struct Prepared;
  // What is left of the budgets, and which one ran out.
  struct Budget {
    std::size_t growth;
    std::size_t work;
    bool growth_spent = false;
  };

 private:
  template <class Escape>
  auto budgeted(Escape&& escape) -> decltype(escape());

  const EscapesMap& escapes_;
  std::unique_ptr<Prepared> prepared_;  // built on first use
  std::size_t max_growth_;
  std::size_t max_work_;
  Budget budget_;
  std::vector<const std::string*> traced_;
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
