// lumira_pgo_train: the workload whose profile optimizes the release build of the core library.
//
//   lumira_pgo_train SOURCE_ROOT [ROUNDS]
//
// Built against an instrumented core (cmake/pgo.cmake), it renders every request of the golden
// corpus (tests/golden/requests) through every built-in template of the generations the request
// names, also as one longer conversation, and streams model generations through every output
// parser (train_parsing.cpp), ROUNDS times (default 20). The compiler then lays out and inlines
// the core for what this run did most. Failed renders are part of the workload (a server sees
// bad requests too); only a corpus that cannot be read is an error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "pgo/train_parsing.h"
#include "tests/golden/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace lumira;

using golden::kBuiltinTemplates;
using golden::read_file;

// What a render gave, kept so that no render is optimized away.
volatile std::size_t rendered_bytes = 0;

// Reads the options record from `config` and renders it, as a server does per request.
void render(std::string_view generation, const json::Value& config) {
  rendered_bytes = rendered_bytes + golden::render(generation, config).size();
}

// The request files of the corpus, read in name order; a file that does not parse ends the run.
std::vector<json::Value> read_requests(const fs::path& dir) {
  std::vector<json::Value> requests;
  const std::set<fs::path> paths{fs::directory_iterator(dir), fs::directory_iterator()};
  for (const auto& path : paths) {
    if (path.extension() != ".json") continue;
    auto request = json::parse(read_file(path));
    if (!request.ok()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), request.error().to_string().c_str());
      std::exit(1);
    }
    requests.push_back(std::move(request).value());
  }
  return requests;
}

// The configs of every request and template: the request's shared options, then the
// generation's own keys, then the keys that choose the template.
std::vector<std::pair<std::string_view, json::Value>> corpus_configs(const std::vector<json::Value>& requests) {
  std::vector<std::pair<std::string_view, json::Value>> configs;
  for (const auto& request : requests) {
    for (const auto& t : kBuiltinTemplates) {
      if (request.contains(t.group)) configs.emplace_back(t.generation, golden::corpus_config(request, t));
    }
  }
  return configs;
}

// Renames the tool-call ids of `messages` with `prefix`, so that requests can be joined.
void rename_ids(json::Value& messages, const std::string& prefix) {
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    if (message.contains("tool_call_id") && message["tool_call_id"].is_string()) {
      message["tool_call_id"] = prefix + message["tool_call_id"].get<std::string>();
    }
    if (!message.contains("tool_calls") || !message["tool_calls"].is_array()) continue;
    for (auto& call : message["tool_calls"]) {
      if (call.is_object() && call.contains("id") && call["id"].is_string()) {
        call["id"] = prefix + call["id"].get<std::string>();
      }
    }
  }
}

// A long conversation, as servers mostly see: the messages, tools and documents of every request
// that `group` renders, one after another (the messages `repeats` times).
json::Value long_conversation(const std::vector<json::Value>& requests, const char* group, int repeats) {
  json::Value messages = json::Value::array();
  json::Value tools = json::Value::array();
  json::Value documents = json::Value::array();
  for (int r = 0; r < repeats; ++r) {
    int k = 0;
    for (const auto& request : requests) {
      if (!request.contains(group) || !request.contains("options")) continue;
      json::Value options = request["options"];
      if (options.contains("messages") && options["messages"].is_array()) {
        json::Value part = options["messages"];
        rename_ids(part, "r" + std::to_string(r) + "-" + std::to_string(k++) + "-");
        for (auto& message : part) messages.push_back(std::move(message));
      }
      if (r > 0) continue;
      for (const char* key : {"available_tools", "documents"}) {
        if (!options.contains(key) || !options[key].is_array()) continue;
        for (auto& item : options[key]) (key[0] == 'a' ? tools : documents).push_back(std::move(item));
      }
    }
  }
  json::Value config = json::Value::object();
  config["messages"] = std::move(messages);
  config["available_tools"] = std::move(tools);
  config["documents"] = std::move(documents);
  return config;
}

// The long conversation of each template's generation, through that template.
std::vector<std::pair<std::string_view, json::Value>> long_configs(const std::vector<json::Value>& requests,
                                                                   int repeats) {
  std::vector<std::pair<std::string_view, json::Value>> longer;
  for (const auto& t : kBuiltinTemplates) {
    json::Value config = long_conversation(requests, t.group, repeats);
    golden::choose(config, t);
    longer.emplace_back(t.generation, std::move(config));
  }
  return longer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SOURCE_ROOT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / "tests" / "golden" / "requests";
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 20;
  const auto requests = read_requests(dir);
  const auto configs = corpus_configs(requests);
  if (configs.empty()) {
    std::fprintf(stderr, "%s: no requests\n", dir.c_str());
    return 1;
  }
  const auto longer = long_configs(requests, 4);
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [generation, config] : configs) render(generation, config);
    for (int k = 0; k < 10; ++k) {
      for (const auto& [generation, config] : longer) render(generation, config);
    }
    lumira::pgo::train_parsing(1);
  }
  return 0;
}
