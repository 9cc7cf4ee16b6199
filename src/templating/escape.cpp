// Special-token escaping of texts and of JSON values.
//
// A text first goes through the plain steps (`chain`): one pass per key that occurs, a growing one
// counted before it is built, so the growth budget is checked before any memory is taken. Every
// search and every step is charged to the work budget by the bytes it reads and writes. The result
// is then searched for the keys that the map's own replacements never write ("guarded" keys); one
// found there was formed by a join, and the text is escaped again from the start by `repair`.
//
// `repair` reads the text byte by byte into the output and, after each byte, looks for a key that
// ends there. A key found is replaced by its final replacement (its value after the steps of the
// keys that follow it, as the plain steps would turn it); the replacement is then read into the
// output byte by byte in the same way, so a key that it forms with the text before it is caught
// too. Only a key that lies wholly inside one replacement is left, being the map's own. The output
// never holds a guarded key. Every byte it reads and every key it compares are charged to the work
// budget, and what a replacement adds to its key's length to the growth budget, so a replacement
// that keeps forming keys ends at a budget.
//
// `prompt` first looks only near the edges of the traced texts (a key that forms must stand across
// one) and leaves the prompt alone when no key does. Otherwise `rewrite` reads the prompt again byte
// by byte, as `repair` reads a text, knowing the owner of each byte written: the template, one read
// of a traced text (the rest of a text after a replacement cut into it is a new read, so that a key
// it forms with its own earlier part is seen) or one replacement written by the pass. A key that
// ends at a byte read and whose bytes have more than one owner is escaped. An escape that takes out
// a text's byte writes at most one replacement, one that does not writes none, so a measure of
// what is left (the texts' bytes, each worth more than a replacement, plus the replacements'
// bytes) falls with every escape and the pass ends.
//
// Values are rebuilt with an explicit stack of open containers rather than by recursion
// (json::rebuild), so a value of any depth is safe. Each new container is reserved to its source's
// size before its children are added, which keeps pointers to its slots valid while a child is
// being built. When escaping changes an object key, the new key may meet an earlier one; those
// lookups go through a hash index once the object is large, so a big document costs linear time.
#include "templating/escape.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "json/tree.h"
#include "text/search.h"
#include "text/utf8.h"

namespace lumira::templating {
namespace {

using json::Value;

// Objects with more members than this find colliding keys through a hash index.
constexpr std::size_t kLinearKeyScan = 16;

// Thrown inside this file when a budget runs out; the public functions turn it into the error.
struct BudgetSpent {};

// Inserts `insert` before every character of `text` and once at its end.
void insert_at_boundaries(std::string_view text, std::string_view insert, std::string& out) {
  out.clear();
  for (char c : text) {
    if (!text::utf8::is_continuation(static_cast<unsigned char>(c))) out += insert;
    out += c;
  }
  out += insert;
}

// The first occurrence of the key of `search` in `text` at or after `from`. A match right at `from`
// is tested inline first: in a run of matches (a replacement that keeps matching the next key) that
// halves the cost of a step against two library calls per match.
std::size_t next_match(std::string_view text, const text::TextSearch& search, std::size_t from) {
  const std::string_view key = search.pattern();
  if (text.size() - from >= key.size()) {
    std::size_t i = 0;
    while (i < key.size() && text[from + i] == key[i]) ++i;
    if (i == key.size()) return from;
  }
  return search.find(text, from);
}

// What comparing a key with a text costs, in bytes of work, however soon the two differ: about what
// searching as many bytes costs.
constexpr std::size_t kKeyCompare = 16;

// Whether `key` stands in `text` at `at`, charging `charge` with the bytes compared (at least
// kKeyCompare): a map of many long keys pays for what is read, not for the keys' lengths.
template <class Charge>
bool key_at(std::string_view text, std::size_t at, std::string_view key, Charge&& charge) {
  std::size_t i = 0;
  while (i < key.size() && text[at + i] == key[i]) ++i;
  charge(std::max(i, kKeyCompare));
  return i == key.size();
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += text::utf8::is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

// What an object being filled knows of its keys.
struct KeyState {
  bool keys_changed = false;  // some key so far came out different, so collisions are possible
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> key_index;
};

// The slot of the object member with `key` (escaped): an earlier member of the same key, whose
// value is then replaced, or a new member at the end.
Value& member_slot(KeyState& state, Value& object, const std::string& source_key, std::string key) {
  auto& members = object.get_ref<Value::object_t&>();
  if (!state.keys_changed && key == source_key) {
    // Source keys are unique, so no collision is possible yet.
    members.emplace_back(std::move(key), Value());
    return members.back().second;
  }
  state.keys_changed = true;
  if (members.size() < kLinearKeyScan) {
    for (auto& member : members) {
      if (member.first == key) return member.second = Value();
    }
  } else {
    if (!state.key_index) {
      state.key_index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) {
        state.key_index->emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
      }
    }
    if (const auto found = state.key_index->find(key); found != state.key_index->end()) {
      return (members.begin() + static_cast<std::ptrdiff_t>(found->second))->second = Value();
    }
  }
  members.emplace_back(std::move(key), Value());
  // The member was reserved for, so its key never moves and the index may view it.
  if (state.key_index) state.key_index->emplace(members.back().first, members.size() - 1);
  return members.back().second;
}

LumiraError budget_error(bool growth, std::size_t max_bytes) {
  const std::string limit = std::to_string(max_bytes);
  return LumiraError::template_validation(
      growth ? "escaped_special_tokens: escaping would lengthen the request's texts by more than " + limit + " bytes"
             : "escaped_special_tokens: escaping the request's texts would search and write more than " + limit +
                   " bytes");
}

}  // namespace

// The map in the form the passes use, built on first use.
struct Escaper::Prepared {
  struct Key {
    std::string_view text;
    text::TextSearch search;  // of `text`
    std::string_view value;
    std::optional<std::string> final_value;  // the value after the later steps, made on demand
  };
  std::optional<std::string_view> empty_value;  // the empty key's value; it is always the first step
  std::vector<Key> keys;                        // the other keys, in order
  std::size_t longest = 0;
  // Guarded keys (per key; made on demand): none of the final replacements holds them.
  std::optional<std::vector<bool>> guarded;
  // For repair: the keys (indices, in order) by their last byte.
  std::optional<std::array<std::vector<std::uint32_t>, 256>> by_last_byte;
  // For a key across an edge between two bytes: each two bytes side by side in a key, with the key
  // and the place of the second, sorted by the two bytes.
  struct Pair {
    std::uint16_t bytes;
    std::uint32_t key;
    std::uint32_t second;
    bool operator<(const Pair& other) const { return bytes < other.bytes; }
  };
  std::optional<std::vector<Pair>> by_pair;
};

Escaper::Escaper(const EscapesMap& escapes, std::size_t max_growth, std::size_t max_work)
    : escapes_(escapes), max_growth_(max_growth), max_work_(max_work), budget_{max_growth, max_work} {}

Escaper::~Escaper() = default;

namespace {

// The passes over one Escaper's state; they throw BudgetSpent.
class Passes {
 public:
  using Prepared = Escaper::Prepared;

  Passes(const EscapesMap& escapes, std::unique_ptr<Prepared>& prepared, Escaper::Budget& budget)
      : prepared_(prepared), budget_(budget) {
    if (!prepared_) {
      prepared_ = std::make_unique<Prepared>();
      for (const auto& [key, value] : escapes) {
        if (key.empty()) {
          prepared_->empty_value = value;
          continue;
        }
        prepared_->keys.push_back({key, text::TextSearch(key), value, std::nullopt});
        prepared_->longest = std::max(prepared_->longest, key.size());
      }
    }
  }

  // The escaped form of one text.
  std::string text(std::string_view text) {
    bool changed = false;
    std::string result = chain(text, 0, true, &changed);
    if (!changed || !holds_guarded_key(result)) return result;
    const std::string_view raw[] = {text};
    std::string repaired;
    repair(raw, std::span<std::string>(&repaired, 1));
    return repaired;
  }

  // The escaped forms of texts that may stand side by side.
  void adjacent(std::span<std::string> texts) {
    std::vector<std::string> results;
    results.reserve(texts.size());
    bool joined = false;
    for (const std::string& text : texts) {
      bool changed = false;
      results.push_back(chain(text, 0, true, &changed));
      joined = joined || (changed && holds_guarded_key(results.back()));
    }
    joined = joined || joins_across(results);
    if (!joined) {
      for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::move(results[i]);
      return;
    }
    std::vector<std::string_view> raw(texts.begin(), texts.end());
    std::vector<std::string> repaired(texts.size());
    repair(raw, repaired);
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::move(repaired[i]);
  }

  // The escaped form of a prompt whose traced texts stand at `spans` (Escaper::prompt).
  void prompt(std::string& prompt, std::span<const text::Span> spans) {
    if (prepared_->longest < 2 || !crosses_edge(prompt, spans)) return;
    rewrite(prompt, spans);
  }

 private:
  void charge_work(std::size_t bytes) {
    if (bytes > budget_.work) throw BudgetSpent{};
    budget_.work -= bytes;
  }

  void charge_growth(std::size_t bytes) {
    if (bytes > budget_.growth) {
      budget_.growth_spent = true;
      throw BudgetSpent{};
    }
    budget_.growth -= bytes;
  }

  // Whether key `k` occurs in `text`, its search charged.
  bool occurs(std::size_t k, std::string_view text) {
    charge_work(text.size());
    return prepared_->keys[k].search.find(text) != text::TextSearch::npos;
  }

  // The plain steps from key `first` on (the empty key's step too when `with_empty`). `changed`,
  // when given, tells whether any step found its key: if none did, the result holds no key.
  std::string chain(std::string_view text, std::size_t first, bool with_empty, bool* changed = nullptr) {
    std::string current;
    std::string next;
    std::string_view view = text;
    bool owned = false;
    if (with_empty && prepared_->empty_value && !prepared_->empty_value->empty()) {
      const std::string_view insert = *prepared_->empty_value;
      const std::size_t inserted = (characters(text) + 1) * insert.size();
      charge_growth(inserted);
      charge_work(text.size() + inserted);
      insert_at_boundaries(text, insert, current);
      view = current;
      owned = true;
    }
    for (std::size_t k = first; k < prepared_->keys.size(); ++k) {
      const text::TextSearch& search = prepared_->keys[k].search;
      const std::string_view key = prepared_->keys[k].text;
      const std::string_view value = prepared_->keys[k].value;
      charge_work(view.size());
      std::size_t found = search.find(view);
      if (found == std::string_view::npos) continue;
      // A step that can grow the text is counted first, so that the budgets are checked before the
      // memory is taken; one that cannot is charged for what it read again and wrote.
      const bool grows = value.size() > key.size();
      std::size_t size = view.size();
      if (grows) {
        std::size_t count = 0;
        for (std::size_t at = found; at != std::string_view::npos; at = next_match(view, search, at + key.size())) {
          ++count;
        }
        // count * value.size() cannot wrap: both are bounded by the request's own size.
        size = view.size() - count * key.size() + count * value.size();
        charge_growth(size - view.size());
        charge_work(view.size() + size);
      }
      // Written through a pointer into the sized text: a dense run of matches costs a copy each
      // rather than two appends.
      next.resize(size);
      char* out = next.data();
      std::size_t from = 0;
      while (found != std::string_view::npos) {
        out = std::copy(view.data() + from, view.data() + found, out);
        out = std::copy(value.begin(), value.end(), out);
        from = found + key.size();
        found = next_match(view, search, from);
      }
      out = std::copy(view.data() + from, view.data() + view.size(), out);
      next.resize(static_cast<std::size_t>(out - next.data()));
      if (!grows) charge_work(view.size() + next.size());
      current.swap(next);
      view = current;
      owned = true;
    }
    if (changed != nullptr) *changed = owned;
    return owned ? std::move(current) : std::string(text);
  }

  // The final replacement of key `k`: its value after the steps of the keys that follow it.
  const std::string& final_value(std::size_t k) {
    Prepared::Key& key = prepared_->keys[k];
    if (!key.final_value) key.final_value = chain(key.value, k + 1, false);
    return *key.final_value;
  }

  const std::vector<bool>& guarded() {
    if (!prepared_->guarded) {
      std::vector<std::string_view> finals;
      std::string empty_final;
      if (prepared_->empty_value) {
        empty_final = chain(*prepared_->empty_value, 0, false);
        finals.push_back(empty_final);
      }
      for (std::size_t k = 0; k < prepared_->keys.size(); ++k) finals.push_back(final_value(k));
      std::vector<bool> guarded(prepared_->keys.size(), true);
      for (std::size_t k = 0; k < prepared_->keys.size(); ++k) {
        for (std::string_view written : finals) {
          if (occurs(k, written)) {
            guarded[k] = false;
            break;
          }
        }
      }
      prepared_->guarded = std::move(guarded);
    }
    return *prepared_->guarded;
  }

  bool holds_guarded_key(std::string_view text) {
    for (std::size_t k = 0; k < prepared_->keys.size(); ++k) {
      if (occurs(k, text) && guarded()[k]) return true;
    }
    return false;
  }

  // Whether a key stands across a boundary between two of `texts` written one after another. Any
  // key counts, the map's own output too: a replacement lies within one text, so a key across a
  // boundary was joined there. Only the bytes within reach of a boundary are looked at.
  bool joins_across(const std::vector<std::string>& texts) {
    const std::size_t reach = prepared_->longest - 1;
    if (reach == 0) return false;
    std::string window;
    for (std::size_t boundary = 1; boundary < texts.size(); ++boundary) {
      // Up to `reach` bytes before the boundary, gathered backwards across short texts.
      window.clear();
      std::size_t left = 0;
      for (std::size_t t = boundary; t-- > 0 && left < reach;) {
        const std::string& text = texts[t];
        const std::size_t take = std::min(reach - left, text.size());
        window.insert(0, text, text.size() - take, take);
        left += take;
      }
      if (left == 0) continue;
      std::size_t right = 0;
      for (std::size_t t = boundary; t < texts.size() && right < reach; ++t) {
        const std::size_t take = std::min(reach - right, texts[t].size());
        window.append(texts[t], 0, take);
        right += take;
      }
      if (right == 0) continue;
      const std::string_view view = window;
      for (std::size_t k = 0; k < prepared_->keys.size(); ++k) {
        const std::string_view key = prepared_->keys[k].text;
        if (key.size() < 2) continue;
        // Occurrences that start before the boundary and end after it.
        const text::TextSearch& search = prepared_->keys[k].search;
        const std::size_t from = left + 1 >= key.size() ? left + 1 - key.size() : 0;
        charge_work(view.size());
        for (std::size_t at = search.find(view, from); at != std::string_view::npos && at < left;
             at = search.find(view, at + 1)) {
          if (at + key.size() > left) return true;
        }
      }
    }
    return false;
  }

  // Whether a key stands across an edge of one of `spans`: starts before the edge and ends after
  // it. Only the keys that end within reach of an edge are compared.
  // A key across the edge holds the two bytes on either side of it, side by side: only the keys
  // that do, placed there, are compared, so an edge costs nothing whatever the size of the map when
  // no key holds that pair.
  bool crosses_edge(std::string_view prompt, std::span<const text::Span> spans) {
    const auto& pairs = by_pair();
    const auto crosses = [&](std::size_t edge) {
      const Prepared::Pair pair{pair_of(prompt[edge - 1], prompt[edge]), 0, 0};
      charge_work(kKeyCompare);
      const auto [first, last] = std::equal_range(pairs.begin(), pairs.end(), pair);
      for (auto candidate = first; candidate != last; ++candidate) {
        const std::string_view key = prepared_->keys[candidate->key].text;
        const std::size_t start = edge - std::min<std::size_t>(edge, candidate->second);
        if (start + candidate->second != edge || start + key.size() > prompt.size()) continue;
        if (key_at(prompt, start, key, [&](std::size_t bytes) { charge_work(bytes); })) return true;
      }
      return false;
    };
    std::size_t checked = 0;  // the last edge looked at, past the first byte
    for (const text::Span& span : spans) {
      if (span.begin == span.end) continue;
      if (span.begin > 0 && span.begin != checked && crosses(span.begin)) return true;
      if (span.end < prompt.size() && crosses(span.end)) return true;
      checked = span.end;
    }
    return false;
  }

  // Escapes the keys that form in `prompt` across the edges of `spans` (Escaper::prompt).
  void rewrite(std::string& prompt, std::span<const text::Span> spans) {
    const auto& table = by_last_byte();
    // The owner of a byte: the template (0), one read of a text (odd) or one replacement written
    // here (even), each read and each replacement an owner of its own.
    constexpr std::uint32_t kTemplate = 0;
    const auto is_text = [](std::uint32_t owner) { return (owner & 1) != 0; };
    struct Run {
      std::size_t start;  // in `written`; a run lasts until the next one starts
      std::uint32_t owner;
    };
    struct Piece {
      std::string_view bytes;
      std::uint32_t owner;
      std::size_t next = 0;
    };
    std::string written;
    written.reserve(prompt.size());
    std::vector<Run> runs;       // maximal: neighbours have different owners
    std::vector<Piece> pending;  // read before the rest of the prompt, the last first
    std::deque<std::string> kept;  // the template's bytes taken back from `written` to read again
    std::uint32_t owners = 0;      // owners made so far
    const auto new_owner = [&](bool text) { return (++owners << 1) | (text ? 1u : 0u); };
    std::size_t at = 0;    // the next byte of the prompt
    std::size_t span = 0;  // the first span not read to its end
    std::uint32_t span_owner = kTemplate;  // the owner of span `span`'s bytes once it is entered
    charge_work(prompt.size());

    const auto owner_at = [&](std::size_t position) {
      while (span < spans.size() && position >= spans[span].end) {
        ++span;
        span_owner = kTemplate;
      }
      if (span == spans.size() || position < spans[span].begin) return kTemplate;
      if (span_owner == kTemplate) span_owner = new_owner(true);
      return span_owner;
    };

    // Escapes the key `k` that the last bytes of `written`, from `start`, hold: takes out the
    // bytes of texts and replacements in it, keeps the template's, and writes the key's final
    // replacement where the last byte taken out stood when a text's byte was among them.
    const auto escape = [&](std::size_t start, std::size_t k) {
      std::size_t run = runs.size() - 1;
      while (runs[run].start > start) --run;
      const auto end_of = [&](std::size_t r) { return r + 1 < runs.size() ? runs[r + 1].start : written.size(); };
      std::size_t last_taken = start;
      bool text = false;
      for (std::size_t r = run; r < runs.size(); ++r) {
        if (runs[r].owner == kTemplate) continue;
        last_taken = end_of(r) - 1;
        text = text || is_text(runs[r].owner);
      }
      std::string& before = kept.emplace_back();
      std::size_t taken_out = 0;
      for (std::size_t r = run; r < runs.size(); ++r) {
        const std::size_t from = std::max(runs[r].start, start);
        const std::size_t to = std::min(end_of(r), last_taken + 1);
        if (from >= to) break;
        if (runs[r].owner == kTemplate) {
          before.append(written, from, to - from);
        } else {
          taken_out += to - from;
        }
      }
      std::string& after = kept.emplace_back(written, last_taken + 1);
      written.resize(start);
      while (!runs.empty() && runs.back().start >= start) runs.pop_back();
      // Without a text's byte the key is made of replacements (with the template's text): they go
      // without one, so that every escape takes out a text's byte or a replacement's for good.
      const std::string_view replacement = text ? std::string_view(final_value(k)) : std::string_view();
      if (replacement.size() > taken_out) charge_growth(replacement.size() - taken_out);
      charge_work(before.size() + replacement.size() + after.size());
      pending.push_back({after, kTemplate});
      if (!replacement.empty()) pending.push_back({replacement, new_owner(false)});
      pending.push_back({before, kTemplate});
      // The rest of a text cut into is a new read of it.
      if (span_owner != kTemplate) span_owner = new_owner(true);
    };

    while (true) {
      char c;
      std::uint32_t owner;
      if (!pending.empty()) {
        Piece& piece = pending.back();
        if (piece.next == piece.bytes.size()) {
          pending.pop_back();
          continue;
        }
        c = piece.bytes[piece.next++];
        owner = piece.owner;
      } else if (at < prompt.size()) {
        owner = owner_at(at);
        c = prompt[at++];
      } else {
        break;
      }
      if (runs.empty() || runs.back().owner != owner) runs.push_back({written.size(), owner});
      written.push_back(c);
      // A key whose bytes all have one owner is the template's, a replacement's or a text's own.
      if (written.size() - runs.back().start >= prepared_->longest) continue;
      for (const std::uint32_t k : table[static_cast<unsigned char>(c)]) {
        const std::string_view key = prepared_->keys[k].text;
        if (key.size() > written.size()) continue;
        const std::size_t start = written.size() - key.size();
        if (runs.back().start <= start) continue;  // one owner
        if (!key_at(written, start, key, [&](std::size_t bytes) { charge_work(bytes); })) continue;
        escape(start, k);
        break;
      }
    }
    prompt.swap(written);
  }

  static std::uint16_t pair_of(char first, char second) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(first) << 8 | static_cast<unsigned char>(second));
  }

  const std::vector<Prepared::Pair>& by_pair() {
    if (!prepared_->by_pair) {
      auto& pairs = prepared_->by_pair.emplace();
      for (std::size_t k = 0; k < prepared_->keys.size(); ++k) {
        const std::string_view key = prepared_->keys[k].text;
        charge_work(key.size());
        for (std::size_t i = 1; i < key.size(); ++i) {
          pairs.push_back({pair_of(key[i - 1], key[i]), static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i)});
        }
      }
      std::stable_sort(pairs.begin(), pairs.end());
    }
    return *prepared_->by_pair;
  }

  const std::array<std::vector<std::uint32_t>, 256>& by_last_byte() {
    if (!prepared_->by_last_byte) {
      auto& table = prepared_->by_last_byte.emplace();
      for (std::size_t k = 0; k < prepared_->keys.size(); ++k) {
        table[static_cast<unsigned char>(prepared_->keys[k].text.back())].push_back(static_cast<std::uint32_t>(k));
      }
    }
    return *prepared_->by_last_byte;
  }

  // Escapes `raw` (texts written one after another) into `out`, one output per text, replacing
  // every key that ends at a byte read, unless it lies wholly inside one replacement. A key that
  // spans texts is replaced in the text where it ends, the earlier texts losing their part of it.
  void repair(std::span<const std::string_view> raw, std::span<std::string> out) {
    const auto& table = by_last_byte();
    struct Source {
      std::string_view bytes;
      std::size_t next = 0;
      bool replacement = false;
      std::uint64_t instance = 0;  // the replacement's span in `written` while it is read
    };
    struct Span {
      std::size_t start;
      std::size_t end;
      std::uint64_t id;
    };
    std::string written;
    std::vector<std::size_t> ends(raw.size(), 0);
    std::vector<Span> spans;  // replacements in `written`, in order
    std::vector<Source> sources;
    std::uint64_t next_instance = 1;
    std::string expanded;

    for (std::size_t t = 0; t < raw.size(); ++t) {
      std::string_view text = raw[t];
      if (prepared_->empty_value && !prepared_->empty_value->empty()) {
        const std::size_t inserted = (characters(text) + 1) * prepared_->empty_value->size();
        charge_growth(inserted);
        charge_work(text.size() + inserted);
        insert_at_boundaries(text, *prepared_->empty_value, expanded);
        text = expanded;
      }
      charge_work(text.size());
      sources.push_back({text});
      while (!sources.empty()) {
        Source& source = sources.back();
        if (source.next == source.bytes.size()) {
          sources.pop_back();
          continue;
        }
        const char c = source.bytes[source.next++];
        if (source.replacement &&
            (spans.empty() || spans.back().id != source.instance || spans.back().end != written.size())) {
          // A replacement starts, or resumes after another one cut in: a span of its own.
          source.instance = next_instance++;
          spans.push_back({written.size(), written.size(), source.instance});
        }
        written.push_back(c);
        if (source.replacement) spans.back().end = written.size();

        std::size_t hit = prepared_->keys.size();
        std::size_t start = 0;
        for (const std::uint32_t k : table[static_cast<unsigned char>(c)]) {
          const std::string_view key = prepared_->keys[k].text;
          if (key.size() > written.size()) continue;
          charge_work(key.size());
          const std::size_t at = written.size() - key.size();
          if (std::memcmp(written.data() + at, key.data(), key.size()) != 0) continue;
          if (!spans.empty() && spans.back().end == written.size() && spans.back().start <= at) continue;
          hit = k;
          start = at;
          break;
        }
        if (hit == prepared_->keys.size()) continue;

        written.resize(start);
        while (!spans.empty() && spans.back().start >= start) spans.pop_back();
        if (!spans.empty() && spans.back().end > start) spans.back().end = start;
        for (std::size_t e = t; e-- > 0 && ends[e] > start;) ends[e] = start;
        const std::string& replacement = final_value(hit);
        const std::size_t key_size = prepared_->keys[hit].text.size();
        if (replacement.size() > key_size) charge_growth(replacement.size() - key_size);
        charge_work(replacement.size());
        if (!replacement.empty()) sources.push_back({replacement, 0, true, 0});
      }
      ends[t] = written.size();
    }
    std::size_t from = 0;
    for (std::size_t t = 0; t < raw.size(); ++t) {
      out[t].assign(written, from, ends[t] - from);
      from = ends[t];
    }
  }

  std::unique_ptr<Prepared>& prepared_;
  Escaper::Budget& budget_;
};

}  // namespace

// Runs `escape`, turning a spent budget into the error; once one is spent, every later text of the
// render fails too.
template <class Escape>
auto Escaper::budgeted(Escape&& escape) -> decltype(escape()) {
  try {
    return escape();
  } catch (const BudgetSpent&) {
    budget_.growth = 0;
    budget_.work = 0;
    return Err{budget_error(budget_.growth_spent, budget_.growth_spent ? max_growth_ : max_work_)};
  }
}

Result<std::string, LumiraError> Escaper::text(std::string_view text) {
  if (empty()) return std::string(text);
  return budgeted([&]() -> Result<std::string, LumiraError> { return Passes(escapes_, prepared_, budget_).text(text); });
}

Result<bool, LumiraError> Escaper::adjacent_texts(std::span<std::string> texts) {
  if (empty()) return true;
  return budgeted([&]() -> Result<bool, LumiraError> {
    if (texts.size() == 1) {
      texts[0] = Passes(escapes_, prepared_, budget_).text(texts[0]);
    } else {
      Passes(escapes_, prepared_, budget_).adjacent(texts);
    }
    return true;
  });
}

Result<bool, LumiraError> Escaper::prompt(std::string& prompt, std::span<const text::Span> texts) {
  if (empty() || texts.empty()) return true;
  return budgeted([&]() -> Result<bool, LumiraError> {
    Passes(escapes_, prepared_, budget_).prompt(prompt, texts);
    return true;
  });
}

Result<json::Value, LumiraError> Escaper::value(const json::Value& value) {
  return budgeted([&]() -> Result<json::Value, LumiraError> {
    Passes passes(escapes_, prepared_, budget_);
    const auto escape = [&](const std::string& text) { return empty() ? text : passes.text(text); };
    return json::rebuild<KeyState>(
        value,
        [&](const Value& source, Value& target) {
          switch (source.type()) {
            case Value::value_t::string:
              target = escape(source.get_ref<const std::string&>());
              return false;
            case Value::value_t::array:
              target = Value::array();
              target.get_ref<Value::array_t&>().reserve(source.size());
              return !source.empty();
            case Value::value_t::object:
              target = Value::object();
              target.get_ref<Value::object_t&>().reserve(source.size());
              return !source.empty();
            default:
              target = source;
              return false;
          }
        },
        [&](KeyState& state, Value& object, const std::string& source_key) -> Value& {
          return member_slot(state, object, source_key, escape(source_key));
        });
  });
}

Result<std::string, LumiraError> escape_special_tokens(std::string_view text, const EscapesMap& escapes) {
  return Escaper(escapes).text(text);
}

Result<json::Value, LumiraError> escape_value_special_tokens(const json::Value& value, const EscapesMap& escapes) {
  return Escaper(escapes).value(value);
}

Result<json::Value, LumiraError> escape_array_special_tokens(const json::Value& list, const EscapesMap& escapes) {
  return escape_value_special_tokens(list, escapes);
}

Result<json::Value, LumiraError> escape_document_special_tokens(const json::Value& object,
                                                                const EscapesMap& escapes) {
  return escape_value_special_tokens(object, escapes);
}

}  // namespace lumira::templating
