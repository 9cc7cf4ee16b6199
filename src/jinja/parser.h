// The parser: tokens to the syntax tree of ast.h, by recursive descent with one function per
// precedence level, as Jinja's own parser does:
//
//   expression  := or ('if' or ('else' expression)?)*
//   or          := and ('or' and)*          and := not ('and' not)*
//   not         := 'not' not | compare      compare := math1 (cmp-op math1)*   (==, !=, <, ..., in, not in)
//   math1       := concat (('+'|'-') concat)*
//   concat      := math2 ('~' math2)*
//   math2       := pow (('*'|'/'|'//'|'%') pow)*
//   pow         := unary ('**' unary)*      (left-associative, as in Jinja)
//   unary       := ('-'|'+') unary | primary postfix, then filters ('|'), tests ('is') and calls
//
// Filters and tests are resolved here, so an unknown filter or test fails the compile. Every
// syntax error reads "unexpected X, expected Y" or names the construct that is wrong.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "jinja/ast.h"
#include "jinja/lexer.h"

namespace lumira::jinja::detail {

using CustomFilters = std::map<std::string, std::shared_ptr<const CustomFilter>, std::less<>>;

// Parses `program.source` into `program.body`, filling the program's nodes and symbols. Throws
// Failure (with the line) on a syntax error, an unknown filter or test, or a nesting limit.
void parse(Program& program, const LexerOptions& options, const CustomFilters& filters);

}  // namespace lumira::jinja::detail
