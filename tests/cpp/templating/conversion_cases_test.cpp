// The conversion cases of data/conversion_cases.json, run by one driver.
//
// A case gives a request ("messages", optional "documents", "escapes", "tools", "vsp5_mode") and
// what each conversion must make of it: "template" (the message objects) or "template_error" (the
// error's display text); "jinja" or "jinja_error" for the Jinja reshaping of those objects, or of
// "jinja_input" when the case builds the message objects itself; "liquid_tools",
// "liquid_documents", "jinja_tools", "jinja_documents". Values are compared as compact JSON text,
// so key order counts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/parse.h"
#include "templating/util.h"

namespace lumira::templating {
namespace {

using json::Value;

// Reads the case file named under LUMIRA_SOURCE_DIR. A parse failure is recorded as a non-fatal
// test failure and an empty array is returned, so each test then loops over no cases instead of
// stopping the run.
Value load_cases() {
  std::ifstream file(LUMIRA_SOURCE_DIR "/tests/cpp/templating/data/conversion_cases.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed.ok()) ADD_FAILURE() << "conversion_cases.json: " << parsed.error().to_string();
  return parsed.ok() ? std::move(parsed).value() : Value::array();
}

const Value& cases() {
  // This function-local static means the file is read and parsed once, on the first call from any
  // test, and all three tests share the result afterwards.
  static const Value loaded = load_cases();
  return loaded;
}

// One case's request, read with the request readers.
struct Request {
  std::vector<Message> messages;
  std::vector<Value> documents;
  std::vector<Tool> tools;
  EscapesMap escapes;
  // Stays false when the case has no "vsp5_mode" key, because the read uses false as its fallback.
  bool vsp5_mode = false;
};

// Every key is optional, and an absent key leaves its field empty. If "messages" fails to read,
// the error is recorded and messages stay empty, so the case goes on with no messages rather than
// stopping the test.
Request read_request(const Value& c) {
  Request request;
  if (c.contains("messages")) {
    auto messages = read_messages(c["messages"]);
    if (messages.ok()) {
      request.messages = std::move(messages).value();
    } else {
      ADD_FAILURE() << messages.error().to_string();
    }
  }
  if (c.contains("documents")) {
    for (const auto& document : c["documents"]) request.documents.push_back(document);
  }
  if (c.contains("tools")) {
    for (const auto& tool : c["tools"]) request.tools.push_back(Tool::deserialize(tool).value());
  }
  if (c.contains("escapes")) {
    // Each escapes value is read as a string. The map is keyed by the case's own object keys.
    for (const auto& [key, value] : c["escapes"].items()) request.escapes[key] = value.get<std::string>();
  }
  request.vsp5_mode = c.value("vsp5_mode", false);
  return request;
}

// Labels every assertion message so that a failure names its case.
std::string name_of(const Value& c) { return c["name"].get<std::string>(); }

// The JSON form of a list built as engine values, for comparing with the JSON lists.
Value json_of(const jinja::Value& list) {
  // On a failed conversion the error is recorded and a default Value is returned. The comparison
  // that follows then shows a mismatch instead of aborting the test.
  auto converted = jinja::to_json(list);
  if (!converted.ok()) ADD_FAILURE() << converted.error().to_string();
  return converted.ok() ? std::move(converted).value() : Value();
}

TEST(ConversionCases, MessagesToTemplate) {
  for (const auto& c : cases()) {
    // A case that has neither key is skipped. If a case has both keys, the "template" branch below
    // is the one that runs.
    if (!c.contains("template") && !c.contains("template_error")) continue;
    const Request request = read_request(c);
    const auto result = messages_to_template(request.messages, request.documents, request.escapes);
    if (c.contains("template")) {
      // ASSERT_* returns from the whole TEST, so the first failing case also stops every case
      // after it.
      ASSERT_TRUE(result.ok()) << name_of(c) << ": " << result.error().fmt();
      EXPECT_EQ(json::write_compact(result.value()), json::write_compact(c["template"])) << name_of(c);
    } else {
      ASSERT_FALSE(result.ok()) << name_of(c);
      EXPECT_EQ(result.error().fmt(), c["template_error"].get<std::string>()) << name_of(c);
      // The Jinja path's form of the list fails alike.
      for (bool vsp5_mode : {false, true}) {
        const auto jinja = messages_to_jinja_template(request.messages, request.documents, request.escapes, vsp5_mode);
        ASSERT_FALSE(jinja.ok()) << name_of(c);
        EXPECT_EQ(jinja.error().fmt(), result.error().fmt()) << name_of(c);
        // A new arena is made on each pass and handed to jinja_values_of, which builds its engine
        // values in it.
        memory::Arena arena;
        const auto values =
            jinja_values_of(request.messages, request.tools, request.documents, request.escapes, vsp5_mode, arena);
        ASSERT_FALSE(values.ok()) << name_of(c);
        EXPECT_EQ(values.error().fmt(), result.error().fmt()) << name_of(c);
      }
    }
  }
}

TEST(ConversionCases, JinjaVariables) {
  for (const auto& c : cases()) {
    // A case runs here if it expects any Jinja output or error.
    if (!c.contains("jinja") && !c.contains("jinja_error") && !c.contains("jinja_tools") &&
        !c.contains("jinja_documents")) {
      continue;
    }
    const Request request = read_request(c);
    Value messages;
    // With "jinja_input", the case gives the message objects itself, and messages_to_template is
    // skipped.
    if (c.contains("jinja_input")) {
      messages = c["jinja_input"];
    } else {
      auto converted = messages_to_template(request.messages, request.documents, request.escapes);
      ASSERT_TRUE(converted.ok()) << name_of(c) << ": " << converted.error().fmt();
      messages = std::move(converted).value();
    }
    // The message objects are moved in, because nothing after this call reads them.
    const auto vars = get_jinja_vars(std::move(messages), request.tools, request.documents, request.escapes,
                                     request.vsp5_mode);
    // An expected error ends the case here, after its text is checked, so the cross-path
    // comparisons below never run for it.
    if (c.contains("jinja_error")) {
      ASSERT_FALSE(vars.ok()) << name_of(c);
      EXPECT_EQ(vars.error().fmt(), c["jinja_error"].get<std::string>()) << name_of(c);
      continue;
    }
    ASSERT_TRUE(vars.ok()) << name_of(c) << ": " << vars.error().fmt();
    if (c.contains("jinja")) {
      EXPECT_EQ(json::write_compact(vars.value().messages), json::write_compact(c["jinja"])) << name_of(c);
    }
    if (c.contains("jinja_tools")) {
      EXPECT_EQ(json::write_compact(vars.value().tools), json::write_compact(c["jinja_tools"])) << name_of(c);
    }
    if (c.contains("jinja_documents")) {
      EXPECT_EQ(json::write_compact(vars.value().documents), json::write_compact(c["jinja_documents"])) << name_of(c);
    }
    // Cases with "jinja_input" skip the cross-checks: their message objects did not come from
    // request.messages, so the other paths would start from different input.
    if (c.contains("jinja_input")) continue;
    // The one-pass Jinja form of the list gives the same variables.
    auto direct = messages_to_jinja_template(request.messages, request.documents, request.escapes, request.vsp5_mode);
    ASSERT_TRUE(direct.ok()) << name_of(c) << ": " << direct.error().fmt();
    const JinjaVars direct_vars =
        jinja_vars_of(std::move(direct).value(), request.tools, request.documents, request.escapes).value();
    EXPECT_EQ(json::write_compact(direct_vars.messages), json::write_compact(vars.value().messages)) << name_of(c);
    EXPECT_EQ(json::write_compact(direct_vars.tools), json::write_compact(vars.value().tools)) << name_of(c);
    EXPECT_EQ(json::write_compact(direct_vars.documents), json::write_compact(vars.value().documents)) << name_of(c);
    // And so do the lists a render builds as engine values.
    memory::Arena arena;
    // The third path builds engine values in the arena, and json_of turns them back into JSON for
    // the same text comparison.
    const auto values =
        jinja_values_of(request.messages, request.tools, request.documents, request.escapes, request.vsp5_mode, arena);
    ASSERT_TRUE(values.ok()) << name_of(c) << ": " << values.error().fmt();
    EXPECT_EQ(json::write_compact(json_of(values.value().messages)), json::write_compact(vars.value().messages))
        << name_of(c);
    EXPECT_EQ(json::write_compact(json_of(values.value().tools)), json::write_compact(vars.value().tools))
        << name_of(c);
    EXPECT_EQ(json::write_compact(json_of(values.value().documents)), json::write_compact(vars.value().documents))
        << name_of(c);
  }
}

TEST(ConversionCases, LiquidToolsAndDocuments) {
  for (const auto& c : cases()) {
    // The request is read for every case, even one with neither liquid key, so a bad "messages"
    // entry is reported here as well.
    const Request request = read_request(c);
    if (c.contains("liquid_tools")) {
      EXPECT_EQ(json::write_compact(tools_to_template(request.tools)), json::write_compact(c["liquid_tools"]))
          << name_of(c);
    }
    if (c.contains("liquid_documents")) {
      EXPECT_EQ(json::write_compact(docs_to_template(request.documents, request.escapes).value()),
                json::write_compact(c["liquid_documents"]))
          << name_of(c);
    }
  }
}

}  // namespace
}  // namespace lumira::templating
