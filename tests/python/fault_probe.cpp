// lumira_fault_probe: a test-only module that throws C++ exceptions through the binding's fault
// net, since no valid use of tavrin_lumira reaches it. raise_fault(kind) throws a
// std::runtime_error with the message "probe fault" ("std"), a non-standard exception ("other")
// or std::bad_alloc ("memory"); "unlocked" throws the std::runtime_error while the interpreter
// lock is released, as the render functions run.
#include "python_ffi/python.h"

#include <string>
#include <new>
#include <stdexcept>

#include "python_ffi/fault.h"
#include "python_ffi/released_lock.h"

namespace {

PyObject* raise_fault(PyObject*, PyObject* kind) {
  const char* name = PyUnicode_AsUTF8(kind);
  if (!name) return nullptr;
  const std::string which = name;
  return lumira::python::guarded([&]() -> PyObject* {
    if (which == "std") throw std::runtime_error("probe fault");
    if (which == "unlocked") {
      lumira::python::BriefHold hold;
      lumira::python::without_lock(hold, [] { throw std::runtime_error("probe fault"); });
    }
    if (which == "memory") throw std::bad_alloc();
    throw 42;
  });
}

PyMethodDef functions[] = {
    {"raise_fault", raise_fault, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "lumira_fault_probe", nullptr, -1, functions,
                          nullptr,               nullptr,              nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_lumira_fault_probe() { return PyModule_Create(&module_def); }
