// The parsing half of the profile-training workload.
//
// A fixed set of generations, each paired with the filter options a serving stack would pick for
// it, is cut once into token-sized pieces (special tokens whole, words with their leading space,
// punctuation and mark-up a character or two at a time). Every round then streams each generation
// piece by piece as a server does (a write per token, its outputs folded or aggregated, then the
// flush) and runs the whole-generation calls on it, builds the filter options of the requests that
// carry a message history, and parses a few vision generations. Well-formed generations make up
// most of the work; a few malformed ones (cut-off tags, broken JSON, invalid UTF-8, unclosed
// vision blocks) are mixed in since servers meet those too. Sizes of all results are summed into
// a volatile sink so that nothing is optimized away.
#include "train_parsing.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/types.h"
#include "json/parse.h"
#include "parsing/filter.h"
#include "parsing/vision.h"
#include "parsing/vision_json.h"

namespace lumira::pgo {
namespace {

using parsing::FilterAggregatedResult;
using parsing::FilterImpl;
using parsing::FilterOptions;
using parsing::FilterOutput;

volatile std::size_t g_sink = 0;

// ---------------------------------------------------------------------------------------------
// Cutting a generation into pieces.

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

// Cuts `text` the way a server's detokenizer hands it over: "<|...|>" tokens whole, a word with
// its leading space in pieces of about six bytes, runs of white space up to eight bytes, other
// characters one or two at a time. A piece never ends inside a UTF-8 character: detokenizers hold
// an incomplete character back until its last byte arrives.
std::vector<std::string> cut_into_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  bool pair_punctuation = false;
  while (at < text.size()) {
    std::size_t end = at + 1;
    const auto c = static_cast<unsigned char>(text[at]);
    if (text.substr(at, 2) == "<|") {
      const std::size_t close = text.find("|>", at + 2);
      end = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == ' ' && end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) {
      while (end < text.size() && end - at < 6 && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    } else if (is_word_byte(c)) {
      while (end < text.size() && end - at < 6 && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    } else if (c == ' ' || c == '\n' || c == '\t') {
      while (end < text.size() && end - at < 8 && (text[end] == ' ' || text[end] == '\n' || text[end] == '\t')) ++end;
    } else {
      // Alternate single and paired punctuation so tags and JSON keys split at varying places.
      if (pair_punctuation && end < text.size() && !is_word_byte(static_cast<unsigned char>(text[end])) &&
          text.substr(end, 2) != "<|") {
        ++end;
      }
      pair_punctuation = !pair_punctuation;
    }
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    pieces.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// ---------------------------------------------------------------------------------------------
// The generations.

// The request history of the grounded answers: a document given with the request, then a search
// call whose result holds two documents, so citations "0:[0]" and "1:[0,1]" resolve to ids.
constexpr std::string_view kHistoryMessages = R"([
  {"role": "user", "content": [{"type": "text",
                                "text": "Can I work from home on Friday, and what will the weather be in Paris?"}]},
  {"role": "chatbot", "tool_calls": [{"id": "call_weather", "name": "web_search",
                                      "parameters": "{\"query\": \"Paris weather Friday\"}"}]},
  {"role": "tool", "tool_call_id": "call_weather", "content": [
    {"type": "document", "document": {"id": "meteo-fr:paris", "title": "Paris forecast",
                                      "text": "Friday: 19 C, sunny spells, light wind."}},
    {"type": "document", "document": {"id": "weather.example:75001", "title": "Paris, 10-day",
                                      "text": "Fri 18-20 C, 10% rain."}}]}
])";

constexpr std::string_view kHistoryDocuments = R"([
  {"id": "handbook.pdf:12", "title": "Employee handbook",
   "text": "Remote work is allowed on Fridays with the manager's consent."},
  {"id": "handbook.pdf:13", "title": "Employee handbook",
   "text": "Equipment for home offices is reimbursed up to 300 EUR per year."}
])";

constexpr std::string_view kVsp3Answer =
    "<|START_THINKING|>The user asks two things: whether remote work is allowed on Friday, and the weather in "
    "Paris. The handbook covers the first; the search results cover the second. I should cite both and keep "
    "the answer short.<|END_THINKING|><|START_RESPONSE|>Yes: according to the handbook, <qv>remote work is "
    "allowed on Fridays with your manager's consent</qv: 0:[0]>. If you set up a home office, <qv>equipment is "
    "reimbursed up to 300 EUR per year</qv: 0:[1]>.\n\nAs for Paris, Friday looks pleasant: <qv>19 °C with "
    "sunny spells and a light wind</qv: 1:[0]>, and <qv>only a 10% chance of rain</qv: 1:[1]>. Temperatures "
    "should stay <qv>between 18 and 20 °C</qv: 1:[0,1]> through the afternoon.<|END_RESPONSE|>";

constexpr std::string_view kVsp4Answer =
    "<|START_THINKING|>Two questions. The handbook says <qv>remote work needs the manager's consent</qv: "
    "0:[0]>, so the answer is yes with a condition. For the weather I have two sources that agree on roughly "
    "19 °C; one gives the rain chance. Plan:\n1. Answer the remote-work question first.\n2. Then the forecast, "
    "citing both sources.\n3. Mention the equipment allowance only briefly.<|END_THINKING|>"
    "<|START_RESPONSE|>**Remote work.** You can work from home on Friday — <qv>the handbook allows remote work "
    "on Fridays</qv: 0:[0]>, as long as your manager agrees. Home-office equipment is covered too: <qv>up to "
    "300 EUR a year is reimbursed</qv: 0:[1]>.\n\n**Weather in Paris.** Friday should be mild:\n- <qv>19 °C, "
    "sunny spells</qv: 1:[0]>\n- <qv>a 10% chance of rain</qv: 1:[1]>\n- highs of <qv>18–20 °C</qv: "
    "1:[0, 1]> 🌤️\n\nEnjoy the long weekend — à bientôt !<|END_RESPONSE|>";

// Vesper 4 with a short text before its calls, the calls written one object per indented block.
constexpr std::string_view kVsp4Action =
    "<|START_THINKING|>The user wants a meeting booked with Ana and Lee next Tuesday and the agenda saved. "
    "I need the calendar first, then I can write the agenda file.<|END_THINKING|><|START_TEXT|>Let me check "
    "the calendars first.<|END_TEXT|><|START_ACTION|>[\n"
    "    {\n"
    "        \"tool_call_id\": \"0\",\n"
    "        \"tool_name\": \"find_free_slots\",\n"
    "        \"parameters\": {\n"
    "            \"attendees\": [\"ana@example.com\", \"lee@example.com\"],\n"
    "            \"date\": \"2026-12-22\",\n"
    "            \"duration_minutes\": 45,\n"
    "            \"working_hours_only\": true,\n"
    "            \"time_zone\": null\n"
    "        }\n"
    "    },\n"
    "    {\n"
    "        \"tool_call_id\": \"1\",\n"
    "        \"tool_name\": \"write_file\",\n"
    "        \"parameters\": {\n"
    "            \"path\": \"/home/ana/agenda.md\",\n"
    "            \"content\": \"# Agenda\\n\\n1. Q1 roadmap \\\"draft\\\"\\n2. Hiring {open roles}\\n3. AOB\\n\",\n"
    "            \"options\": {\"overwrite\": false, \"encoding\": \"utf-8\", \"tags\": [\"meeting\", \"q1, plans\"]}\n"
    "        }\n"
    "    }\n"
    "]<|END_ACTION|>";

// Vesper 3: one call per line.
constexpr std::string_view kVsp3Action =
    "<|START_THINKING|>I will search for the exchange rate, then convert the amount.<|END_THINKING|>"
    "<|START_ACTION|>[\n"
    "    {\"tool_call_id\": \"0\", \"tool_name\": \"web_search\", \"parameters\": {\"query\": \"EUR to JPY exchange "
    "rate today\", \"max_results\": 3}},\n"
    "    {\"tool_call_id\": \"1\", \"tool_name\": \"python\", \"parameters\": {\"code\": "
    "\"rate = 162.4\\nprint(round(1250 * rate, 2))\", \"timeout_s\": 2.5, \"packages\": []}},\n"
    "    {\"tool_call_id\": \"2\", \"tool_name\": \"get_time\", \"parameters\": {}}\n"
    "]<|END_ACTION|>";

// Vesper 5: nested values (a list, a dict with JSON leaves), raw mark-up characters in bodies, two calls.
constexpr std::string_view kVsp5Nested =
    "<|START_THINKING|>I should create the event and then run the script the user pasted.<|END_THINKING|>"
    "<ruvo:tool_calls>\n"
    "<ruvo:tool_call id=\"call_0\" name=\"create_event\">\n"
    "<ruvo:value name=\"title\" type=\"raw\">Team sync & Q1 planning</ruvo:value>\n"
    "<ruvo:value name=\"attendees\" type=\"list\"><ruvo:value type=\"raw\">ana@example.com</ruvo:value>"
    "<ruvo:value type=\"raw\">lee@example.com</ruvo:value></ruvo:value>\n"
    "<ruvo:value name=\"when\" type=\"dict\"><ruvo:value name=\"start\" "
    "type=\"raw\">2026-12-22T10:00:00+01:00</ruvo:value>"
    "<ruvo:value name=\"duration_minutes\" type=\"json\">45</ruvo:value><ruvo:value name=\"recurring\" "
    "type=\"json\">false</ruvo:value></ruvo:value>\n"
    "<ruvo:value name=\"notes\" type=\"raw\">Bring the \"draft\" numbers — budget < 10k</ruvo:value>\n"
    "</ruvo:tool_call>\n"
    "<ruvo:tool_call id=\"call_1\" name=\"run_python\">\n"
    "<ruvo:value name=\"code\" type=\"raw\">total = 0\nfor x in [3, 5, 8]:\n    if x < 6 and x > 2:\n        total += "
    "x\nprint(f\"total={total}\")</ruvo:value>\n"
    "<ruvo:value name=\"limits\" type=\"json\">{\"cpu_s\": 5, \"memory_mb\": 256}</ruvo:value>\n"
    "</ruvo:tool_call>\n"
    "</ruvo:tool_calls>";

constexpr std::string_view kVsp5Answer =
    "<|START_THINKING|>The script printed total=8, and the event was created.<|END_THINKING|>"
    "<|START_RESPONSE|>Done! The meeting is booked for <qv>Tuesday 22 December at 10:00</qv: 0:[0]>, and "
    "the script printed <qv>total=8</qv: 1:[0]>.<|END_RESPONSE|>";

// Flat ruvo parameters: strings, a raw number, a raw JSON object.
constexpr std::string_view kVsp5Flat =
    "<|START_THINKING|>Search the tickets, newest first.<|END_THINKING|><ruvo:tool_calls>\n"
    "<ruvo:tool_call id=\"t0\" name=\"search_tickets\">\n"
    "<ruvo:tool_param name=\"query\" string=\"true\">login fails after password reset &amp; 2FA</ruvo:tool_param>\n"
    "<ruvo:tool_param name=\"limit\" string=\"false\">20</ruvo:tool_param>\n"
    "<ruvo:tool_param name=\"filters\" string=\"false\">{\"status\": [\"open\", \"pending\"], \"priority\": "
    "{\"min\": 2}}</ruvo:tool_param>\n"
    "</ruvo:tool_call>\n"
    "<ruvo:tool_call id=\"t1\" name=\"get_user\"><ruvo:tool_param name=\"email\" string=\"true\">jo@example.com"
    "</ruvo:tool_param></ruvo:tool_call>\n"
    "</ruvo:tool_calls>";

// Legacy RAG: labels, then the answer and the grounded answer with id-list citations.
constexpr std::string_view kRag =
    "Relevant Documents: 0,1,3\nCited Documents: 0,3\nAnswer: The Rhine is about 1,230 km long and flows "
    "from the Swiss Alps to the North Sea.\nGrounded answer: The Rhine is <qv: 0>about 1,230 km long</qv: 0> "
    "and flows <qv: 0,3>from the Swiss Alps to the North Sea</qv: 0,3>, passing through <qv: 3>Basel, "
    "Cologne and Rotterdam</qv: 3>.";

constexpr std::string_view kMultiHopAction =
    "Plan: First I will look up the population of the two cities, then compare them.\nAction: ```json\n"
    "[\n    {\n        \"tool_name\": \"internet_search\",\n        \"parameters\": {\n            \"query\": "
    "\"population of Lyon 2025\"\n        }\n    },\n    {\n        \"tool_name\": \"internet_search\",\n"
    "        \"parameters\": {\n            \"query\": \"population of Marseille 2025\"\n        }\n    }\n]\n```";

constexpr std::string_view kMultiHopAnswer =
    "Reflection: Both searches returned figures; Marseille is larger.\nRelevant Documents: 0,1\n"
    "Cited Documents: 0,1\nAnswer: Marseille is larger than Lyon.\nGrounded answer: <qv: 1>Marseille has about "
    "873,000 inhabitants</qv: 1>, while <qv: 0>Lyon has about 522,000</qv: 0>.";

constexpr std::string_view kSearchQueries =
    "Search: best hiking trails near Zermatt|||Matterhorn glacier trail difficulty\n"
    "Zermatt weather next week|||Gornergrat railway opening hours\ncheap hotels Täsch";

// An answer followed by an end-of-turn stop and text that must never be released.
constexpr std::string_view kStopped =
    "<|START_THINKING|>Short answer.<|END_THINKING|><|START_RESPONSE|>The capital of Australia is "
    "Canberra, not Sydney.<|END_RESPONSE|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>more";

constexpr std::string_view kPlainWithStop =
    "  Sure — here is a haiku:\n\nold pond, a frog jumps\nthe sound of water rises\nsilence after it\n"
    "\nUser: another one please";

// Malformed generations.
constexpr std::string_view kTruncatedAction =
    "<|START_THINKING|>Search it.<|END_THINKING|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\", "
    "\"tool_name\": \"web_search\", \"parameters\": {\"query\": \"unterminated qu";
constexpr std::string_view kBadJsonAction =
    "<|START_ACTION|>[{\"tool_call_id\": 0, tool_name: \"lookup\", \"parameters\": {\"ids\": [1, 2}, \"x\": }, "
    "{\"tool_name\": \"b\" \"parameters\": nul}]]<|END_ACTION|><|START_RESPONSE|>Sorry.<|END_RESPONSE|>";
constexpr std::string_view kBrokenCitations =
    "<|START_RESPONSE|>The answer is <qv>forty-two</qv: 0:[x, 1]> and <qv>never closed text \xff\xfe with "
    "bad bytes \xe2\x82 and <qv: 0:[";
constexpr std::string_view kBrokenRuvo =
    "<ruvo:tool_calls><ruvo:tool_call id=\"c\" name=\"f\"><ruvo:value name=\"x\" type=\"dict\">"
    "<ruvo:value name=\"y\" type=\"raw\">abc &am";

constexpr std::string_view kVision =
    "Quarterly report — Q3 2026\n\nRevenue grew in every region, led by the north, while costs stayed flat.\n"
    "[visual_element]\ntype: table\nbbox: 40, 210, 980, 640\ntitle: Revenue by region (kEUR)\nhtml: <table>\n"
    "  <tr><th>Region</th><th>Q2</th><th>Q3</th></tr>\n  <tr><td>North</td><td>1,204</td><td>1,388</td></tr>\n"
    "  <tr><td>South</td><td>955</td><td>1,012</td></tr>\n</table>\n[/visual_element]\n"
    "The table above breaks the figures down by region.\n\n"
    "[visual_element]\ntype: chart\nbbox: 40,660,980,1180\ndescription: Bar chart of monthly revenue, July to "
    "September, rising from 0.9 to 1.2 million euros.\ntitle: Monthly revenue\n[/visual_element]\n"
    "Headcount stayed at 212.\n[visual_element]\ntype: figure\nbbox: +12, 1200, 300, 1400\n"
    "description: Company logo\n[/visual_element]\n";
constexpr std::string_view kVisionBadBbox =
    "Intro\n[visual_element]\ntype: table\nbbox: 10, 20, wide, 40\n[/visual_element]\n";
constexpr std::string_view kVisionUnclosed =
    "Intro text\n[visual_element]\ntype: chart\nbbox: 1,2,3,4\ndescription: cut";

// A long Vesper 4 answer (about 3 KB): a page of reasoning, then paragraphs with a citation in
// every other sentence, the sources cycling through both tool calls of the history.
std::string long_vsp4_answer() {
  static constexpr std::string_view kThoughts[] = {
      "The user wants a summary of the quarterly results and the outlook. ",
      "The first document has the revenue table; the second has the forecast. ",
      "I should not speculate beyond what the documents say, and I must keep the numbers exact. ",
      "Costs are only mentioned in passing, so one sentence is enough for them. ",
  };
  static constexpr std::string_view kPlain[] = {
      "Overall, the quarter went better than planned.",
      "Growth was broad rather than driven by a single product.",
      "Management expects the trend to continue into the new year.",
      "Risks remain, mainly around supply and exchange rates.",
  };
  static constexpr std::string_view kCited[] = {
      "revenue rose by 14% to 3.2 million euros",         "the northern region grew fastest, at 21%",
      "operating costs stayed flat at 1.9 million euros", "the forecast for Q4 is between 3.3 and 3.5 million euros",
      "headcount stayed at 212 — no new hires",
  };
  static constexpr std::string_view kLeads[] = {"The report says that ", "Notably, ", "In short, "};
  std::string text = "<|START_THINKING|>";
  for (int i = 0; i < 16; ++i) text += kThoughts[i % 4];
  text += "<|END_THINKING|><|START_RESPONSE|>";
  for (int i = 0; i < 30; ++i) {
    if (i > 0) text += i % 6 == 0 ? "\n\n" : " ";
    if (i % 2 == 0) {
      text += std::string(kPlain[(i / 2) % 4]);
    } else {
      const int call = (i / 2) % 2;
      text += std::string(kLeads[(i / 2) % 3]) + "<qv>" + std::string(kCited[(i / 2) % 5]) +
              "</qv: " + std::to_string(call) + ":[" + std::to_string(i % 3 == 0 ? 0 : 1) + "]>.";
    }
  }
  return text + "<|END_RESPONSE|>";
}

// A Vesper 4 generation of one thought and one call, its parameters' members given as indented
// text.
std::string vsp4_action(std::string_view thought, std::string_view tool, std::string_view parameters) {
  return "<|START_THINKING|>" + std::string(thought) +
         "<|END_THINKING|><|START_ACTION|>[\n    {\n        \"tool_call_id\": \"0\",\n        \"tool_name\": \"" +
         std::string(tool) + "\",\n        \"parameters\": {\n" + std::string(parameters) +
         "\n        }\n    }\n]<|END_ACTION|>";
}

// A Vesper 4 call that writes a source file of `lines` lines of escaped code (40 lines: about
// 2 KB) in one string parameter.
std::string long_file_write(int lines) {
  static constexpr std::string_view kLines[] = {
      "def load(path):\\n",
      "    with open(path, encoding=\\\"utf-8\\\") as f:\\n",
      "        rows = [line.split(\\\",\\\") for line in f if line.strip()]\\n",
      "    return {r[0]: float(r[1]) for r in rows}  # {name: value}\\n",
      "\\n",
  };
  std::string parameters = "            \"path\": \"src/loader.py\",\n            \"content\": \"";
  for (int i = 0; i < lines; ++i) parameters += kLines[i % 5];
  parameters += "\",\n            \"overwrite\": true";
  return vsp4_action("I will write the helper module the user asked for.", "write_file", parameters);
}

// A Vesper 4 call that saves about 30 KB of structured records: nested objects and arrays with
// every kind of JSON value and string escapes, the shape of a bulk-import tool's arguments.
std::string large_records_action() {
  std::string parameters = "            \"table\": \"orders\",\n            \"rows\": [\n";
  for (int i = 0; i < 150; ++i) {
    if (i > 0) parameters += ",\n";
    parameters += "                {\"order\": " + std::to_string(1000 + i) +
                  ", \"customer\": {\"name\": \"M\\u00fcller \\\"GmbH\\\"\", \"country\": \"DE\"}, "
                  "\"amount\": " +
                  std::to_string(i * 7) + ".25, \"discount\": -0.5e-2, \"paid\": " + (i % 3 == 0 ? "false" : "true") +
                  ", \"notes\": null, \"lines\": [[\"sku-" + std::to_string(i) +
                  "\", 2], [\"sku-x\", 1]], \"tags\": []}";
  }
  parameters += "\n            ]";
  return vsp4_action("I will import the parsed rows.", "import_rows", parameters);
}

// A Vesper 5 call whose one parameter holds about 30 KB of code with raw and escaped mark-up, as a
// nested value or (flat) a string parameter.
std::string large_ruvo_code(bool nested) {
  static constexpr std::string_view kLines[] = {
      "for row in rows:\n",
      "    if row.total < limit && row.flag:  # keep <small> &amp; flagged rows\n",
      "        out.append(f\"{row.name}: {row.total:.2f}\")\n",
      "print(\"\\n\".join(out))\n",
  };
  std::string text = "<|START_THINKING|>Run the user's report script.<|END_THINKING|><ruvo:tool_calls>\n";
  text += nested ? "<ruvo:tool_call id=\"c0\" name=\"run_python\">\n<ruvo:value name=\"code\" type=\"raw\">"
                 : "<ruvo:tool_call id=\"c0\" name=\"run_python\">\n<ruvo:tool_param name=\"code\" string=\"true\">";
  for (int i = 0; i < 500; ++i) text += kLines[i % 4];
  text += nested ? "</ruvo:value>\n" : "</ruvo:tool_param>\n";
  return text + "</ruvo:tool_call>\n</ruvo:tool_calls>";
}

// A vision generation of many pages (about 60 KB): mostly prose, as scanned documents are, with the
// elements of kVision on every page.
std::string large_vision() {
  static constexpr std::string_view kProse[] = {
      "Operating income rose to 14.2 million euros, an improvement driven by pricing rather than volume.\n",
      "The board proposes a dividend of 0.45 euros per share, payable after the annual general meeting.\n",
      "Inventory levels normalised over the quarter as supply constraints in the south region eased.\n",
      "Management expects the fourth quarter to follow the seasonal pattern of previous years.\n",
  };
  std::string text;
  for (int page = 0; page < 40; ++page) {
    for (int line = 0; line < 12; ++line) text += kProse[(page + line) % 4];
    text += kVision;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Driving the filter.

// How a generation is fed.
enum class Feed {
  Aggregated,  // write_text per piece, each write aggregated, then the flush
  Folded,      // write_text_into per piece, all outputs folded, then flush_partials_into
};

struct Stream {
  FilterOptions options;
  std::vector<std::string> pieces;
  std::string text;
  Feed feed = Feed::Aggregated;
  bool history = false;  // the options take the request history each round
  bool whole = false;    // also run the whole-generation calls
};

struct History {
  std::vector<Message> messages;
  std::vector<json::Value> documents;
};

struct Workload {
  History history;
  std::vector<Stream> streams;
};

std::size_t size_of(const FilterAggregatedResult& result) {
  std::size_t size = result.content ? result.content->size() : 0;
  if (result.reasoning) size += result.reasoning->size();
  for (const auto& call : result.tool_calls) {
    size += call.id.size() + call.name.size() + call.arguments.size() + call.processed_params.size();
  }
  for (const auto& citation : result.citations) {
    size += citation.end_index - citation.start_index + citation.sources.size();
    for (const auto& source : citation.sources) size += source.document_ids.size();
  }
  for (const auto& query : result.search_queries) size += query.text.size();
  return size;
}

History read_history() {
  History history;
  auto messages = json::parse(kHistoryMessages);
  if (messages.ok()) {
    auto read = read_messages(messages.value());
    if (read.ok()) history.messages = std::move(read.value());
  }
  auto documents = json::parse(kHistoryDocuments);
  if (documents.ok() && documents.value().is_array()) {
    for (const auto& document : documents.value()) history.documents.push_back(document);
  }
  return history;
}

void add(Workload& workload, FilterOptions options, std::string_view text, Feed feed, bool history = false,
         bool whole = false) {
  workload.streams.push_back({std::move(options), cut_into_pieces(text), std::string(text), feed, history, whole});
}

Workload build_workload() {
  Workload w;
  w.history = read_history();
  const FilterOptions none;
  const FilterOptions flat = FilterOptions{}.vsp5().with_ruvo_nested_xml(false);

  // Vesper 3 and 4 answers with thinking and grounded citations, ids from the history.
  add(w, FilterOptions{}.vsp3(), kVsp3Answer, Feed::Aggregated, true, true);
  add(w, FilterOptions{}.vsp4(), kVsp4Answer, Feed::Aggregated, true, true);
  add(w, FilterOptions{}.vsp4(), kVsp4Answer, Feed::Folded, true);
  add(w, FilterOptions{}.vsp4().with_stream_non_grounded_answer(), kVsp4Answer, Feed::Folded, true);
  add(w, FilterOptions{}.vsp4().with_chunk_size(4), kVsp4Answer, Feed::Aggregated);
  const std::string long_answer = long_vsp4_answer();
  add(w, FilterOptions{}.vsp4(), long_answer, Feed::Aggregated, true, true);
  add(w, FilterOptions{}.vsp4().with_stream_non_grounded_answer(), long_answer, Feed::Folded, true);
  add(w, FilterOptions{}.vsp5(), kVsp5Answer, Feed::Aggregated, true);

  // JSON-action tool calls: raw arguments, then processed parameters.
  add(w, FilterOptions{}.vsp3(), kVsp3Action, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4(), kVsp4Action, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp3().with_stream_processed_params(), kVsp3Action, Feed::Folded);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), kVsp4Action, Feed::Aggregated);
  const std::string file_write = long_file_write(40);
  add(w, FilterOptions{}.vsp4(), file_write, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), file_write, Feed::Folded);
  const std::string records = large_records_action();
  add(w, FilterOptions{}.vsp4(), records, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), records, Feed::Folded);
  // Tools that write whole files send tens of kilobytes in one parameter.
  const std::string large_file_write = long_file_write(600);
  add(w, FilterOptions{}.vsp4(), large_file_write, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), large_file_write, Feed::Folded);

  // Nested and flat ruvo tool calls, raw and processed, with and without entity decoding.
  add(w, FilterOptions{}.vsp5(), kVsp5Nested, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp5().with_stream_processed_params(), kVsp5Nested, Feed::Folded);
  add(w, flat, kVsp5Flat, Feed::Aggregated, false, true);
  const std::string large_nested = large_ruvo_code(true);
  const std::string large_flat = large_ruvo_code(false);
  add(w, FilterOptions{}.vsp5(), large_nested, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp5().with_stream_processed_params(), large_nested, Feed::Folded);
  add(w, flat, large_flat, Feed::Aggregated, false, true);
  add(w, FilterOptions(flat).with_ruvo_decode_xml_text(true).with_stream_processed_params(), large_flat, Feed::Folded);
  add(w, FilterOptions(flat).with_ruvo_decode_xml_text(true).with_stream_processed_params(), kVsp5Flat, Feed::Folded);

  // Legacy label formats.
  add(w, FilterOptions{}.handle_rag(), kRag, Feed::Aggregated, true, true);
  add(w, FilterOptions{}.handle_rag().with_stream_non_grounded_answer(), kRag, Feed::Folded);
  add(w, FilterOptions{}.handle_multi_hop().with_stream_tool_actions(), kMultiHopAction, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.handle_multi_hop().with_stream_tool_actions().with_stream_processed_params(), kMultiHopAction,
      Feed::Folded);
  add(w, FilterOptions{}.handle_multi_hop().with_stream_non_grounded_answer(), kMultiHopAnswer, Feed::Aggregated);
  add(w, FilterOptions{}.handle_search_query(), kSearchQueries, Feed::Aggregated, false, true);

  // Stop sequences.
  add(w, FilterOptions{}.vsp4().with_exclusive_stops({"<|END_OF_TURN_TOKEN|>"}), kStopped, Feed::Aggregated, false,
      true);
  add(w, FilterOptions(none).with_left_trimmed().with_right_trimmed().with_inclusive_stops({"\nUser:"}), kPlainWithStop,
      Feed::Folded, false, true);

  // Malformed generations.
  add(w, FilterOptions{}.vsp4(), kTruncatedAction, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), kTruncatedAction, Feed::Folded);
  add(w, FilterOptions{}.vsp4(), kBadJsonAction, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp4().with_stream_processed_params(), kBadJsonAction, Feed::Folded);
  add(w, FilterOptions{}.vsp4(), kBrokenCitations, Feed::Aggregated, false, true);
  add(w, FilterOptions{}.vsp5(), kBrokenRuvo, Feed::Aggregated, false, true);
  add(w, flat, kBrokenRuvo, Feed::Folded);
  return w;
}

std::size_t feed_aggregated(FilterImpl& filter, const std::vector<std::string>& pieces) {
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += size_of(parsing::aggregate(filter.write_text(piece)));
  return size + size_of(filter.flush_partials());
}

std::size_t feed_folded(FilterImpl& filter, const std::vector<std::string>& pieces) {
  parsing::OutputFold fold;
  std::vector<FilterOutput> outputs;
  for (const std::string& piece : pieces) {
    outputs.clear();
    filter.write_text_into(piece, outputs);
    for (FilterOutput& output : outputs) fold.add(output);
  }
  outputs.clear();
  filter.flush_partials_into(outputs);
  for (FilterOutput& output : outputs) fold.add(output);
  return size_of(std::move(fold).finish());
}

std::size_t run_stream(const Stream& stream, const History& history) {
  FilterOptions options = stream.options;
  if (stream.history) options.with_message_history(history.messages, history.documents);
  std::size_t size = 0;
  FilterImpl filter = parsing::new_filter(options);
  size += stream.feed == Feed::Aggregated ? feed_aggregated(filter, stream.pieces) : feed_folded(filter, stream.pieces);
  if (stream.whole) {
    size += size_of(parsing::new_filter(options).process_full(stream.pieces));
    size += size_of(parsing::new_filter(options).process_full_text(stream.text));
    for (const bool released : parsing::new_filter(options).classify_content_chunks(stream.pieces)) size += released;
  }
  return size;
}

std::size_t run_vision(std::string_view text) {
  auto result = parsing::parse_vision_generation(text);
  if (!result.ok()) return result.error().message().size();
  std::size_t size = result.value().segments.size();
  for (const auto& segment : result.value().segments) {
    size += segment.is_text() ? segment.text().size() : segment.element().type.size();
  }
  // The bindings hand the record form over.
  return size + parsing::to_json(result.value()).size();
}

}  // namespace

void train_parsing(int rounds) {
  static const Workload workload = build_workload();
  static const std::string vision = large_vision();
  std::size_t size = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Stream& stream : workload.streams) size += run_stream(stream, workload.history);
    for (std::string_view text : {kVision, kVision, kVisionBadBbox, kVisionUnclosed, std::string_view(vision)}) {
      size += run_vision(text);
    }
  }
  g_sink = g_sink + size;
}

}  // namespace lumira::pgo
