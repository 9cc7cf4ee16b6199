// render_vsp3, render_vsp4 and render_vsp5: the config dict is captured by the one Python-to-JSON
// conversion (the one with_message_history uses), the options record is read from its flat form
// with the path-reporting reader (no JSON document is built: json/flat.h), and the entry point of
// the same name renders it.
//
// Only the walk of the dict needs the interpreter lock: reading the options, rendering and freeing
// the request run without it, since serving stacks render on thread pools and other Python threads
// run meanwhile; so does measuring the prompt for its str (prompt_str.h). The lock is held again
// before any Python object is made or dropped (the exception, the prompt str, the captured
// references). The call makes the render's arena (memory/arena.h), in which the captured config,
// the options' reading and the render build, given back whole when the call returns; the prompt is
// written into the thread's spare text (memory/spare_text.h), of which the str is made.
#include "python_ffi/python.h"

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "memory/arena.h"
#include "memory/spare_text.h"
#include "python_ffi/args.h"
#include "python_ffi/fault.h"
#include "python_ffi/prompt_str.h"
#include "python_ffi/released_lock.h"
#include "python_ffi/render.h"
#include "python_ffi/to_json.h"
#include "templating/lib.h"

namespace lumira::python {

const char* const kRenderVsp3Doc =
    "render_vsp3(config)\n"
    "--\n"
    "\n"
    "Render a Vesper 3 format prompt.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options, every key optional (an unknown key is refused):\n"
    "  - `messages` (optional, default `[]`): List of message dicts to include in the prompt.\n"
    "    Roles \"system\", \"user\", \"chatbot\", \"tool\"; content is a list of items such as\n"
    "    {\"type\": \"text\", \"text\": \"Hi\"}.\n"
    "  - `template_id` (optional, default `None`): Built-in Jinja template: \"vsp3-v1\",\n"
    "    \"vsp3-v2\" or \"vsp3-v3\". Read only when `use_jinja` is true.\n"
    "  - `template` (optional, default: the built-in Vesper 3 Liquid template): Liquid template\n"
    "    text. Read only when `use_jinja` is false.\n"
    "  - `template_jinja` (optional, default `\"\"`): Jinja template text of your own. Read only\n"
    "    when `use_jinja` is true and `template_id` is not given.\n"
    "  - `use_jinja` (optional, default `False`): Render through a Jinja template (\"vsp3-v1\"\n"
    "    unless `template_id` or `template_jinja` says otherwise) instead of the Liquid one.\n"
    "  - `dev_instruction` (optional, default `None`): Developer instruction to include.\n"
    "  - `documents` (optional, default `[]`): Documents to include for grounding (dicts).\n"
    "  - `available_tools` (optional, default `[]`): Tools available to the model, as\n"
    "    {\"name\", \"description\", \"parameters\"} dicts.\n"
    "  - `safety_mode` (optional, default `None`): Safety mode configuration: \"none\",\n"
    "    \"strict\", \"contextual\" or \"unknown\".\n"
    "  - `citation_quality` (optional, default `\"on\"`): Citation quality setting: \"on\", \"off\"\n"
    "    or \"unknown\".\n"
    "  - `reasoning_type` (optional, default `None`): Reasoning/thinking mode configuration:\n"
    "    \"enabled\", \"disabled\" or \"unknown\".\n"
    "  - `skip_preamble` (optional, default `False`): Whether to skip the preamble section.\n"
    "  - `response_prefix` (optional, default `None`): Prefix for the response.\n"
    "  - `json_schema` (optional, default `None`): JSON schema for structured output, as JSON\n"
    "    text.\n"
    "  - `json_mode` (optional, default `False`): Whether to enable JSON mode.\n"
    "  - `additional_template_fields` (optional, default `{}`): Additional fields to\n"
    "    substitute in the template.\n"
    "  - `escaped_special_tokens` (optional, default `{}`): Special tokens to escape in the\n"
    "    output, each text mapped to its replacement.\n"
    "\n"
    "# Returns\n"
    "\n"
    "The rendered prompt string.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "prompt = render_vsp3(\n"
    "    {\"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}]}\n"
    ")\n"
    "```";

const char* const kRenderVsp4Doc =
    "render_vsp4(config)\n"
    "--\n"
    "\n"
    "Render a Vesper 4 format prompt.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options, every key optional (an unknown key is refused):\n"
    "  - `messages` (optional, default `[]`): List of message dicts to include in the prompt.\n"
    "    Roles \"system\", \"user\", \"chatbot\", \"tool\"; content is a list of items such as\n"
    "    {\"type\": \"text\", \"text\": \"Hi\"}.\n"
    "  - `template_id` (optional, default `None`): Built-in Jinja template: \"vsp4-v1\",\n"
    "    \"vsp4-v2\" or \"vsp4-hf\" (also \"vsp4_hf\"). Read only when `use_jinja` is true.\n"
    "  - `template` (optional, default: the built-in Vesper 4 Liquid template): Liquid template\n"
    "    text. Read only when `use_jinja` is false.\n"
    "  - `template_jinja` (optional, default `\"\"`): Jinja template text of your own. Read only\n"
    "    when `use_jinja` is true and `template_id` is not given.\n"
    "  - `use_jinja` (optional, default `False`): Render through a Jinja template (\"vsp4-v1\"\n"
    "    unless `template_id` or `template_jinja` says otherwise) instead of the Liquid one.\n"
    "  - `dev_instruction` (optional, default `None`): Developer instruction to include.\n"
    "  - `platform_instruction` (optional, default `None`): Platform instruction override.\n"
    "  - `documents` (optional, default `[]`): Documents to include for grounding (dicts).\n"
    "  - `available_tools` (optional, default `[]`): Tools available to the model, as\n"
    "    {\"name\", \"description\", \"parameters\"} dicts.\n"
    "  - `grounding` (optional, default `\"enabled\"`): Grounding configuration: \"enabled\",\n"
    "    \"disabled\" or \"unknown\".\n"
    "  - `reasoning_type` (optional, default `None`): Reasoning/thinking mode configuration:\n"
    "    \"enabled\", \"disabled\" or \"unknown\".\n"
    "  - `response_prefix` (optional, default `None`): Prefix for the response.\n"
    "  - `json_schema` (optional, default `None`): JSON schema for structured output, as JSON\n"
    "    text.\n"
    "  - `json_mode` (optional, default `False`): Whether to enable JSON mode.\n"
    "  - `additional_template_fields` (optional, default `{}`): Additional fields to\n"
    "    substitute in the template.\n"
    "  - `escaped_special_tokens` (optional, default `{}`): Special tokens to escape in the\n"
    "    output, each text mapped to its replacement.\n"
    "\n"
    "# Returns\n"
    "\n"
    "The rendered prompt string.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "prompt = render_vsp4(\n"
    "    {\"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}]}\n"
    ")\n"
    "```";

const char* const kRenderVsp5Doc =
    "render_vsp5(config)\n"
    "--\n"
    "\n"
    "Render a Vesper 5 format prompt.\n"
    "\n"
    "VSP5 accepts the same configuration as VSP4 (see `render_vsp4`); the difference\n"
    "is the underlying Jinja template that is used.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `config` - Dict with rendering options, of the same shape as for `render_vsp4`; every key\n"
    "  optional (an unknown key is refused). The template keys read differently:\n"
    "  - `template_id` (optional, default `None`): Built-in Jinja template: \"vsp5\",\n"
    "    \"vsp5-strict\" or \"vsp5-no-escape\"; it wins over `template_jinja`.\n"
    "  - `template_jinja` (optional, default `\"\"`): Jinja template text of your own, rendered\n"
    "    when `template_id` is not given (\"vsp5\" when both are left out).\n"
    "  - `use_jinja` (optional, default `False`): Not needed: Vesper 5 always renders Jinja.\n"
    "  - `template` (optional, default: the built-in Vesper 4 Liquid template): Never rendered;\n"
    "    any other text is refused unless `template_id`, `template_jinja` or `use_jinja` is given.\n"
    "  The other keys, as for `render_vsp4`:\n"
    "  - `messages` (optional, default `[]`): List of message dicts to include in the prompt.\n"
    "  - `dev_instruction` (optional, default `None`): Developer instruction to include.\n"
    "  - `platform_instruction` (optional, default `None`): Platform instruction override.\n"
    "  - `documents` (optional, default `[]`): Documents to include for grounding (dicts).\n"
    "  - `available_tools` (optional, default `[]`): Tools available to the model.\n"
    "  - `grounding` (optional, default `\"enabled\"`): Grounding configuration.\n"
    "  - `reasoning_type` (optional, default `None`): Reasoning/thinking mode configuration.\n"
    "  - `response_prefix` (optional, default `None`): Prefix for the response.\n"
    "  - `json_schema` (optional, default `None`): JSON schema for structured output, as JSON\n"
    "    text.\n"
    "  - `json_mode` (optional, default `False`): Whether to enable JSON mode.\n"
    "  - `additional_template_fields` (optional, default `{}`): Additional fields to\n"
    "    substitute in the template.\n"
    "  - `escaped_special_tokens` (optional, default `{}`): Special tokens to escape in the\n"
    "    output.\n"
    "\n"
    "# Returns\n"
    "\n"
    "The rendered prompt string.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "prompt = render_vsp5(\n"
    "    {\"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}]}\n"
    ")\n"
    "```";

namespace {

// PyDictValue: the config argument, a dict (a subclass too), captured for the conversion to a
// JSON object. Dropped with the lock held (it may hold references to str objects).
struct PyDictValue {
  explicit PyDictValue(memory::Arena& arena) : captured(arena) {}
  JsonCapture captured;

  // False with TypeError "argument '<name>': ...", ValueError "Invalid config: ..." or an
  // exception of the caller's code that passes as raised (to_json.h) set.
  static bool read(PyObject* obj, const char* name, PyDictValue& out) {
    if (!check_dict(obj, name)) return false;
    if (!out.captured.capture(obj)) return out.captured.raise_failure("Invalid config: ");
    return true;
  }
};

// The outcome of the work done without the lock: the prompt written into `prompt`, or the full
// text of the ValueError.
struct Outcome {
  bool rendered = false;
  std::string error;
};

template <class Options>
using RenderInto = Result<std::monostate, LumiraError> (*)(const Options&, std::string&, memory::Arena&);

// Builds the captured config, reads the options from it and renders them into `prompt`, building
// in `arena`. Touches no Python object.
template <class Options, RenderInto<Options> render>
Outcome read_and_render(JsonCapture& captured, std::string& prompt, memory::Arena& arena) {
  // Read straight from the captured form, which is then given back: the render builds in its
  // memory.
  auto options = Options::deserialize(captured.tokens());
  captured.release();
  if (!options.ok()) return {false, "Invalid config: " + options.error().to_string()};
  auto rendered = render(options.value(), prompt, arena);
  templating::clear_free_form(options.value());
  if (!rendered.ok()) return {false, "Render error: " + rendered.error().fmt()};
  return {true, {}};
}

template <class Options, RenderInto<Options> render>
PyObject* render_call(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[1];
  if (!match_args(sig, args, nargs, kwnames, argv)) return nullptr;
  return guarded([&]() -> PyObject* {
    // The captured config, the request, the options and everything the render builds live in the
    // render's arena, given back when the call returns; the prompt in the spare text.
    memory::Arena arena;
    memory::SpareText buffer;
    std::string& prompt = buffer.text();
    BriefHold hold;
    PyDictValue config(arena);
    if (!PyDictValue::read(argv[0], sig.names[0], config)) return nullptr;
    Outcome outcome;
    StrShape shape;
    without_lock(hold, [&] {
      outcome = read_and_render<Options, render>(config.captured, prompt, arena);
      if (outcome.rendered) shape = measure(prompt, &arena);
    });
    if (!outcome.rendered) {
      set_value_error(outcome.error);
      return nullptr;
    }
    return make(prompt, shape);
  });
}

}  // namespace

PyObject* render_vsp3(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"render_vsp3", {"config"}, 1, 1};
  return render_call<templating::RenderVsp3Options, templating::render_vsp3_into>(sig, args, nargs, kwnames);
}

PyObject* render_vsp4(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"render_vsp4", {"config"}, 1, 1};
  return render_call<templating::RenderVsp4Options, templating::render_vsp4_into>(sig, args, nargs, kwnames);
}

PyObject* render_vsp5(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"render_vsp5", {"config"}, 1, 1};
  return render_call<templating::RenderVsp4Options, templating::render_vsp5_into>(sig, args, nargs, kwnames);
}

}  // namespace lumira::python
