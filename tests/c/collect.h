/*
 * collect.h: runs a stream through a C filter and folds every envelope it returns into one
 * transcript that a test compares with plain strings.
 *
 * Content and reasoning are joined; tool calls are merged by index as the library merges the
 * pieces of one call (non-empty id and name replace, arguments and parameter values join);
 * citations and search queries are written out in order. Every envelope is checked for the
 * record invariants (exactly one of result and error, arrays NULL exactly when empty, content and
 * reasoning never "") and released at once.
 */
#ifndef LUMIRA_TEST_COLLECT_H
#define LUMIRA_TEST_COLLECT_H

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "lumira.h"

/* Appends text to a heap string that starts as NULL. */
static inline void sb_append(char** s, const char* text) {
    size_t old = *s ? strlen(*s) : 0;
    size_t add = strlen(text);
    char* grown = (char*)realloc(*s, old + add + 1);
    if (!grown) abort();
    memcpy(grown + old, text, add + 1);
    *s = grown;
}

static inline void sb_append_size(char** s, size_t value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%zu", value);
    sb_append(s, buf);
}

#define COLLECT_MAX_CALLS 8

typedef struct {
    bool used;
    char* id;
    char* name;
    char* arguments;
    char* params;     /* "name=value; name=value" */
    char* last_param; /* name of the last parameter, which the next piece of that name extends */
} CollectedCall;

typedef struct {
    char* content;
    char* reasoning;
    char* citations; /* "[start,end)text{tool:i,i}{tool:}" with "T" after a thinking citation, ", " between */
    char* queries;   /* "index:text|" per piece */
    CollectedCall calls[COLLECT_MAX_CALLS];
    char* calls_text; /* built by collect_finish: "#index id=.. name=.. args=.. params=..\n" per call */
    size_t envelopes;
    size_t errors;
} Collected;

static inline void collect_replace(char** field, const char* text) {
    if (text[0] == '\0') return;
    free(*field);
    *field = NULL;
    sb_append(field, text);
}

/* Checks and folds one envelope, then releases it. */
static inline void collect(Collected* c, CFilterResult* envelope) {
    ++c->envelopes;
    if (!CHECK_NOT_NULL(envelope)) return;
    CHECK((envelope->result == NULL) != (envelope->error == NULL));
    if (envelope->error) {
        ++c->errors;
        fprintf(stderr, "unexpected error envelope: %s\n", envelope->error);
    }
    const CFilterAggregatedResult* r = envelope->result;
    if (r) {
        CHECK((r->tool_calls == NULL) == (r->tool_calls_len == 0));
        CHECK((r->citations == NULL) == (r->citations_len == 0));
        CHECK((r->search_queries == NULL) == (r->search_queries_len == 0));
        if (r->content) {
            CHECK(r->content[0] != '\0');
            sb_append(&c->content, r->content);
        }
        if (r->reasoning) {
            CHECK(r->reasoning[0] != '\0');
            sb_append(&c->reasoning, r->reasoning);
        }
        for (size_t i = 0; i < r->tool_calls_len; ++i) {
            const CAccumulatedToolCall* call = &r->tool_calls[i];
            CHECK(call->id && call->name && call->arguments);
            CHECK((call->params == NULL) == (call->params_len == 0));
            if (i > 0) CHECK(call->index > r->tool_calls[i - 1].index);
            if (!CHECK(call->index < COLLECT_MAX_CALLS)) continue;
            CollectedCall* into = &c->calls[call->index];
            into->used = true;
            collect_replace(&into->id, call->id);
            collect_replace(&into->name, call->name);
            sb_append(&into->arguments, call->arguments);
            for (size_t k = 0; k < call->params_len; ++k) {
                const CFilterToolParameter* p = &call->params[k];
                CHECK(p->name && p->value_delta);
                if (!(into->last_param && strcmp(into->last_param, p->name) == 0)) {
                    if (into->params) sb_append(&into->params, "; ");
                    sb_append(&into->params, p->name);
                    sb_append(&into->params, "=");
                    free(into->last_param);
                    into->last_param = NULL;
                    sb_append(&into->last_param, p->name);
                }
                sb_append(&into->params, p->value_delta);
            }
        }
        for (size_t i = 0; i < r->citations_len; ++i) {
            const CFilterCitation* cit = &r->citations[i];
            CHECK((cit->sources == NULL) == (cit->sources_len == 0));
            if (c->citations) sb_append(&c->citations, ", ");
            sb_append(&c->citations, "[");
            sb_append_size(&c->citations, cit->start_index);
            sb_append(&c->citations, ",");
            sb_append_size(&c->citations, cit->end_index);
            sb_append(&c->citations, ")");
            sb_append(&c->citations, cit->text);
            for (size_t k = 0; k < cit->sources_len; ++k) {
                const CSource* s = &cit->sources[k];
                CHECK((s->tool_result_indices == NULL) == (s->tool_result_indices_len == 0));
                sb_append(&c->citations, "{");
                sb_append_size(&c->citations, s->tool_call_index);
                sb_append(&c->citations, ":");
                for (size_t j = 0; j < s->tool_result_indices_len; ++j) {
                    if (j > 0) sb_append(&c->citations, ",");
                    sb_append_size(&c->citations, s->tool_result_indices[j]);
                }
                sb_append(&c->citations, "}");
            }
            if (cit->is_thinking) sb_append(&c->citations, "T");
        }
        for (size_t i = 0; i < r->search_queries_len; ++i) {
            sb_append_size(&c->queries, r->search_queries[i].index);
            sb_append(&c->queries, ":");
            sb_append(&c->queries, r->search_queries[i].text);
            sb_append(&c->queries, "|");
        }
    }
    lumira_aggregated_result_free(envelope);
}

static inline void collect_finish(Collected* c) {
    for (size_t i = 0; i < COLLECT_MAX_CALLS; ++i) {
        const CollectedCall* call = &c->calls[i];
        if (!call->used) continue;
        sb_append(&c->calls_text, "#");
        sb_append_size(&c->calls_text, i);
        sb_append(&c->calls_text, " id=");
        sb_append(&c->calls_text, call->id ? call->id : "");
        sb_append(&c->calls_text, " name=");
        sb_append(&c->calls_text, call->name ? call->name : "");
        sb_append(&c->calls_text, " args=");
        sb_append(&c->calls_text, call->arguments ? call->arguments : "");
        if (call->params) {
            sb_append(&c->calls_text, " params=");
            sb_append(&c->calls_text, call->params);
        }
        sb_append(&c->calls_text, "\n");
    }
}

static inline void collect_free(Collected* c) {
    free(c->content);
    free(c->reasoning);
    free(c->citations);
    free(c->queries);
    free(c->calls_text);
    for (size_t i = 0; i < COLLECT_MAX_CALLS; ++i) {
        free(c->calls[i].id);
        free(c->calls[i].name);
        free(c->calls[i].arguments);
        free(c->calls[i].params);
        free(c->calls[i].last_param);
    }
    memset(c, 0, sizeof *c);
}

/* Streams the pieces (a NULL-terminated list) through a new filter made from options (which
 * may be NULL), flushes it and folds every envelope into *c. */
static inline void collect_stream(Collected* c, const FilterOptions* options, const char* const* pieces) {
    memset(c, 0, sizeof *c);
    FilterImpl* filter = lumira_filter_new(options);
    for (; *pieces; ++pieces) collect(c, lumira_filter_write_decoded(filter, *pieces));
    collect(c, lumira_filter_flush_partials(filter));
    lumira_filter_free(filter);
    collect_finish(c);
    CHECK_SIZE(c->errors, 0);
}

#endif /* LUMIRA_TEST_COLLECT_H */
