// Jinja engine benchmarks: compile and render of a chat-template-like text (about 10 KB: macros,
// a loop over 200 messages with tool calls and tool results, a tool list, JSON output through a
// `tojson` filter), next to Python's Jinja2 rendering the same text with a cached compiled
// template (bench/jinja_reference.py, a child process at the end of the same run). The two
// engines are timed in alternating rounds, so both see the same machine; each side reports its
// best and median round, and the speed-ups are read from the medians.
//
// Goals: render at least 10x faster than Jinja2; compile under 50 microseconds. A runaway render
// (three nested loops in a 100-byte template) must stop within about a second: BM_RunawayRender.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"
#include "jinja/environment.h"

namespace {

using lumira::jinja::Environment;
using lumira::jinja::Value;
namespace json = lumira::json;

const char* const kTemplateLogic = R"TPL({%- macro tool_call_id_to_int(messages, tool_call_id) %}
{%- set ns = namespace(counter=0, result='') %}
{%- for msg in messages %}
    {%- if msg.tool_calls %}
        {%- for call in msg.tool_calls %}
            {%- if call.id == tool_call_id and ns.result == '' %}{% set ns.result = ns.counter ~ '' %}{% endif %}
            {%- set ns.counter = ns.counter + 1 %}
        {%- endfor %}
    {%- endif %}
{%- endfor %}
{{- ns.result -}}
{%- endmacro %}
{%- macro print_tool_content(item) %}
    {%- if item.type | lower == 'text' %}{{ {'content': item.text} | tojson }}
    {%- elif item.type == 'document' and item.document.data is defined %}{{ item.document.data | tojson }}
    {%- else %}{{ item | tojson }}{% endif %}
{%- endmacro %}
{%- macro format_tool_message(messages, tool_msg) %}
{
        "tool_call_id": "{{ tool_call_id_to_int(messages, tool_msg.tool_call_id) if regen_tool_call_ids else tool_msg.tool_call_id }}",
        "results": {
{%- if tool_msg.content is string or tool_msg.content is mapping %}
            "0": {{ {'content': tool_msg.content} | tojson }}
{%- else %}
{%- for item in tool_msg.content %}
            "{{ loop.index0 }}": {{ print_tool_content(item) }}{{ ',' if not loop.last }}
{%- endfor %}
{%- endif %}
        },
        "is_error": null
    }
{%- endmacro %}
{%- macro print_msg(msg) %}
    {%- if msg is string %}<|START_TEXT|>{{ msg }}<|END_TEXT|>
    {%- elif msg.content is string %}<|START_TEXT|>{{ msg.content }}<|END_TEXT|>
    {%- else %}
        {%- set ns = namespace(in_text=false) %}
        {%- for item in msg.content %}
            {%- if item.type == 'text' %}
                {%- if not ns.in_text %}<|START_TEXT|>{% set ns.in_text = true %}{% endif %}{{ item.text }}
                {%- if loop.last %}<|END_TEXT|>{% endif %}
            {%- else %}
                {%- if ns.in_text %}<|END_TEXT|>{% set ns.in_text = false %}{% endif %}
                {%- if item.type == 'image' %}{{ item.data if item.data else '<|IMG_PATCH|>' }}{% endif %}
            {%- endif %}
        {%- endfor %}
    {%- endif %}
{%- endmacro %}
{%- macro print_thinking(msg) %}
    {%- if msg.reasoning %}{{ msg.reasoning }}{% elif msg.thinking %}{{ msg.thinking }}
    {%- elif msg.content and msg.content is not string and msg.content[0].thinking %}{{ msg.content[0].thinking }}{% endif %}
{%- endmacro %}
{%- set grounding = (grounding | default('disabled')) | upper %}
{%- set skip_thinking = skip_thinking | default(false) %}
{%- set regen_tool_call_ids = regen_tool_call_ids | default(true) %}
{%- set ns = namespace(tool_idx=0, tool_ids_seen=[], sent_documents=false) %}
{{- bos_token -}}
<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>
{%- if platform_instruction_override %}{{ platform_instruction_override }}
{% endif %}
{%- if grounding == 'ENABLED' and (tools or documents) %}
{{ grounding_note }}
{% endif %}
# Available Tools
```json
[
{%- for tool in tools %}
    {"name": "{{ tool.function.name }}", "description": "{{ tool.function.description }}", "parameters": {{ tool.function.parameters | tojson }}, "responses": null}{{ ',' if not loop.last }}
{%- endfor %}
]
```
{%- if response_format %}

{{ json_mode_line }}
{%- endif %}
<|END_TEXT|><|END_OF_TURN_TOKEN|>
{%- for message in messages %}
    {%- set role = message.role | lower %}
    {%- if role == 'system' %}<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>{{ print_msg(message) }}<|END_OF_TURN_TOKEN|>
    {%- elif role == 'user' %}<|START_OF_TURN_TOKEN|><|USER_TOKEN|>{{ print_msg(message) }}<|END_OF_TURN_TOKEN|>
        {%- if documents and not ns.sent_documents %}{% set ns.sent_documents = true %}{% set ns.tool_idx = ns.tool_idx + 1 %}
<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_ACTION|>[{"tool_call_id": "0", "tool_name": "direct-injected-document", "parameters": {}}]<|END_ACTION|><|END_OF_TURN_TOKEN|>
<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TOOL_RESULT|>[
            {%- for doc in documents %}
            "{{ loop.index0 }}": {{ (doc.data if doc.data else doc) | tojson }}{{ ',' if not loop.last }}
            {%- endfor %}
]<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|>
        {%- endif %}
    {%- elif role == 'assistant' or role == 'chatbot' %}<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>
        {%- if message.tool_calls %}
            {%- if not skip_thinking %}<|START_THINKING|>{{ message.tool_plan if message.tool_plan else print_thinking(message) }}<|END_THINKING|>{% endif %}
<|START_ACTION|>[
            {%- for tc in message.tool_calls %}
    {"tool_call_id": "{{ ns.tool_idx if regen_tool_call_ids else tc.id }}", "tool_name": "{{ tc.function.name }}", "parameters": {{ tc.function.arguments | tojson }}}{{ ',' if not loop.last }}
                {%- set ns.tool_idx = ns.tool_idx + 1 %}
            {%- endfor %}
]<|END_ACTION|><|END_OF_TURN_TOKEN|>
        {%- else %}
            {%- if not skip_thinking and (message.thinking or message.reasoning) %}<|START_THINKING|>{{ print_thinking(message) }}<|END_THINKING|>{% endif %}
            {{- print_msg(message) }}<|END_OF_TURN_TOKEN|>
        {%- endif %}
    {%- elif role == 'tool' and message.tool_call_id not in ns.tool_ids_seen %}<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TOOL_RESULT|>[
    {{ format_tool_message(messages, message) }}
        {%- for other in messages[loop.index:] %}
            {%- if other.role | lower == 'tool' and other.tool_call_id not in ns.tool_ids_seen %}
                {%- set ns.tool_ids_seen = ns.tool_ids_seen + [other.tool_call_id] %}
            {%- else %}{% break %}{% endif %}
        {%- endfor %}
]<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|>
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>{{ response_prefix }}{% endif %}
)TPL";

// The logic above plus comment prose, as the built-in templates carry it, to about 10 KB.
std::string chat_template() {
  std::string text = kTemplateLogic;
  std::string prose =
      "{#- The system turn holds the platform instruction, the grounding note, the tool list and the JSON-mode "
      "note, each separated from the one before it. Tool names and descriptions arrive escaped. -#}\n";
  while (text.size() < 10 * 1024 - prose.size()) text = prose + text;
  return text;
}

json::Value chat_variables() {
  json::Value vars = json::Value::object();
  vars["bos_token"] = "<BOS_TOKEN>";
  vars["add_generation_prompt"] = true;
  // With regen_tool_call_ids false, the template prints each call's own id, so the
  // tool_call_id_to_int macro is compiled but never called during these renders.
  vars["regen_tool_call_ids"] = false;
  // The template upper-cases grounding, so this value matches 'ENABLED', and because tools is
  // non-empty the grounding note is printed.
  vars["grounding"] = "ENABLED";
  vars["grounding_note"] = "Ground every claim in the tool results with <qv> spans.";
  vars["json_mode_line"] = "Answer with one JSON object.";
  vars["response_prefix"] = "";
  json::Value tools = json::Value::array();
  for (int t = 0; t < 10; ++t) {
    // Ten tools, each with a nested parameters object that the template prints through tojson, so
    // every render makes ten filter calls for the tool list alone.
    tools.push_back({{"type", "function"},
                     {"function",
                      {{"name", "tool_" + std::to_string(t)},
                       {"description", "Looks things up in source " + std::to_string(t) + "."},
                       {"parameters",
                        {{"type", "object"},
                         {"properties", {{"query", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                         {"required", {"query"}}}}}}});
  }
  vars["tools"] = tools;
  // One document with non-ASCII text; the template emits the documents once, after the first user
  // turn, and ns.sent_documents keeps later user turns from repeating them.
  vars["documents"] = json::Value::array({{{"data", {{"title", "Doc"}, {"snippet", "Some text about ΣΑΣ."}}}}});
  json::Value messages = json::Value::array();
  int call = 0;
  // The count is checked only at the top of each pass, yet it lands on exactly 200: a pass with i
  // % 3 == 0 adds 4 messages and any other pass adds 2, so i = 0..74 gives 75 user turns, 75
  // answers, 25 tool calls and 25 tool results.
  for (int i = 0; messages.size() < 200; ++i) {
    // Roles are upper-case so that the template's `| lower` comparisons are exercised; print_msg
    // wraps the single text item in one START_TEXT/END_TEXT pair.
    messages.push_back({{"role", "USER"},
                        {"content", {{{"type", "text"}, {"data", "Question " + std::to_string(i)},
                                      {"text", "Question " + std::to_string(i) + " about straße and 日本"}}}}});
    if (i % 3 == 0) {
      // Call ids run "0" to "24"; they are only printed, never matched against counters, because
      // regen_tool_call_ids is false.
      std::string id = std::to_string(call++);
      messages.push_back({{"role", "CHATBOT"},
                          {"content", {{{"type", "thinking"}, {"data", "plan"}, {"thinking", "I will search."}}}},
                          {"tool_calls",
                           {{{"id", id},
                             {"type", "function"},
                             {"function", {{"name", "tool_1"}, {"arguments", {{"query", "q" + id}, {"limit", 3}}}}}}}}});
      // The content is a list holding one document item, so format_tool_message loops over it, and
      // print_tool_content takes its document branch and prints {"result": "r<id>"} through
      // tojson.
      messages.push_back({{"role", "tool"},
                          {"tool_call_id", id},
                          {"content", {{{"type", "document"}, {"document", {{"data", {{"result", "r" + id}}}}}}}}});
    }
    // Because the next message after each tool result is this answer, the template's lookahead
    // over messages[loop.index:] breaks at once and marks no further tool ids as seen.
    messages.push_back({{"role", "CHATBOT"},
                        {"content", {{{"type", "text"}, {"data", "Answer"}, {"text", "Answer " + std::to_string(i)}}}}});
  }
  vars["messages"] = messages;
  return vars;
}

// Serializes the filter input with to_json_text, ignores any filter arguments, and returns the
// text as a string value built in the arena that was passed in; a serialization error is passed on
// as the filter's error.
lumira::Result<Value, lumira::jinja::Error> tojson(const Value& input, std::span<const Value>,
                                                   lumira::memory::Arena& arena) {
  auto text = lumira::jinja::to_json_text(input);
  if (!text.ok()) return lumira::Err{std::move(text).error()};
  return Value::string(text.value(), arena);
}

// Every environment that compiles or renders chat_template() here comes from this function,
// because the template calls `tojson` and this is where that filter is registered.
Environment make_env() {
  Environment env;
  env.add_filter("tojson", tojson);
  return env;
}

void BM_Compile(benchmark::State& state) {
  const std::string text = chat_template();
  Environment env = make_env();
  for (auto _ : state) {
    auto added = env.add_template("chat_template.jinja", text);
    if (!added.ok()) state.SkipWithError(added.error().to_string().c_str());
  }
  // Bytes processed counts the whole template text once per iteration, so the reported rate is
  // template bytes compiled per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  Environment env = make_env();
  if (!env.add_template("chat_template.jinja", chat_template()).ok()) state.SkipWithError("compile failed");
  const json::Value vars = chat_variables();
  const lumira::jinja::Template* tpl = env.get_template("chat_template.jinja").value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tpl->render(vars);
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    // Keeps the size of the last render only; a failed render leaves 0, and that becomes the
    // output_bytes counter.
    bytes = out.ok() ? out.value().size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

// Three nested loops in a 100-byte template, against the default operation budget.
void BM_RunawayRender(benchmark::State& state) {
  // A bare environment is enough here because this template uses no custom filter.
  Environment env;
  const std::string text =
      "{% for a in range(99999) %}{% for b in range(99999) %}{{ a ~ b }}{% endfor %}{% endfor %}";
  // Two loops over range(99999) call for about 10^10 inner outputs, far more than could finish in
  // this benchmark's running time, so the render ends only when the operation budget stops it.
  if (!env.add_template("t", text).ok()) state.SkipWithError("compile failed");
  for (auto _ : state) {
    // A default-constructed JSON value serves as the variables, since the template reads none.
    auto out = env.render("t", json::Value());
    // Here success is the error case: a render that completes means the budget never stopped it.
    if (out.ok()) state.SkipWithError("a runaway render finished");
  }
}
// Three fixed iterations, timed in milliseconds, because each one runs until the budget stops it.
BENCHMARK(BM_RunawayRender)->Unit(benchmark::kMillisecond)->Iterations(3);

using lumira::bench::mean_us;
using lumira::bench::Rounds;

// The reference script as a child process: requests go to its standard input, answers come back
// one line each from its standard output.
class Reference {
 public:
  // If a pipe cannot be created, the constructor returns with both streams null and pid_ at -1, so
  // ask returns "" and the destructor has nothing to close or wait for.
  explicit Reference(const std::vector<std::string>& argv) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0) return;
    if (::pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    pid_ = ::fork();
    // In the child, the pipes replace standard input and output, and the parent's ends are closed.
    // execv does not search PATH, so argv[0] must be a full path; if exec fails, _exit(127) ends
    // the child and the parent reads end of input.
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      std::vector<char*> args;
      // execv takes non-const pointers; the strings stay owned by the caller's vector, which
      // outlives the call.
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent wraps its write and read ends in stdio streams so that ask can use fputs and
    // fgets on them.
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
  }
  Reference(const Reference&) = delete;  // owns the child and both pipe ends
  Reference& operator=(const Reference&) = delete;
  // Closing the write stream first gives the child end of input, so a child that reads until then
  // can exit before waitpid blocks to reap it.
  ~Reference() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Sends `request` (empty: none) and returns the next line of the answer, or "" at its end.
  std::string ask(const std::string& request) {
    if (to_ == nullptr || from_ == nullptr) return "";
    if (!request.empty()) {
      // The flush sends the request now; left in the stdio buffer, it would never reach the child
      // while this side waits in fgets.
      std::fputs((request + "\n").c_str(), to_);
      std::fflush(to_);
    }
    // fgets keeps the trailing newline and reads at most 4095 bytes, so a longer answer line comes
    // back in pieces over several calls.
    char buf[4096];
    return std::fgets(buf, sizeof buf, from_) != nullptr ? std::string(buf) : std::string();
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Renders the same text with Python's Jinja2, in rounds alternating with the engine's, and prints
// both engines' figures side by side.
void compare_with_jinja2() {
  namespace fs = std::filesystem;
  // 15 rounds; each times 20 renders and 10 compiles on this side, then asks the script for the
  // same counts.
  constexpr int kRounds = 15;
  constexpr int kRendersPerRound = 20;
  constexpr int kCompilesPerRound = 10;
  const std::string text = chat_template();
  const json::Value vars = chat_variables();
  Environment env = make_env();
  if (!env.add_template("chat_template.jinja", text).ok()) return;
  const lumira::jinja::Template* tpl = env.get_template("chat_template.jinja").value();
  // This output is written to ours.txt so that the script can compare it with Jinja2's and report
  // same_output.
  std::string ours = tpl->render(vars).value();

  // The process id in the directory name keeps concurrent runs from sharing files.
  fs::path dir = fs::temp_directory_path() / ("lumira_bench_jinja_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Binary mode writes the text byte for byte, with no newline translation.
  std::ofstream(dir / "template.jinja", std::ios::binary) << text;
  std::ofstream(dir / "variables.json", std::ios::binary) << vars.dump();
  std::ofstream(dir / "ours.txt", std::ios::binary) << ours;
  // LUMIRA_SOURCE_DIR must be defined at build time; the script is found through it in the source
  // tree.
  const fs::path script = fs::path(LUMIRA_SOURCE_DIR) / "bench" / "jinja_reference.py";
  Rounds render, compile, their_render, their_compile;
  bool same_output = false;
  std::string failure;
  {
    // The scope ends before remove_all, so the child has been reaped before its working directory
    // is deleted.
    Reference reference({"/usr/bin/python3", script.string(), dir.string()});
    // An empty request sends nothing and only reads the script's first line, which must be a JSON
    // object carrying same_output.
    const std::string hello = reference.ask("");
    // Parsing without a callback and with exceptions off turns a malformed line into a discarded
    // value instead of throwing.
    json::Value first = json::Value::parse(hello, nullptr, false);
    if (first.is_discarded() || !first.contains("same_output")) {
      failure = hello.empty() ? "no answer" : hello;
    } else {
      same_output = first["same_output"].get<bool>();
      // Each answer is read with strtod as one per-round time; an empty answer pushes nothing, so
      // that side ends up with fewer than kRounds entries.
      const auto theirs = [&](const std::string& request, Rounds& rounds) {
        const std::string answer = reference.ask(request);
        if (!answer.empty()) rounds.times.push_back(std::strtod(answer.c_str(), nullptr));
      };
      // Both engines are timed within the same round, one after the other, so drift in machine
      // load reaches both sides.
      for (int round = 0; round < kRounds; ++round) {
        render.times.push_back(mean_us(kRendersPerRound, [&] { benchmark::DoNotOptimize(tpl->render(vars)); }));
        theirs("render " + std::to_string(kRendersPerRound), their_render);
        // Each compile builds a fresh environment, so the figure includes constructing it and
        // registering tojson, not just add_template.
        compile.times.push_back(mean_us(kCompilesPerRound, [&] {
          Environment scratch = make_env();
          benchmark::DoNotOptimize(scratch.add_template("chat_template.jinja", text));
        }));
        theirs("compile " + std::to_string(kCompilesPerRound), their_compile);
      }
    }
  }
  fs::remove_all(dir);
  std::printf("\nchat template: %zu bytes, %zu messages, output %zu bytes; %d alternating rounds\n", text.size(),
              vars["messages"].size(), ours.size(), kRounds);
  std::printf("  engine  compile %8.1f us (best %8.1f)   render %8.1f us (best %8.1f)   medians\n", compile.median(),
              compile.best(), render.median(), render.best());
  // Any missing round on either Jinja2 list skips the comparison; failure stays empty if the first
  // answer was valid and later ones were lost.
  if (their_render.times.size() != static_cast<std::size_t>(kRounds) ||
      their_compile.times.size() != static_cast<std::size_t>(kRounds)) {
    std::printf("  jinja2  (reference run failed: %s)\n", failure.c_str());
    return;
  }
  std::printf("  jinja2  compile %8.1f us (best %8.1f)   render %8.1f us (best %8.1f)   cached template\n",
              their_compile.median(), their_compile.best(), their_render.median(), their_render.best());
  // Each speed-up is Jinja2's time divided by this engine's: for example, medians of 2000 us
  // against 100 us print 20.0x.
  std::printf("  render speed-up %.1fx (best %.1fx), compile speed-up %.1fx (best %.1fx), identical output: %s\n",
              their_render.median() / render.median(), their_render.best() / render.best(),
              their_compile.median() / compile.median(), their_compile.best() / compile.best(),
              same_output ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the run with status 1 before any benchmark or the comparison starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The Jinja2 comparison runs after the registered benchmarks, whatever benchmark filter was
  // given.
  compare_with_jinja2();
  return 0;
}
