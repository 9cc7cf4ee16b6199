// parse_vision_generation: parses one vision generation and returns its record form as plain
// dicts and lists. The record form is built once, by the library's serialisation, so the keys,
// their order and the left-out absent fields are the same here as everywhere else.
#include "python_ffi/python.h"

#include <string>
#include <string_view>

#include "parsing/vision.h"
#include "parsing/vision_json.h"
#include "python_ffi/args.h"
#include "python_ffi/fault.h"
#include "python_ffi/to_json.h"
#include "python_ffi/vision.h"

namespace lumira::python {

const char* const kParseVisionGenerationDoc =
    "parse_vision_generation(text)\n--\n\n"
    "Parse one complete document-vision generation with interleaved `[visual_element]` blocks.\n"
    "\n"
    "Unary only: pass the full generation text. Returns a dict with the ordered\n"
    "`segments`, each with `type` \"text\" or \"element\".\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises `ValueError` on unclosed tags or invalid `bbox` fields.\n"
    "\n"
    "# Example\n"
    "\n"
    "```python\n"
    "out = parse_vision_generation(\n"
    "    \"[visual_element]\\ntype: table\\nbbox: 0,0,10,10\\n[/visual_element]\\nHi\"\n"
    ")\n"
    "assert out[\"segments\"][0][\"element\"][\"type\"] == \"table\"\n"
    "```";

PyObject* parse_vision_generation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"parse_vision_generation", {"text"}, 1, 1};
  PyObject* argv[1];
  std::string_view text;
  if (!match_args(sig, args, nargs, kwnames, argv) || !to_text(argv[0], "text", text)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto parsed = parsing::parse_vision_generation(text);
    if (!parsed.ok()) {
      const std::string message = parsed.error().message();
      Ref py_message(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
      if (py_message) PyErr_SetObject(PyExc_ValueError, py_message.get());
      return nullptr;
    }
    PyObject* result = from_json(parsing::to_json(parsed.value()));
    if (!result && PyErr_ExceptionMatches(PyExc_MemoryError)) {
      // The conversion's failure is reported as a ValueError with its message.
      PyObject* type = nullptr;
      PyObject* value = nullptr;
      PyObject* traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      Ref owned_type(type), owned_value(value), owned_traceback(traceback);
      Ref message(value ? PyObject_Str(value) : PyUnicode_FromString("out of memory"));
      if (message) PyErr_SetObject(PyExc_ValueError, message.get());
    }
    return result;
  });
}

}  // namespace lumira::python
