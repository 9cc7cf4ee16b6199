// The two opaque handles of the C interface, completed here for the implementation only.
//
// The C header declares `struct FilterOptions` and `struct FilterImpl` at global scope; each
// wraps the library's own value of the same name, so the C names never clash with the C++ types
// in lumira::parsing.
#pragma once

#include "ffi/lumira.h"
#include "parsing/filter.h"
#include "parsing/options.h"

struct FilterOptions {
  lumira::parsing::FilterOptions value;
};

struct FilterImpl {
  lumira::parsing::FilterImpl value;
};
