/*
 * The filter family through the public header: NULL handling, the shape of empty results,
 * lenient reading of each write, the end of the stream, and the independence of envelopes,
 * filters and options handles.
 */
#include <stdlib.h>

#include "check.h"
#include "collect.h"
#include "lumira.h"

#define FFFD "\xEF\xBF\xBD"

static void check_empty(CFilterResult* envelope) {
    if (!CHECK_NOT_NULL(envelope)) return;
    CHECK_NULL(envelope->error);
    const CFilterAggregatedResult* r = envelope->result;
    if (CHECK_NOT_NULL(r)) {
        CHECK_NULL(r->content);
        CHECK_NULL(r->reasoning);
        CHECK_NULL(r->tool_calls);
        CHECK_SIZE(r->tool_calls_len, 0);
        CHECK_NULL(r->citations);
        CHECK_SIZE(r->citations_len, 0);
        CHECK_NULL(r->search_queries);
        CHECK_SIZE(r->search_queries_len, 0);
    }
    lumira_aggregated_result_free(envelope);
}

static void test_null_arguments(void) {
    FilterImpl* filter = lumira_filter_new(NULL);
    CHECK_NOT_NULL(filter);
    CHECK_NULL(lumira_filter_write_decoded(NULL, "x"));
    CHECK_NULL(lumira_filter_write_decoded(filter, NULL));
    CHECK_NULL(lumira_filter_flush_partials(NULL));
    lumira_filter_free(NULL);
    lumira_aggregated_result_free(NULL);
    lumira_filter_options_free(NULL);
    /* The NULL write left the filter as it was: it still streams. */
    CFilterResult* r = lumira_filter_write_decoded(filter, "still open");
    if (CHECK_NOT_NULL(r) && CHECK_NOT_NULL(r->result)) CHECK_STR(r->result->content, "still open");
    lumira_aggregated_result_free(r);
    lumira_filter_free(filter);
}

static void test_empty_results(void) {
    FilterOptions* options = lumira_filter_options_new();
    lumira_filter_options_vsp4(options);
    FilterImpl* filter = lumira_filter_new(options);
    lumira_filter_options_free(options);
    check_empty(lumira_filter_write_decoded(filter, ""));
    /* A possible token start is held, and the flush releases it as text. */
    check_empty(lumira_filter_write_decoded(filter, "<|START_TEXT|><|END"));
    CFilterResult* flushed = lumira_filter_flush_partials(filter);
    if (CHECK_NOT_NULL(flushed) && CHECK_NOT_NULL(flushed->result)) CHECK_STR(flushed->result->content, "<|END");
    lumira_aggregated_result_free(flushed);
    /* After the end of the stream every call answers with an empty result, never NULL. */
    check_empty(lumira_filter_write_decoded(filter, "more text"));
    check_empty(lumira_filter_flush_partials(filter));
    lumira_filter_free(filter);
}

static void test_lenient_writes(void) {
    static const struct {
        const char* input;
        const char* content;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xF0\x9F\x98" "b", "a" FFFD "b"},
        {"\xFF\xFE" "ab", FFFD FFFD "ab"},
        {"x\xED\xA0\x80y", "x" FFFD FFFD FFFD "y"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* pieces[] = {cases[i].input, NULL};
        Collected c;
        collect_stream(&c, NULL, pieces);
        CHECK_STR(c.content, cases[i].content);
        collect_free(&c);
    }
    /* A character cut between writes is held until it completes: the stream reads as a whole. */
    static const char* const splits[][4] = {
        {"caf\xC3", "\xA9", NULL},
        {"\xF0", "\x9F\x98", "\x80!", NULL},
        {"a\xF0\x9F", "\x98" "b", NULL},
    };
    static const char* const whole[] = {"caf\xC3\xA9", "\xF0\x9F\x98\x80!", "a" FFFD "b"};
    for (size_t i = 0; i < sizeof splits / sizeof splits[0]; ++i) {
        Collected c;
        collect_stream(&c, NULL, splits[i]);
        CHECK_STR(c.content, whole[i]);
        collect_free(&c);
    }
}

static void test_envelopes_outlive_the_filter(void) {
    FilterImpl* filter = lumira_filter_new(NULL);
    CFilterResult* first = lumira_filter_write_decoded(filter, "one ");
    CFilterResult* second = lumira_filter_write_decoded(filter, "two");
    CFilterResult* flushed = lumira_filter_flush_partials(filter);
    lumira_filter_free(filter);
    if (CHECK_NOT_NULL(second) && CHECK_NOT_NULL(second->result)) CHECK_STR(second->result->content, "two");
    if (CHECK_NOT_NULL(first) && CHECK_NOT_NULL(first->result)) CHECK_STR(first->result->content, "one ");
    lumira_aggregated_result_free(second);
    lumira_aggregated_result_free(flushed);
    lumira_aggregated_result_free(first);
}

/* lumira_filter_new(NULL) is the filter of a fresh default options handle: no special tokens,
 * plain text mode, no trimming, so the content is the text as written. */
static void test_null_options_are_the_defaults(void) {
    static const struct {
        const char* pieces[4];
        const char* content;
    } cases[] = {
        {{"plain text", NULL}, "plain text"},
        {{"<|START_TEXT|>", "a <qv>b</qv: 0:[1]>", " c  ", NULL}, "<|START_TEXT|>a <qv>b</qv: 0:[1]> c  "},
        {{"Search: x|||y", "\xC3", NULL}, "Search: x|||y" FFFD},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        FilterOptions* defaults = lumira_filter_options_new();
        Collected a, b;
        collect_stream(&a, NULL, cases[i].pieces);
        collect_stream(&b, defaults, cases[i].pieces);
        CHECK_STR(a.content, cases[i].content);
        CHECK_STR(b.content, cases[i].content);
        CHECK_NULL(a.reasoning);
        CHECK_NULL(b.reasoning);
        CHECK_NULL(a.citations);
        CHECK_NULL(b.citations);
        collect_free(&a);
        collect_free(&b);
        lumira_filter_options_free(defaults);
    }
}

int main(void) {
    test_null_arguments();
    test_empty_results();
    test_lenient_writes();
    test_envelopes_outlive_the_filter();
    test_null_options_are_the_defaults();
    return check_report();
}
