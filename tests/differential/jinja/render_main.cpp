// jinja_render: a test-only command-line renderer over the engine, for the differential tests.
//
//   jinja_render TEMPLATE_FILE [VARIABLES_JSON_FILE]   prints the output, or the error on stderr (exit 1)
//   jinja_render --batch CASES_JSON_FILE               renders [{"template", "variables"}, ...] and
//                                                      prints [{"output": ...} or {"error": ...}, ...]
//
// Templates are added under the name "chat_template.jinja" to an environment with the default
// options (trim_blocks and lstrip_blocks on, no trailing newline kept).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "jinja/environment.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

lumira::Result<std::string, lumira::jinja::Error> render(const std::string& source,
                                                         const lumira::json::Value& variables) {
  lumira::jinja::Environment env;
  auto added = env.add_template("chat_template.jinja", source);
  if (!added.ok()) return lumira::Err{std::move(added).error()};
  return env.render("chat_template.jinja", variables);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--batch") {
      auto cases = lumira::json::Value::parse(read_file(argv[2]));
      lumira::json::Value results = lumira::json::Value::array();
      for (const auto& item : cases) {
        auto result = render(item.at("template").get<std::string>(), item.value("variables", lumira::json::Value()));
        lumira::json::Value entry = lumira::json::Value::object();
        if (result.ok()) {
          entry["output"] = result.value();
        } else {
          entry["error"] = result.error().to_string();
        }
        results.push_back(std::move(entry));
      }
      std::cout << results.dump(-1, ' ', false, lumira::json::Value::error_handler_t::replace) << '\n';
      return 0;
    }
    if (argc != 2 && argc != 3) {
      std::cerr << "usage: jinja_render TEMPLATE [VARIABLES_JSON] | --batch CASES_JSON\n";
      return 2;
    }
    lumira::json::Value variables = argc == 3 ? lumira::json::Value::parse(read_file(argv[2])) : lumira::json::Value();
    auto result = render(read_file(argv[1]), variables);
    if (!result.ok()) {
      std::cerr << result.error().to_string() << '\n';
      return 1;
    }
    std::cout << result.value();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "jinja_render: " << e.what() << '\n';
    return 2;
  }
}
