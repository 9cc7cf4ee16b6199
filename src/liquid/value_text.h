// The text forms of values, as Ruby's Liquid writes them.
//
// Three forms: to_s (what a filter sees when it wants a string: "" for nil, Ruby's inspect form for
// arrays and objects), output (what {{ }} writes: arrays joined without a separator, recursively)
// and inspect (Ruby's literal form: {"a"=>1, "b"=>[1, nil]}). Floats use Ruby's shortest round-trip
// form: "1.0", "0.0001", "1.0e-05", "1.0e+16". Every appender fails with LimitExceeded before the
// text passes kMaxTextBytes, so printing a huge nested value stops early. Given a context, the
// appenders charge it an operation for each element of an array or object they write.
#pragma once

#include <string>
#include <string_view>

#include "liquid/value.h"

namespace lumira::liquid {

class Context;

void append_to_s(const Value& value, std::string& out, Context* context = nullptr);
void append_output(const Value& value, std::string& out, Context* context = nullptr);
void append_inspect(const Value& value, std::string& out, Context* context = nullptr);
// Array#join: elements written with to_s, nested arrays joined recursively with the same glue.
void append_joined(const Array& items, std::string_view glue, std::string& out, Context* context = nullptr);

std::string to_s(const Value& value);
// The to_s text of `value` without a copy: a view of the string itself, or of `scratch`, where the
// text of any other value is written.
std::string_view text_view(const Value& value, std::string& scratch, Context* context = nullptr);

// Ruby's Float#to_s.
void append_float(double number, std::string& out);
std::string format_float(double number);

}  // namespace lumira::liquid
