// The golden corpus: every request of tests/golden/requests rendered through every built-in
// template of the generations it names must give the prompt stored in
// tests/golden/expected/<request>/<template>.txt, byte for byte.
//
// The configs are built as tests/golden/corpus.py builds them: the request's shared "options",
// then the generation's own keys ("vsp3", or "vsp4" for generations 4 and 5), then the keys that
// choose the template. After an intended change of a template, tests/golden/regenerate.py
// rewrites the expected prompts; the diff shows every prompt that changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "json/parse.h"
#include "templating/lib.h"
#include "tests/golden/corpus.h"

namespace lumira::templating {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(LUMIRA_SOURCE_DIR) / "tests" / "golden";

using golden::kBuiltinTemplates;

using golden::read_file;
using golden::render;

TEST(GoldenCorpus, EveryRequestGivesItsExpectedPrompts) {
  std::set<fs::path> requests(fs::directory_iterator(kGolden / "requests"), fs::directory_iterator());
  ASSERT_FALSE(requests.empty());
  std::set<fs::path> checked;
  for (const auto& path : requests) {
    const auto request = json::parse(read_file(path));
    ASSERT_TRUE(request.ok()) << path;
    const std::string name = path.stem().string();
    for (const auto& t : kBuiltinTemplates) {
      if (!request.value().contains(t.group)) continue;
      const json::Value config = golden::corpus_config(request.value(), t);
      const fs::path expected = kGolden / "expected" / name / (std::string(t.name) + ".txt");
      ASSERT_TRUE(fs::exists(expected)) << expected << ": run tests/golden/regenerate.py";
      EXPECT_EQ(render(t.generation, config), read_file(expected)) << name << " through " << t.name;
      checked.insert(expected);
    }
  }
  // A stored prompt that no request renders any more is stale.
  for (const auto& entry : fs::recursive_directory_iterator(kGolden / "expected")) {
    if (entry.is_regular_file()) {
      EXPECT_TRUE(checked.count(entry.path())) << entry.path() << " is stale";
    }
  }
}

}  // namespace
}  // namespace lumira::templating
