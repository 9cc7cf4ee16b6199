// The arguments of PyFilterOptions.with_message_history: Python values read as the message list
// and the documents that were rendered into the prompt.
#pragma once

#include "python_ffi/python.h"

#include "parsing/options.h"

namespace lumira::python {

// Reads `messages` and `documents` (NULL or None: an empty list) and applies
// FilterOptions::with_message_history to `options`. Messages are read first. Returns false with
// ValueError "Invalid messages: <reason>" or "Invalid documents: <reason>" set.
bool apply_message_history(parsing::FilterOptions& options, PyObject* messages, PyObject* documents);

}  // namespace lumira::python
