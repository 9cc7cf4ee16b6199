// Many threads rendering at once give the prompts one thread gives: 8 threads render different
// requests through every built-in template and a caller's template for a couple of seconds and
// compare each prompt with a reference rendered beforehand without the shared compiled
// templates. When this test runs first in its process (as the ThreadSanitizer job runs it), the
// threads also race to compile the built-in templates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json/parse.h"
#include "templating/lib.h"

namespace lumira::templating {
namespace {

// A request of `turns` user/chatbot exchanges with tool calls, results, documents and tools.
std::string request_json(int turns, int seed) {
  std::string messages = R"([{"role": "system", "content": [{"type": "text", "text": "You help."}]})";
  for (int i = 0; i < turns; ++i) {
    const std::string n = std::to_string(seed * 100 + i);
    messages += R"(, {"role": "user", "content": [{"type": "text", "text": "question )" + n + R"("}]})";
    messages += R"(, {"role": "chatbot", "content": [{"type": "thinking", "thinking": "plan )" + n +
                R"("}], "tool_calls": [{"id": "call_)" + n + R"(", "name": "search", "parameters": "{\"q\": \")" + n +
                R"(\"}"}]})";
    messages += R"(, {"role": "tool", "tool_call_id": "call_)" + n +
                R"(", "content": [{"type": "document", "document": {"id": "doc)" + n + R"(", "text": "result )" + n +
                R"("}}]})";
    messages += R"(, {"role": "chatbot", "content": [{"type": "text", "text": "answer )" + n + R"("}]})";
  }
  messages += R"(, {"role": "user", "content": [{"type": "text", "text": "thanks"}]}])";
  return R"({"messages": )" + messages +
         R"(, "documents": [{"title": "t)" + std::to_string(seed) + R"(", "text": "d"}],
             "available_tools": [{"name": "search", "description": "finds", "parameters": {"type": "object"}}],
             "dev_instruction": "Be brief.", "additional_template_fields": {"seed": )" +
         std::to_string(seed) + "}}";
}

struct Job {
  std::string name;
  std::function<Result<std::string, LumiraError>()> render;
  std::string expected;
};

std::string text_of(const Result<std::string, LumiraError>& result) {
  return result.ok() ? result.value() : "error: " + result.error().fmt();
}

// The prompt of `plan` compiled for this call, bypassing the shared compiled templates.
std::string reference(Result<RenderPlan, LumiraError> plan) {
  if (!plan.ok()) return "error: " + plan.error().fmt();
  plan.value().builtin = false;
  return text_of(render_plan(plan.value()));
}

std::vector<Job> make_jobs() {
  std::vector<Job> jobs;
  const std::string caller_template =
      "{% for m in messages %}{{ loop.index0 }}:{{ m | tojson }}\n{% endfor %}{{ seed }}";
  for (int seed = 0; seed < 4; ++seed) {
    const json::Value request = json::parse(request_json(1 + seed * 3, seed)).value();
    auto v3 = RenderVsp3Options::deserialize(request).value();
    auto v4 = RenderVsp4Options::deserialize(request).value();
    auto add3 = [&](std::string name, RenderVsp3Options options) {
      jobs.push_back({name + " #" + std::to_string(seed), [options] { return render_vsp3(options); },
                      reference(plan_vsp3(options))});
    };
    auto add4 = [&](std::string name, RenderVsp4Options options, bool vsp5) {
      jobs.push_back({name + " #" + std::to_string(seed),
                      [options, vsp5] { return vsp5 ? render_vsp5(options) : render_vsp4(options); },
                      reference(vsp5 ? plan_vsp5(options) : plan_vsp4(options))});
    };
    add3("vsp3 liquid", v3);
    add4("vsp4 liquid", v4, false);
    for (auto id : {"vsp3-v1", "vsp3-v2", "vsp3-v3"}) {
      auto options = v3;
      options.use_jinja = true;
      options.template_id = id;
      add3(id, options);
    }
    for (auto id : {"vsp4-v1", "vsp4-v2", "vsp4-hf"}) {
      auto options = v4;
      options.use_jinja = true;
      options.template_id = id;
      add4(id, options, false);
    }
    for (auto id : {"vsp5", "vsp5-strict", "vsp5-no-escape"}) {
      auto options = v4;
      options.template_id = id;
      add4(id, options, true);
    }
    auto caller = v4;
    caller.use_jinja = true;
    caller.template_jinja = caller_template;
    add4("caller's jinja", caller, false);
  }
  return jobs;
}

TEST(RenderConcurrency, ThreadsGiveTheSinglethreadPrompts) {
  const std::vector<Job> jobs = make_jobs();
  for (const auto& job : jobs) ASSERT_EQ(job.expected.rfind("error: ", 0), std::string::npos) << job.name << job.expected;

  constexpr int kThreads = 8;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<int> mismatches{0};
  std::atomic<long> renders{0};
  std::vector<std::string> first_mismatch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different job and walks all of them, so different requests and
      // templates run side by side; every thread finishes at least one full pass.
      for (std::size_t round = 0;; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + static_cast<std::size_t>(t) * 5) % jobs.size()];
          std::string got = text_of(job.render());
          renders.fetch_add(1, std::memory_order_relaxed);
          if (got != job.expected && mismatches.fetch_add(1) == 0) first_mismatch[t] = job.name + ": " + got;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (const auto& text : first_mismatch) EXPECT_EQ(text, "");
  EXPECT_GE(renders.load(), static_cast<long>(kThreads * jobs.size()));
}

}  // namespace
}  // namespace lumira::templating
