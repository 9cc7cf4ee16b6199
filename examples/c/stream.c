/*
 * stream.c: the C interface in a few lines. Streams a canned Vesper 4 generation (reasoning, then
 * an answer with a citation) through a filter chunk by chunk and prints what each call released.
 */
#include <stdio.h>

#include <lumira.h>

static void print_result(const CFilterResult* envelope) {
    if (envelope->error) {
        printf("  error: %s\n", envelope->error);
        return;
    }
    const CFilterAggregatedResult* r = envelope->result;
    if (r->reasoning) printf("  reasoning: \"%s\"\n", r->reasoning);
    if (r->content) printf("  content:   \"%s\"\n", r->content);
    for (size_t i = 0; i < r->citations_len; ++i) {
        const CFilterCitation* c = &r->citations[i];
        printf("  citation:  [%zu, %zu) \"%s\"", c->start_index, c->end_index, c->text);
        for (size_t k = 0; k < c->sources_len; ++k) printf(" (tool call %zu)", c->sources[k].tool_call_index);
        printf("\n");
    }
}

int main(void) {
    static const char* const chunks[] = {
        "<|START_THINKING|>", "The user asks", " about Everest.", "<|END_THINKING|>",
        "<|START_RESPONSE|>", "The tallest mountain is ", "<qv>Mount", " Everest</qv: 0:[0]>",
        ".", "<|END_RESPONSE|>",
    };

    FilterOptions* options = lumira_filter_options_new();
    lumira_filter_options_vsp4(options);
    FilterImpl* filter = lumira_filter_new(options);
    lumira_filter_options_free(options); /* the filter keeps its own copy */

    for (size_t i = 0; i < sizeof chunks / sizeof chunks[0]; ++i) {
        printf("write \"%s\"\n", chunks[i]);
        CFilterResult* result = lumira_filter_write_decoded(filter, chunks[i]);
        print_result(result);
        lumira_aggregated_result_free(result);
    }
    printf("flush\n");
    CFilterResult* rest = lumira_filter_flush_partials(filter);
    print_result(rest);
    lumira_aggregated_result_free(rest);
    lumira_filter_free(filter);
    return 0;
}
