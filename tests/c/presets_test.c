/*
 * A whole stream per preset through the C interface, checked on everything it released: joined
 * content and reasoning, citations with their character spans and sources, tool calls merged by
 * index, and search-query pieces. Variants show the flag steps that change what a preset parses.
 */
#include "check.h"
#include "collect.h"
#include "lumira.h"

typedef void (*Step)(FilterOptions*);

typedef struct {
    const char* name;
    /* Each case holds at most three steps, because the fourth slot is needed for the NULL that
       ends the list. */
    Step steps[4]; /* applied in order, NULL-terminated */
    /* Pieces are fed one at a time up to their NULL, so at most 23 fit. A mark cut across pieces
       checks that the parser joins the chunks. */
    const char* pieces[24];
    /* A NULL expectation is passed to CHECK_STR unchanged, like every other expected string. */
    const char* content;
    const char* reasoning;
    const char* citations;
    const char* calls;
    const char* queries;
} PresetCase;

/* Fits a two-argument setter into the one-argument Step shape by passing true; flat_ruvo does the
   same with false. */
static void decode_xml(FilterOptions* o) { lumira_filter_options_ruvo_decode_xml_text(o, true); }
static void flat_ruvo(FilterOptions* o) { lumira_filter_options_ruvo_nested_xml(o, false); }

/* Shared by two cases. The citation mark is cut inside "world", and the span [6,11) counts
   characters of the joined content: "Hello " is 6 long and "world" ends at 11. The expected
   reasoning has no leading or trailing space, although the thinking pieces start and end with one. */
#define VSP3_STREAM                                                                                   \
    "<|START_THINKING|>", " I should <qv>search</qv: 0:[1]>", " first. ", "<|END_THINKING|>",         \
        "<|START_ACTION|>", "[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", ",                 \
        "\"parameters\": {\"query\": \"a b\"}}]", "<|END_ACTION|>", "<|START_RESPONSE|>", "Hello <qv>wor", \
        "ld</qv: 0:[1,2]>!", "<|END_RESPONSE|>", NULL

/* Shared by three cases. The city value is cut across two pieces. The days value is typed json, so
   args shows the number 3 while the city stays a quoted string, keeping &amp; unless decode_xml
   runs. */
#define VSP5_STREAM                                                                                   \
    "<|START_THINKING|>", "Need the weather.", "<|END_THINKING|>", "<ruvo:tool_calls>",               \
        "\n<ruvo:tool_call id=\"c1\" name=\"weather\">", "\n<ruvo:value name=\"city\">Par",           \
        "is &amp; co</ruvo:value>", "\n<ruvo:value name=\"days\" type=\"json\">3</ruvo:value>",       \
        "\n</ruvo:tool_call>\n", "</ruvo:tool_calls>", "<|START_RESPONSE|>", "Sunny.", "<|END_RESPONSE|>", NULL

/* A variant repeats its base stream, so only the added step can change the outcome; with processed
   parameters, args is empty and the values move to params. Spans count characters of the joined
   text: vsp4's [24,37) is "The tallest mountain is " (24) followed by "Mount Everest" (13).
   handle_rag's [11,15) counts from "The sky is ", which is 11 long. */
static const PresetCase cases[] = {
    {"vsp3",
     {lumira_filter_options_vsp3, NULL},
     {VSP3_STREAM},
     "Hello world!",
     "I should search first.",
     "[9,15)search{0:1}T, [6,11)world{0:1,2}",
     "#0 id=0 name=search args={\"query\": \"a b\"}\n",
     NULL},
    {"vsp3 with processed parameters",
     {lumira_filter_options_vsp3, lumira_filter_options_stream_processed_params, NULL},
     {VSP3_STREAM},
     "Hello world!",
     "I should search first.",
     "[9,15)search{0:1}T, [6,11)world{0:1,2}",
     "#0 id=0 name=search args= params=query=\"a b\"\n",
     NULL},
    {"vsp4",
     {lumira_filter_options_vsp4, NULL},
     {"<|START_THINKING|>", "The user", " asks about", " the tallest", " mountain.", "<|END_THINKING|>",
      "<|START_RESPONSE|>", "The tallest", " mountain is ", "<qv>", "Mount", " Everest", "</qv: 0:[0]>",
      ", at 8,849 m.", "<|END_RESPONSE|>", NULL},
     "The tallest mountain is Mount Everest, at 8,849 m.",
     "The user asks about the tallest mountain.",
     "[24,37)Mount Everest{0:0}",
     NULL,
     NULL},
    {"vsp5",
     {lumira_filter_options_vsp5, NULL},
     {VSP5_STREAM},
     "Sunny.",
     "Need the weather.",
     NULL,
     "#0 id=c1 name=weather args={\"city\": \"Paris &amp; co\", \"days\": 3}\n",
     NULL},
    {"vsp5 decoding XML entities",
     {lumira_filter_options_vsp5, decode_xml, NULL},
     {VSP5_STREAM},
     "Sunny.",
     "Need the weather.",
     NULL,
     "#0 id=c1 name=weather args={\"city\": \"Paris & co\", \"days\": 3}\n",
     NULL},
    {"vsp5 with processed parameters",
     {lumira_filter_options_vsp5, lumira_filter_options_stream_processed_params, NULL},
     {VSP5_STREAM},
     "Sunny.",
     "Need the weather.",
     NULL,
     "#0 id=c1 name=weather args= params=city=\"Paris &amp; co\"; days=3\n",
     NULL},
    {"vsp5 with flat parameters",
     {lumira_filter_options_vsp5, flat_ruvo, NULL},
     {"<ruvo:tool_calls>", "<ruvo:tool_call id=\"c2\" name=\"now\">",
      "<ruvo:tool_param name=\"tz\">UTC</ruvo:tool_param>", "</ruvo:tool_call>", "</ruvo:tool_calls>", NULL},
     NULL,
     NULL,
     NULL,
     "#0 id=c2 name=now args={\"tz\": \"UTC\"}\n",
     NULL},
    /* The label formats read the legacy citation mark-up. */
    {"handle_rag",
     {lumira_filter_options_handle_rag, NULL},
     {"Ignore this. Answer: It is", " blue.\nGrounded answer: The sky is ", "<qv: 0>blue</qv: 0>",
      ". Answer: more", NULL},
     "The sky is blue. Answer: more",
     NULL,
     "[11,15)blue{0:0}",
     NULL,
     NULL},
    {"handle_rag streaming the non-grounded answer",
     {lumira_filter_options_handle_rag, lumira_filter_options_stream_non_grounded_answer, NULL},
     {"Ignore this. Answer: It is", " blue.", NULL},
     "It is blue.",
     NULL,
     NULL,
     NULL,
     NULL},
    {"handle_multi_hop",
     {lumira_filter_options_handle_multi_hop, lumira_filter_options_stream_tool_actions, NULL},
     {"Plan: I will search.", "\nAction: [{\"tool_name\": \"search\", \"parameters\": {\"q\": 1}}]",
      "\nRelevant Documents: 0\nCited Documents: 0\n", "Grounded answer: Done.", NULL},
     " Done.",
     "I will search.",
     NULL,
     "#0 id= name=search args={\"q\": 1}\n",
     NULL},
    {"handle_search_query",
     {lumira_filter_options_handle_search_query, NULL},
     {"Search:", " a", " b|||", "c\n", "\n", "d", NULL},
     NULL,
     NULL,
     NULL,
     NULL,
     "0:a|0: b|1:c|2:d|"},
};

int main(void) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const PresetCase* p = &cases[i];
        fprintf(stderr, "-- %s\n", p->name);
        FilterOptions* options = lumira_filter_options_new();
        /* Steps run in list order until the NULL entry, so a flag always follows the preset set
           before it. */
        for (const Step* step = p->steps; *step; ++step) (*step)(options);
        Collected c;
        collect_stream(&c, options, p->pieces);
        /* The options are freed before any check, so everything checked below is read from c
           alone. */
        lumira_filter_options_free(options);
        CHECK_STR(c.content, p->content);
        CHECK_STR(c.reasoning, p->reasoning);
        CHECK_STR(c.citations, p->citations);
        CHECK_STR(c.calls_text, p->calls);
        CHECK_STR(c.queries, p->queries);
        collect_free(&c);
    }
    return check_report();
}
