// The template engines behind the renderer. Every use of jinja::Environment and liquid::parse
// lives here, and so does the one mapping from engine errors to LumiraError.
//
// The compiled built-in templates sit in a table parallel to builtin_templates(); each slot is
// filled once under std::call_once (a failed compile is kept as its error, so every call reports
// it the same way) and read-only afterwards. Callers' templates that compile are kept in a small
// cache keyed by engine and text, least recently used first out; a text that fails to compile is
// compiled (and fails) again on every call. Both engines allow one compiled template to be
// rendered by many threads at once, so entries are shared, each held by the renders using it.
#include "templating/engines.h"

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory/arena.h"

namespace lumira::templating {
namespace {

// Operation budgets of the built-in path. A 10,000-message conversation with 3,000 tool calls and
// their results (about 2 MB of prompt) takes up to 0.9 million steps through the built-in Jinja
// layouts and 0.4 million operations through the Liquid ones. The Jinja budget is raised tenfold
// over the engine's default so that longer conversations keep a wide margin (about fifty times
// that one); the Liquid default already leaves such a margin. Both stay finite, and the output
// stays under the engines' 64 MB text bound.
constexpr std::uint64_t kBuiltinJinjaOperations = 50'000'000;
constexpr std::uint64_t kBuiltinLiquidOperations = liquid::kMaxOperations;

LumiraError from_jinja(const jinja::Error& error) { return LumiraError::jinja(error.to_string()); }
LumiraError from_liquid(const liquid::Error& error) { return LumiraError::liquid(error.to_string()); }

struct CompiledBuiltin {
  std::once_flag once;
  std::optional<jinja::Environment> jinja_env;  // holds the compiled Jinja template
  const jinja::Template* jinja_template = nullptr;
  std::optional<liquid::Template> liquid_template;
  std::optional<LumiraError> error;  // a compile failure, reported by every use
};

// The built-in template of `engine` whose text is `text`, if any.
std::optional<BuiltinId> builtin_of_text(TemplateEngine engine, std::string_view text) {
  auto table = builtin_templates();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].engine == engine && table[i].text == text) return static_cast<BuiltinId>(i);
  }
  return std::nullopt;
}

const CompiledBuiltin& compiled_builtin(BuiltinId id) {
  // Never destroyed: renders may run while the process exits.
  static auto& slots = *new std::array<CompiledBuiltin, kBuiltinTemplateCount>;
  CompiledBuiltin& slot = slots[static_cast<std::size_t>(id)];
  std::call_once(slot.once, [&slot, id] {
    // Compiled during the first render that needs it, and kept for the process.
    const BuiltinTemplate& entry = builtin_template(id);
    if (entry.engine == TemplateEngine::Jinja) {
      auto env = get_jinja_env(kJinjaTemplateName, entry.text, builtin_jinja_limits());
      if (!env.ok()) {
        slot.error = from_jinja(env.error());
        return;
      }
      slot.jinja_env.emplace(std::move(env).value());
      auto found = slot.jinja_env->get_template(kJinjaTemplateName);
      if (!found.ok()) {
        slot.error = from_jinja(found.error());
        return;
      }
      slot.jinja_template = found.value();
    } else {
      auto parsed = liquid::parse(entry.text);
      if (!parsed.ok()) {
        slot.error = from_liquid(parsed.error());
        return;
      }
      slot.liquid_template.emplace(std::move(parsed).value());
    }
  });
  return slot;
}

Result<std::monostate, LumiraError> render_jinja(const jinja::Template& tmpl, const json::Value& variables,
                                                 std::span<const jinja::NamedValue> named, std::string& out,
                                                 memory::Arena& arena, const PromptTrace& trace) {
  auto rendered = tmpl.render(variables, named, out, arena, trace.spans);
  if (!rendered.ok()) return Err{from_jinja(rendered.error())};
  return std::monostate{};
}

Result<std::monostate, LumiraError> render_liquid(const liquid::Template& tmpl, const json::Value& variables,
                                                  const liquid::RenderLimits& limits, std::string& out,
                                                  const PromptTrace& trace) {
  auto rendered = trace.spans != nullptr
                      ? liquid::render(tmpl, variables, limits, liquid::Tracing{trace.liquid_texts, trace.spans})
                      : liquid::render(tmpl, variables, limits);
  if (!rendered.ok()) return Err{from_liquid(rendered.error())};
  out = std::move(rendered).value();
  return std::monostate{};
}

}  // namespace

jinja::Limits builtin_jinja_limits() {
  jinja::Limits limits;
  limits.max_operations = kBuiltinJinjaOperations;
  return limits;
}

liquid::RenderLimits builtin_liquid_limits() {
  liquid::RenderLimits limits;
  limits.max_operations = kBuiltinLiquidOperations;
  return limits;
}

Result<jinja::Value, jinja::Error> tojson(const jinja::Value& value, std::span<const jinja::Value>,
                                          memory::Arena& arena) {
  auto text = jinja::to_json_text(value);
  if (!text.ok()) return Err{std::move(text).error()};
  return jinja::Value::string(text.value(), arena);
}

namespace {
// What the environments register: tojson's text written where it goes, without a string value
// in between when it is printed.
Result<std::monostate, jinja::Error> append_tojson(const jinja::Value& value, std::span<const jinja::Value>,
                                                   std::string& out) {
  return jinja::append_json_text(value, out);
}
}  // namespace

Result<jinja::Environment, jinja::Error> get_jinja_env(std::string_view name, std::string_view source,
                                                      const jinja::Limits& limits) {
  jinja::EnvironmentOptions options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  options.keep_trailing_newline = false;
  options.limits = limits;
  jinja::Environment env(std::move(options));
  env.add_filter("tojson", jinja::TextFilterFunction(&append_tojson));
  auto added = env.add_template(std::string(name), source);
  if (!added.ok()) return Err{std::move(added).error()};
  return env;
}

namespace {

// A caller's template, compiled with the engines' default limits.
struct CompiledCaller {
  std::string text;                             // the key
  std::optional<jinja::Environment> jinja_env;  // holds the compiled Jinja template
  const jinja::Template* jinja_template = nullptr;
  std::optional<liquid::Template> liquid_template;
};

// Bounds of the cache: a server that renders a few templates of its own keeps them all; one that
// gets a new text with every request compiles each once, as without the cache, and holds at most
// this much text (a compiled template takes some times the memory of its text).
constexpr std::size_t kMaxCachedTemplates = 64;
constexpr std::size_t kMaxCachedTextBytes = std::size_t{1} << 20;

class CallerTemplates {
 public:
  // The compiled `text`, from the cache or compiled now (and kept); a compile failure as the
  // engine's error.
  Result<std::shared_ptr<const CompiledCaller>, LumiraError> get(TemplateEngine engine, std::string_view text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = index_[slot(engine)].find(text);
      if (found != index_[slot(engine)].end()) {
        order_.splice(order_.begin(), order_, found->second);
        return std::shared_ptr<const CompiledCaller>(found->second->compiled);
      }
    }
    auto compiled = compile(engine, text);
    if (!compiled.ok()) return compiled;
    if (text.size() <= kMaxCachedTextBytes) keep(engine, compiled.value());
    return compiled;
  }

 private:
  struct Entry {
    TemplateEngine engine;
    std::shared_ptr<const CompiledCaller> compiled;
  };
  using Order = std::list<Entry>;

  static std::size_t slot(TemplateEngine engine) { return engine == TemplateEngine::Jinja ? 0 : 1; }

  // Compiled outside the lock, into the heap: the entry outlives the render that compiles it.
  static Result<std::shared_ptr<const CompiledCaller>, LumiraError> compile(TemplateEngine engine,
                                                                           std::string_view text) {
    auto compiled = std::make_shared<CompiledCaller>();
    compiled->text = std::string(text);
    if (engine == TemplateEngine::Jinja) {
      auto env = get_jinja_env(kJinjaTemplateName, compiled->text);
      if (!env.ok()) return Err{from_jinja(env.error())};
      compiled->jinja_env.emplace(std::move(env).value());
      auto found = compiled->jinja_env->get_template(kJinjaTemplateName);
      if (!found.ok()) return Err{from_jinja(found.error())};
      compiled->jinja_template = found.value();
    } else {
      auto parsed = liquid::parse(compiled->text);
      if (!parsed.ok()) return Err{from_liquid(parsed.error())};
      compiled->liquid_template.emplace(std::move(parsed).value());
    }
    return std::shared_ptr<const CompiledCaller>(std::move(compiled));
  }

  void keep(TemplateEngine engine, const std::shared_ptr<const CompiledCaller>& compiled) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& index = index_[slot(engine)];
    if (index.contains(compiled->text)) return;  // another thread kept the same text meanwhile
    order_.push_front(Entry{engine, compiled});
    index.emplace(compiled->text, order_.begin());
    bytes_ += compiled->text.size();
    while (order_.size() > kMaxCachedTemplates || bytes_ > kMaxCachedTextBytes) {
      const Entry& oldest = order_.back();
      bytes_ -= oldest.compiled->text.size();
      index_[slot(oldest.engine)].erase(oldest.compiled->text);
      order_.pop_back();
    }
  }

  std::mutex mutex_;
  Order order_;  // most recently used first
  // Per engine, text -> its entry; the keys view the entries' texts.
  std::unordered_map<std::string_view, Order::iterator> index_[2];
  std::size_t bytes_ = 0;
};

CallerTemplates& caller_templates() {
  // Never destroyed: renders may run while the process exits.
  static CallerTemplates* cache = new CallerTemplates;
  return *cache;
}

}  // namespace

Result<std::monostate, LumiraError> render_builtin(BuiltinId id, const json::Value& variables,
                                                   std::span<const jinja::NamedValue> named, std::string& out,
                                                   memory::Arena& arena, const PromptTrace& trace) {
  const CompiledBuiltin& compiled = compiled_builtin(id);
  if (compiled.error) return Err{*compiled.error};
  if (builtin_template(id).engine == TemplateEngine::Jinja) {
    return render_jinja(*compiled.jinja_template, variables, named, out, arena, trace);
  }
  return render_liquid(*compiled.liquid_template, variables, builtin_liquid_limits(), out, trace);
}

Result<std::monostate, LumiraError> render_caller_template(TemplateEngine engine, std::string_view text,
                                                           const json::Value& variables,
                                                           std::span<const jinja::NamedValue> named,
                                                           std::string& out, memory::Arena& arena,
                                                           const PromptTrace& trace) {
  auto compiled = caller_templates().get(engine, text);
  if (!compiled.ok()) return Err{std::move(compiled).error()};
  const CompiledCaller& caller = *compiled.value();
  if (engine == TemplateEngine::Jinja) {
    return render_jinja(*caller.jinja_template, variables, named, out, arena, trace);
  }
  return render_liquid(*caller.liquid_template, variables, {}, out, trace);
}

Result<std::string, LumiraError> render_template(TemplateEngine engine, std::string_view text, bool builtin,
                                                 const json::Value& variables) {
  const std::optional<BuiltinId> id = builtin ? builtin_of_text(engine, text) : std::nullopt;
  std::string out;
  memory::Arena arena;
  auto rendered = id ? render_builtin(*id, variables, {}, out, arena)
                     : render_caller_template(engine, text, variables, {}, out, arena);
  if (!rendered.ok()) return Err{std::move(rendered).error()};
  return out;
}

}  // namespace lumira::templating
