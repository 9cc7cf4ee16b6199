/*
 * The options family through the public header, observed on the filters it configures: stop
 * lists (replaced, emptied, kept, read leniently), token removal, chunking, trimming, the order
 * of steps, and options released while their filter lives on.
 */
#include "check.h"
#include "collect.h"
#include "lumira.h"

/* Streams pieces through a filter made from options and checks the joined content. */
static void check_content(const FilterOptions* options, const char* const* pieces, const char* expected) {
    Collected c;
    collect_stream(&c, options, pieces);
    CHECK_STR(c.content, expected);
    collect_free(&c);
}

static void test_stop_lists(void) {
    const char* first[] = {"a"};
    const char* second[] = {"b", "c"};
    const char* pieces[] = {"xa yb z", NULL};

    FilterOptions* o = lumira_filter_options_new();
    lumira_filter_options_with_inclusive_stops(o, first, 1);
    lumira_filter_options_with_inclusive_stops(o, second, 2);
    check_content(o, pieces, "xa yb"); /* "a" is no longer a stop; "b" is, and is kept */
    lumira_filter_options_free(o);

    const char* x[] = {"X"};
    const char* text[] = {"aXb", NULL};
    o = lumira_filter_options_new();
    lumira_filter_options_with_exclusive_stops(o, x, 1);
    lumira_filter_options_with_exclusive_stops(o, NULL, 3);
    check_content(o, text, "a"); /* a NULL array leaves the list */
    lumira_filter_options_with_exclusive_stops(o, x, 0);
    check_content(o, text, "aXb"); /* a count of 0 empties it */
    lumira_filter_options_free(o);

    /* An invalid stop and invalid text read as the same U+FFFD. */
    const char* invalid[] = {"\xFF"};
    const char* pieces_invalid[] = {"ab\xFE" "cd", NULL};
    o = lumira_filter_options_new();
    lumira_filter_options_with_exclusive_stops(o, invalid, 1);
    check_content(o, pieces_invalid, "ab");
    lumira_filter_options_free(o);
}

static void test_remove_token(void) {
    const char* pieces[] = {"<|START_TEXT|>Hi<|END_TEXT|> there", NULL};
    FilterOptions* o = lumira_filter_options_new();
    lumira_filter_options_vsp4(o);
    lumira_filter_options_remove_token(o, NULL);
    lumira_filter_options_remove_token(o, "<|NOT_A_TOKEN|>");
    check_content(o, pieces, "Hi");
    lumira_filter_options_remove_token(o, "<|END_TEXT|>");
    check_content(o, pieces, "Hi<|END_TEXT|> there");
    lumira_filter_options_free(o);
}

/* With chunk size n, text reaches its handler on every n-th write; 0 behaves like 1. */
static void test_chunk_size(void) {
    static const struct {
        size_t chunk_size;
        const char* released[5]; /* per write a, b, c, d, then the flush */
    } cases[] = {
        {0, {"a", "b", "c", "d", NULL}},
        {1, {"a", "b", "c", "d", NULL}},
        {3, {NULL, NULL, "abc", NULL, "d"}},
    };
    static const char* const writes[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        FilterOptions* o = lumira_filter_options_new();
        lumira_filter_options_with_chunk_size(o, cases[i].chunk_size);
        FilterImpl* f = lumira_filter_new(o);
        lumira_filter_options_free(o);
        for (size_t k = 0; k < 5; ++k) {
            CFilterResult* r = k < 4 ? lumira_filter_write_decoded(f, writes[k]) : lumira_filter_flush_partials(f);
            if (CHECK_NOT_NULL(r) && CHECK_NOT_NULL(r->result)) CHECK_STR(r->result->content, cases[i].released[k]);
            lumira_aggregated_result_free(r);
        }
        lumira_filter_free(f);
    }
}

static void test_trimming(void) {
    const char* pieces[] = {"  hi  ", NULL};
    FilterOptions* o = lumira_filter_options_new();
    check_content(o, pieces, "  hi  ");
    lumira_filter_options_with_left_trimmed(o);
    check_content(o, pieces, "hi  ");
    lumira_filter_options_with_right_trimmed(o);
    check_content(o, pieces, "hi");
    lumira_filter_options_free(o);
}

/* Presets keep what they do not set, so their order decides the initial mode. */
static void test_order_of_steps(void) {
    const char* pieces[] = {"Hello", NULL};
    FilterOptions* o = lumira_filter_options_new();
    lumira_filter_options_vsp3(o);
    lumira_filter_options_handle_rag(o);
    check_content(o, pieces, NULL); /* starts in Ignore */
    lumira_filter_options_free(o);

    o = lumira_filter_options_new();
    lumira_filter_options_handle_rag(o);
    lumira_filter_options_vsp3(o);
    check_content(o, pieces, "Hello"); /* starts in GroundedAnswer */
    lumira_filter_options_free(o);
}

int main(void) {
    test_stop_lists();
    test_remove_token();
    test_chunk_size();
    test_trimming();
    test_order_of_steps();
    return check_report();
}
