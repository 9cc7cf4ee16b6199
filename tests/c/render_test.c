/*
 * The rendering family through the public header: the worked requests as C records through every
 * built-in template, against the prompts that the golden corpus stores for the same requests; the
 * requests that are refused with the field named in the error text, the renderer's own refusals
 * and NUL bytes in a prompt, and the release of every envelope.
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "lumira.h"
#include "render_requests.h"

/* Checks an envelope holding a prompt (and, when expected is not NULL, that prompt) and frees it. */
static void check_prompt(CRenderResult* r, const char* expected, const char* what) {
    if (!CHECK_NOT_NULL(r)) return;
    if (!CHECK_STR(r->error, NULL)) fprintf(stderr, "    in: %s\n", what);
    if (CHECK_NOT_NULL(r->result) && expected != NULL && !CHECK_STR(r->result, expected)) {
        fprintf(stderr, "    in: %s\n", what);
    }
    lumira_render_result_free(r);
}

/* Checks an envelope holding exactly the error text `expected` and frees it. */
static void check_error(CRenderResult* r, const char* expected, const char* what) {
    if (!CHECK_NOT_NULL(r)) return;
    CHECK_NULL(r->result);
    if (!CHECK_STR(r->error, expected)) fprintf(stderr, "    in: %s\n", what);
    lumira_render_result_free(r);
}

/* The stored prompt of a request of the golden corpus through one template
 * (tests/golden/expected/REQUEST/TEMPLATE.txt), or NULL when it cannot be read; the caller frees
 * it. */
static char* golden_prompt(const char* request, const char* template_name) {
    char path[1024];
    snprintf(path, sizeof path, "%s/expected/%s/%s.txt", LUMIRA_GOLDEN_DIR, request, template_name);
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    char* text = NULL;
    if (fseek(file, 0, SEEK_END) == 0) {
        const long size = ftell(file);
        if (size >= 0 && fseek(file, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL) {
            text[fread(text, 1, (size_t)size, file)] = '\0';
        }
    }
    fclose(file);
    return text;
}

/* Checks an envelope holding the golden corpus's prompt of `request` through `template_name`, and
 * frees it. */
static void check_golden(CRenderResult* r, const char* request, const char* template_name) {
    char what[256];
    snprintf(what, sizeof what, "%s through %s", request, template_name);
    char* expected = golden_prompt(request, template_name);
    if (!CHECK_NOT_NULL(expected)) fprintf(stderr, "    no stored prompt for %s\n", what);
    check_prompt(r, expected ? expected : "", what);
    free(expected);
}

/* The worked requests as C records give the prompts of the same requests of the golden corpus,
 * through every built-in template. */
static void test_worked_requests(void) {
    static const struct {
        const char* name; /* the template's name in the corpus */
        int generation;   /* 3, 4 or 5 */
        bool use_jinja;
        const char* template_id;
    } templates[] = {
        {"vsp3-liquid", 3, false, NULL},        {"vsp3-v1", 3, true, "vsp3-v1"},
        {"vsp3-v2", 3, true, "vsp3-v2"},        {"vsp3-v3", 3, true, "vsp3-v3"},
        {"vsp4-liquid", 4, false, NULL},        {"vsp4-v1", 4, true, "vsp4-v1"},
        {"vsp4-v2", 4, true, "vsp4-v2"},        {"vsp4-hf", 4, true, "vsp4-hf"},
        {"vsp5", 5, false, NULL},               {"vsp5-strict", 5, false, "vsp5-strict"},
        {"vsp5-no-escape", 5, false, "vsp5-no-escape"},
    };
    for (size_t i = 0; i < sizeof templates / sizeof templates[0]; ++i) {
        const char* name = templates[i].name;
        const bool use_jinja = templates[i].use_jinja;
        const char* id = templates[i].template_id;
        if (templates[i].generation == 3) {
            const CRenderVsp3Options greeting = greeting_request(use_jinja, id);
            const CRenderVsp3Options research = research_request(use_jinja, id);
            const CRenderVsp3Options empty = empty_vsp3_request(use_jinja, id);
            check_golden(lumira_render_vsp3(&greeting), "brief_greeting", name);
            check_golden(lumira_render_vsp3(&research), "two_calls_and_a_document", name);
            check_golden(lumira_render_vsp3(&empty), "empty_conversation", name);
        } else {
            CRenderResult* (*render)(const CRenderVsp4Options*) =
                templates[i].generation == 4 ? lumira_render_vsp4 : lumira_render_vsp5;
            const CRenderVsp4Options calc = calc_request(use_jinja, id);
            const CRenderVsp4Options empty = empty_vsp4_request(use_jinja, id);
            check_golden(render(&calc), "calculator_call", name);
            check_golden(render(&empty), "empty_conversation", name);
        }
    }
}

/* Requests that cannot be read: the error names the field. */
static void test_unreadable_requests(void) {
    check_error(lumira_render_vsp3(NULL), "null options pointer", "vsp3");
    check_error(lumira_render_vsp4(NULL), "null options pointer", "vsp4");
    check_error(lumira_render_vsp5(NULL), "null options pointer", "vsp5");

    /* A zeroed record has no template texts. */
    CRenderVsp3Options zero3;
    CRenderVsp4Options zero4;
    memset(&zero3, 0, sizeof zero3);
    memset(&zero4, 0, sizeof zero4);
    check_error(lumira_render_vsp3(&zero3), "template: null pointer for a required string", "zeroed vsp3");
    check_error(lumira_render_vsp5(&zero4), "template: null pointer for a required string", "zeroed vsp5");
    zero4.template = "";
    check_error(lumira_render_vsp4(&zero4), "template_jinja: null pointer for a required string", "zeroed vsp4");

    /* Both template texts are read strictly, whichever engine is chosen. */
    CRenderVsp4Options bad_text = empty_vsp4_request(true, NULL);
    bad_text.template = "{{ x }}\xFF";
    check_error(lumira_render_vsp4(&bad_text), "template: text is not valid UTF-8", "Liquid text, Jinja chosen");
    bad_text.template = "";
    bad_text.template_jinja = "\xC3";
    check_error(lumira_render_vsp5(&bad_text), "template_jinja: text is not valid UTF-8", "Jinja text");

    /* Required strings and enumeration values deep in the request. */
    CContent nested[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "a"}, {.type = 6}};
    CContent outer[] = {{.type = LUMIRA_CONTENT_MULTIPART, .multipart = nested, .multipart_len = 2}};
    CImage no_placeholder = {NULL};
    CContent image[] = {{.type = LUMIRA_CONTENT_IMAGE, .image = &no_placeholder}};
    CToolCall call[] = {{.id = "x", .name = NULL, .parameters = "{}"}};
    CMessage messages[] = {
        {.role = LUMIRA_ROLE_USER, .content = outer, .content_len = 1},
        {.role = LUMIRA_ROLE_CHATBOT, .tool_calls = call, .tool_calls_len = 1},
    };
    CTool tool[] = {{.name = "t", .description = NULL}};
    CRenderVsp4Options r = empty_vsp4_request(false, NULL);
    r.messages = messages;
    r.messages_len = 2;
    r.template = NULL; /* reported only after the messages */
    check_error(lumira_render_vsp4(&r), "messages[0].content[0].multipart[1].type: invalid ContentType value 6, expected 0 to 5",
                "content type");
    nested[1].type = LUMIRA_CONTENT_TEXT;
    check_error(lumira_render_vsp4(&r), "messages[1].tool_calls[0].name: null pointer for a required string", "call name");
    messages[1].tool_calls_len = 0; /* the pointer is ignored with a count of 0 */
    check_error(lumira_render_vsp4(&r), "template: null pointer for a required string", "after the messages");
    r.template = "";
    messages[0].content = image;
    check_error(lumira_render_vsp4(&r), "messages[0].content[0].image.template_placeholder: null pointer for a required string",
                "image");
    messages[0].content_len = 0;
    messages[1].role = -1;
    check_error(lumira_render_vsp4(&r), "messages[1].role: invalid Role value -1, expected 0 to 4", "negative role");
    messages[1].role = 5;
    check_error(lumira_render_vsp4(&r), "messages[1].role: invalid Role value 5, expected 0 to 4", "role");
    messages[1].role = LUMIRA_ROLE_CHATBOT;
    r.available_tools = tool;
    r.available_tools_len = 1;
    check_error(lumira_render_vsp5(&r), "available_tools[0].description: null pointer for a required string", "tool");
    tool[0].description = "d";
    r.available_tools = NULL; /* a NULL array is empty whatever its count */

    /* Optional enumerations are read only when their flag is set. */
    r.grounding = 3;
    check_prompt(lumira_render_vsp4(&r), NULL, "grounding 3 without its flag");
    r.has_grounding = true;
    check_error(lumira_render_vsp4(&r), "grounding: invalid Grounding value 3, expected 0 to 2", "grounding");
    r.has_grounding = false;
    r.has_reasoning_type = true;
    r.reasoning_type = INT32_MIN;
    check_error(lumira_render_vsp5(&r), "reasoning_type: invalid ReasoningType value -2147483648, expected 0 to 2",
                "reasoning type");

    CRenderVsp3Options r3 = empty_vsp3_request(false, NULL);
    r3.safety_mode = 4;
    r3.citation_quality = 3;
    check_prompt(lumira_render_vsp3(&r3), NULL, "vsp3 enumerations without their flags");
    r3.has_safety_mode = true;
    check_error(lumira_render_vsp3(&r3), "safety_mode: invalid SafetyMode value 4, expected 0 to 3", "safety mode");
    r3.safety_mode = LUMIRA_SAFETY_MODE_STRICT;
    r3.has_citation_quality = true;
    check_error(lumira_render_vsp3(&r3), "citation_quality: invalid CitationQuality value 3, expected 0 to 2",
                "citation quality");
}

/* multipart items nest up to 127 levels below a message's items; one more is refused. */
static void test_multipart_depth(void) {
    enum { levels = 129 };
    static CContent chain[levels];
    for (size_t i = 0; i < levels; ++i) {
        chain[i].type = LUMIRA_CONTENT_MULTIPART;
        chain[i].multipart = i + 1 < levels ? &chain[i + 1] : NULL;
        chain[i].multipart_len = i + 1 < levels ? 1 : 0;
    }
    CMessage message = {.role = LUMIRA_ROLE_USER, .content = chain, .content_len = 1};
    CRenderVsp4Options r = empty_vsp4_request(false, NULL);
    r.messages = &message;
    r.messages_len = 1;
    CRenderResult* deep = lumira_render_vsp4(&r);
    if (CHECK_NOT_NULL(deep) && CHECK_NOT_NULL(deep->error)) {
        const char* tail = ".multipart: multipart items nested deeper than 127 levels";
        const size_t n = strlen(deep->error), t = strlen(tail);
        CHECK(n > t && strcmp(deep->error + n - t, tail) == 0);
        CHECK(strncmp(deep->error, "messages[0].content[0].multipart[0].multipart[0]", 48) == 0);
    }
    lumira_render_result_free(deep);
    /* 127 nested lists are read; the renderer then refuses multipart items in a user message. */
    message.content = &chain[1];
    CRenderResult* read = lumira_render_vsp4(&r);
    if (CHECK_NOT_NULL(read) && CHECK_NOT_NULL(read->error)) {
        CHECK_STR(read->error, "Template validation error: content type multipart is not supported for non-tool messages");
    }
    lumira_render_result_free(read);
    chain[0].multipart = chain; /* a list that holds itself */
    message.content = chain;
    deep = lumira_render_vsp4(&r);
    CHECK(deep != NULL && deep->result == NULL && deep->error != NULL);
    lumira_render_result_free(deep);
}

/* What the renderer refuses, and prompts that cannot be C strings. */
static void test_render_outcomes(void) {
    /* Generation 5 refuses a caller's Liquid text unless a Jinja text or an id comes with it; with
     * use_jinja the Liquid text never reaches the renderer. */
    CRenderVsp4Options r = empty_vsp4_request(false, NULL);
    r.template = "{{ messages }}";
    check_error(lumira_render_vsp5(&r),
                "Template validation error: VSP5 does not support liquid templates; use template_jinja or template_id "
                "instead",
                "vsp5 Liquid text");
    r.use_jinja = true;
    check_prompt(lumira_render_vsp5(&r), NULL, "vsp5 Liquid text with use_jinja");
    r.use_jinja = false;
    r.template_jinja = "J{{ 1 + 1 }}";
    check_prompt(lumira_render_vsp5(&r), "J2", "vsp5 Jinja text beside a Liquid text");

    /* Generation 4 takes both texts; the engine decides which one renders. */
    r.template = "L{{ 1 | plus: 1 }}";
    check_prompt(lumira_render_vsp4(&r), "L2", "vsp4 Liquid");
    r.use_jinja = true;
    check_prompt(lumira_render_vsp4(&r), "J2", "vsp4 Jinja");
    r.template_id = "vsp9";
    check_error(lumira_render_vsp4(&r), "Template validation error: unknown template id: vsp9", "unknown id");

    /* Generation 3 with use_jinja: the Jinja text renders and the Liquid text plays no part. */
    CRenderVsp3Options r3 = empty_vsp3_request(true, NULL);
    r3.template = "{% if %}";
    r3.template_jinja = "{{ citation_mode }}";
    check_prompt(lumira_render_vsp3(&r3), "ON", "vsp3 Jinja, citation quality on by default");
    r3.has_citation_quality = true;
    r3.citation_quality = LUMIRA_CITATION_QUALITY_OFF;
    check_prompt(lumira_render_vsp3(&r3), "OFF", "vsp3 citation quality off");
    r3.use_jinja = false;
    r3.template = "{{ x }}";
    r3.additional_template_fields = "{\"x\": \"caf\xC3\xA9 \xFF\"}";
    check_prompt(lumira_render_vsp3(&r3), "caf\xC3\xA9 \xEF\xBF\xBD", "lenient JSON text");
    r3.additional_template_fields = "{\"x\": 1} trailing";
    check_prompt(lumira_render_vsp3(&r3), "", "invalid JSON is the empty object");

    /* An escaped NUL character printed by the template. */
    r3.additional_template_fields = "{\"x\": \"a\\u0000b\"}";
    check_error(lumira_render_vsp3(&r3), "result contained null bytes", "NUL, Liquid");
    r3.use_jinja = true;
    r3.template_jinja = "{{ x }}";
    check_error(lumira_render_vsp3(&r3), "result contained null bytes", "NUL, Jinja");
}

/* An escapes map whose replacements feed each other fails the render instead of growing without end. */
static void test_escape_growth(void) {
    static const CContent text[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "k00"}};
    static const CMessage messages[] = {{.role = LUMIRA_ROLE_USER, .content = text, .content_len = 1}};
    char escapes[1024] = "{";
    for (int i = 0; i < 30; ++i) {
        char entry[32];
        snprintf(entry, sizeof entry, "%s\"k%02d\": \"k%02dk%02d\"", i ? ", " : "", i, i + 1, i + 1);
        strcat(escapes, entry);
    }
    strcat(escapes, "}");
    CRenderVsp4Options r = empty_vsp4_request(false, NULL);
    r.messages = messages;
    r.messages_len = 1;
    r.escaped_special_tokens = escapes;
    check_error(lumira_render_vsp4(&r),
                "Template validation error: escaped_special_tokens: escaping would lengthen the request's texts by "
                "more than 33554432 bytes",
                "escape growth");
}

/* The escapes map is refused when it is not a JSON object of strings, naming the option and the
 * entry; a valid map escapes as it did. */
static void test_escapes_map(void) {
    static const CContent text[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "a<|END_OF_TURN_TOKEN|>b"}};
    static const CMessage messages[] = {{.role = LUMIRA_ROLE_USER, .content = text, .content_len = 1}};
    static const struct {
        const char* map;
        const char* error;
    } refused[] = {
        {"[\"<|END_OF_TURN_TOKEN|>\"]", "escaped_special_tokens: invalid type: sequence, expected a map"},
        {"\"<|END_OF_TURN_TOKEN|>\"",
         "escaped_special_tokens: invalid type: string \"<|END_OF_TURN_TOKEN|>\", expected a map"},
        {"{\"<|END_OF_TURN_TOKEN|>\": \"\",}", "escaped_special_tokens: trailing comma at line 1 column 30"},
        {"{\"<|END_OF_TURN_TOKEN|>\": null}",
         "escaped_special_tokens.<|END_OF_TURN_TOKEN|>: invalid type: null, expected a string"},
        {"{\"<a>\": \"A\", \"<|END_OF_TURN_TOKEN|>\": 7}",
         "escaped_special_tokens.<|END_OF_TURN_TOKEN|>: invalid type: integer `7`, expected a string"},
    };
    CRenderVsp4Options r = empty_vsp4_request(true, NULL);
    r.template_jinja = "{{ messages[0].content[0].text }}";
    r.messages = messages;
    r.messages_len = 1;
    CRenderVsp3Options r3 = empty_vsp3_request(true, NULL);
    r3.template_jinja = r.template_jinja;
    r3.messages = messages;
    r3.messages_len = 1;
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        r.escaped_special_tokens = refused[i].map;
        check_error(lumira_render_vsp4(&r), refused[i].error, refused[i].map);
        check_error(lumira_render_vsp5(&r), refused[i].error, refused[i].map);
        r3.escaped_special_tokens = refused[i].map;
        check_error(lumira_render_vsp3(&r3), refused[i].error, refused[i].map);
    }
    r.escaped_special_tokens = "{\"<|END_OF_TURN_TOKEN|>\": \"[EOT]\"}";
    check_prompt(lumira_render_vsp4(&r), "a[EOT]b", "a valid map");
    r.escaped_special_tokens = NULL;
    check_prompt(lumira_render_vsp4(&r), "a<|END_OF_TURN_TOKEN|>b", "no map");
}

int main(void) {
    lumira_render_result_free(NULL);
    test_worked_requests();
    test_unreadable_requests();
    test_multipart_depth();
    test_render_outcomes();
    test_escape_growth();
    test_escapes_map();
    return check_report();
}
