// Environment and Template: compile on add (normalise newlines, lex, parse), render through the
// Renderer, and turn the engine's internal failures into returned errors with their place.
#include "jinja/environment.h"

#include <new>

#include "jinja/ast.h"
#include "jinja/parser.h"
#include "jinja/renderer.h"
#include "jinja/runtime.h"

namespace lumira::jinja {
namespace {

// "\r\n" and "\r" become "\n"; one trailing newline is dropped unless it is kept.
std::string normalise(std::string_view source, bool keep_trailing_newline) {
  std::string out;
  // Fast path: a source with no '\r' is copied whole, and only the trailing-newline rule applies.
  if (source.find('\r') == std::string_view::npos) {
    out.assign(source);
    if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The output is never longer than the source, because each "\r\n" pair or lone '\r' becomes one
  // '\n'.
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\r') {
      out += '\n';
      // Skipping the '\n' after a '\r' keeps a pair from becoming two newlines. For example,
      // "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  // The trailing newline is dropped after conversion, so "x\r\n" becomes "x\n" and then "x".
  if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Error placed(Error error, const std::string& name) {
  if (error.line != 0) error.name = name;
  return error;
}

}  // namespace

const std::string& Template::name() const { return program_->name; }

Result<std::string, Error> Template::render(const json::Value& variables) const { return render(variables, {}); }

Result<std::string, Error> Template::render(const json::Value& variables, std::span<const NamedValue> named) const {
  std::string out;
  // The text is built in a local string, so a failed render returns no partial output here.
  auto rendered = render(variables, named, out);
  if (!rendered.ok()) return Err{std::move(rendered).error()};
  return out;
}

Result<std::monostate, Error> Template::render(const json::Value& variables, std::span<const NamedValue> named,
                                               std::string& out) const {
  // A fresh arena per call means values built during the render are freed when it returns.
  memory::Arena arena;
  return render(variables, named, out, arena);
}

Result<std::monostate, Error> Template::render(const json::Value& variables, std::span<const NamedValue> named,
                                               std::string& out, memory::Arena& arena,
                                               std::vector<text::Span>* traced) const {
  try {
    // Runtime and Renderer are built inside the try, so failures while constructing them are also
    // returned as errors.
    detail::Runtime runtime(program_->limits, arena);
    detail::Renderer renderer(*program_, variables, named, runtime);
    // The output is cleared first, so a failure leaves `out` holding only what this render wrote.
    out.clear();
    if (traced != nullptr) traced->clear();
    renderer.render(out, traced);
    return std::monostate{};
  } catch (detail::Failure& failure) {
    return Err{placed(std::move(failure.error), program_->name)};
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes "limit exceeded: out of memory", with no place.
    return Err{detail::out_of_memory()};
  }
}

Environment::Environment() = default;
Environment::Environment(EnvironmentOptions options) : options_(std::move(options)) {}
Environment::~Environment() = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;

void Environment::add_filter(std::string name, FilterFunction filter) {
  // The shared pointer lets an already compiled program keep the filter it resolved after this
  // name is replaced.
  filters_[std::move(name)] = std::make_shared<const CustomFilter>(CustomFilter{std::move(filter), {}});
}

void Environment::add_filter(std::string name, TextFilterFunction filter) {
  filters_[std::move(name)] = std::make_shared<const CustomFilter>(CustomFilter{{}, std::move(filter)});
}

Result<std::monostate, Error> Environment::add_template(std::string name, std::string_view source) {
  try {
    // The program is fully parsed before it is stored, so a failed add leaves any earlier template
    // of that name in place.
    auto program = std::make_shared<detail::Program>();
    program->name = name;
    program->source = normalise(source, options_.keep_trailing_newline);
    program->limits = options_.limits;
    detail::LexerOptions lexer{options_.trim_blocks, options_.lstrip_blocks};
    detail::parse(*program, lexer, filters_);
    // `name` is moved only in this last step, so the catch handlers still see it intact.
    templates_[std::move(name)] = std::unique_ptr<Template>(new Template(std::move(program)));
    return std::monostate{};
  } catch (detail::Failure& failure) {
    return Err{placed(std::move(failure.error), name)};
  } catch (const std::bad_alloc&) {
    return Err{detail::out_of_memory()};
  }
}

Result<const Template*, Error> Environment::get_template(std::string_view name) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) {
    // The detail holds the requested name and the line is 0, so the error carries no place.
    return Err{Error{ErrorKind::TemplateNotFound, std::string(name), {}, 0, {}}};
  }
  // The Template is owned by the map entry, so the pointer stays valid until that entry is
  // replaced.
  return static_cast<const Template*>(it->second.get());
}

Result<std::string, Error> Environment::render(std::string_view name, const json::Value& variables) const {
  auto found = get_template(name);
  if (!found.ok()) return Err{std::move(found).error()};
  return found.value()->render(variables);
}

}  // namespace lumira::jinja
