// A test-only command-line renderer for the differential tests: the same line protocol as
// ruby_render.rb. Reads one JSON object a line, {"template": text, "data": object}, and writes
// {"ok": true, "output": text} or {"ok": false, "error": message}, one line each.
#include <iostream>
#include <string>

#include "json/value.h"
#include "liquid/liquid.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    lumira::json::Value reply;
    try {
      const auto request = lumira::json::Value::parse(line);
      const auto& data = request.contains("data") ? request["data"] : lumira::json::Value::object();
      auto parsed = lumira::liquid::parse(request.at("template").get<std::string>());
      if (!parsed) {
        reply = {{"ok", false}, {"error", parsed.error().to_string()}};
      } else {
        auto rendered = lumira::liquid::render(parsed.value(), data);
        if (rendered) {
          reply = {{"ok", true}, {"output", rendered.value()}};
        } else {
          reply = {{"ok", false}, {"error", rendered.error().to_string()}};
        }
      }
    } catch (const std::exception& e) {
      reply = {{"ok", false}, {"error", std::string("bad request: ") + e.what()}};
    }
    std::cout << reply.dump(-1, ' ', false, lumira::json::Value::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}
