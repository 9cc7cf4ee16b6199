// The public entry points: the only place where engine failures turn into Error values.
#include "liquid/liquid.h"

#include <algorithm>
#include <new>

#include "liquid/ast.h"
#include "liquid/context.h"
#include "liquid/convert.h"
#include "liquid/parser.h"
#include "liquid/render.h"

namespace lumira::liquid {
namespace {

// Runs `work`, turning every exception it throws into an Error.
template <class T, class Work>
Result<T, Error> guarded(const std::string& name, Work work) {
  // The catch order matters. Failure comes first so the engine's own errors keep their kind and
  // line. bad_alloc must precede std::exception, which would otherwise catch it as Internal.
  try {
    return work();
  } catch (detail::Failure& failure) {
    // Failures are thrown deep in the engine without the template's name, so it is filled in here.
    failure.error.name = name;
    return Err{std::move(failure.error)};
  } catch (const std::bad_alloc&) {
    return Err{Error{ErrorKind::LimitExceeded, "out of memory", name, 0, {}}};
  } catch (const std::exception& exception) {
    return Err{Error{ErrorKind::Internal, exception.what(), name, 0, {}}};
  } catch (...) {
    return Err{Error{ErrorKind::Internal, "unknown exception", name, 0, {}}};
  }
}

const Object& empty_object() {
  static const Object& kEmpty = *new Object;  // never destroyed: renders may run while the process exits
  return kEmpty;
}

}  // namespace

Result<Template, Error> parse(std::string_view source, std::string_view name) {
  const std::string name_text(name);
  return guarded<Template>(name_text, [&]() -> Template {
    Template tmpl;
    // The source is copied into shared storage before parsing because the parsed nodes hold views
    // into it; source_ keeps that storage alive as long as the Template.
    auto text = std::make_shared<const std::string>(source);
    Parser parser(*text);
    // The members are set only after parse_document returns. If it throws, the partly built
    // Template is simply dropped.
    auto root = std::make_shared<const Body>(parser.parse_document());
    tmpl.source_ = std::move(text);
    tmpl.name_ = std::make_shared<const std::string>(name_text);
    tmpl.root_ = std::move(root);
    return tmpl;
  });
}

Result<Value, Error> convert(const json::Value& variables) {
  return guarded<Value>({}, [&] { return convert_json(variables); });
}

Result<std::string, Error> detail::render_values(const Template& tmpl, const Value& variables,
                                                 const RenderLimits& limits,
                                                 const std::vector<const std::string*>* traced,
                                                 std::vector<text::Span>* spans) {
  return guarded<std::string>(tmpl.name(), [&]() -> std::string {
    if (!variables.is_nil() && variables.kind() != Value::Kind::Object) {
      detail::fail(ErrorKind::InvalidValue, "the variables must be an object");
    }
    // A nil variables value renders with a shared empty object. The operation budget comes from
    // the caller's limits.
    Context context(variables.is_nil() ? empty_object() : variables.as_object(), limits.max_operations);
    std::string out;
    // Tracing starts only when spans is given, and then traced must be non-null too; the tracing
    // render() always passes both together.
    if (spans != nullptr) context.trace(*traced, out, *spans);
    render_body(*tmpl.root_, context, out);
    return out;
  });
}

Result<std::string, Error> render(const Template& tmpl, const Value& variables, const RenderLimits& limits) {
  return detail::render_values(tmpl, variables, limits, nullptr, nullptr);
}

Result<std::string, Error> render(const Template& tmpl, const json::Value& variables, const RenderLimits& limits) {
  // Conversion failures come back from guarded with an empty name, since convert() runs outside
  // any template.
  auto converted = convert(variables);
  if (!converted) return Err{std::move(converted.error())};
  return render(tmpl, converted.value(), limits);
}

Result<std::string, Error> render(const Template& tmpl, const json::Value& variables, const RenderLimits& limits,
                                  const Tracing& tracing) {
  // The caller may list the addresses in any order. They are sorted here before convert_json
  // receives them, and traced.values is sorted below, as render_values requires.
  std::vector<const std::string*> sorted(tracing.texts.begin(), tracing.texts.end());
  std::sort(sorted.begin(), sorted.end());
  TracedStrings traced{sorted, {}};
  auto converted = guarded<Value>({}, [&] { return convert_json(variables, &traced); });
  if (!converted) return Err{std::move(converted.error())};
  std::sort(traced.values.begin(), traced.values.end());
  // spans is cleared only after conversion succeeds. When conversion fails, the caller's spans are
  // left as they were.
  if (tracing.spans != nullptr) tracing.spans->clear();
  return detail::render_values(tmpl, converted.value(), limits, &traced.values, tracing.spans);
}

}  // namespace lumira::liquid
