/*
 * render_requests.h: chat requests as C render records, shared by the C render test and the C++
 * test that renders the same records through the C calls and through the C++ entry points.
 *
 * Valid C11 and C++20: designated initializers in declaration order. The Liquid template field is
 * spelled template_ in C++, hence REQUEST_TEMPLATE. Include lumira.h first (the C tests find it
 * as "lumira.h", the C++ tests as "ffi/lumira.h").
 */
#ifndef LUMIRA_TEST_RENDER_REQUESTS_H
#define LUMIRA_TEST_RENDER_REQUESTS_H

#ifdef __cplusplus
#define REQUEST_TEMPLATE template_
#else
#define REQUEST_TEMPLATE template
#endif

/* A greeting: user "Hi", chatbot "Hello", user "Bye"; developer instruction "Be brief.", preamble
 * skipped. */
static const CContent greeting_hi[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Hi"}};
static const CContent greeting_hello[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Hello"}};
static const CContent greeting_bye[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Bye"}};
static const CMessage greeting_messages[] = {
    {.role = LUMIRA_ROLE_USER, .content = greeting_hi, .content_len = 1},
    {.role = LUMIRA_ROLE_CHATBOT, .content = greeting_hello, .content_len = 1},
    {.role = LUMIRA_ROLE_USER, .content = greeting_bye, .content_len = 1},
};

static inline CRenderVsp3Options greeting_request(bool use_jinja, const char* template_id) {
    CRenderVsp3Options r = {
        .messages = greeting_messages,
        .messages_len = 3,
        .template_id = template_id,
        .REQUEST_TEMPLATE = "",
        .template_jinja = "",
        .use_jinja = use_jinja,
        .dev_instruction = "Be brief.",
        .skip_preamble = true,
    };
    return r;
}

/* Tool calls and a document: user "Q"; chatbot "plan" calling f (id "a") and g (id "b"); results
 * "r1" and "r2" for a, none for b; chatbot thinking "T" and answer "Ans". One document
 * {"title": "D"}, preamble skipped, no developer instruction. */
static const CContent research_q[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Q"}};
static const CContent research_plan[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "plan"}};
static const CToolCall research_calls[] = {{.id = "a", .name = "f", .parameters = "{}"},
                                           {.id = "b", .name = "g", .parameters = "{}"}};
static const CContent research_results[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "r1"},
                                            {.type = LUMIRA_CONTENT_TEXT, .text = "r2"}};
static const CContent research_answer[] = {{.type = LUMIRA_CONTENT_THINKING, .thinking = "T"},
                                           {.type = LUMIRA_CONTENT_TEXT, .text = "Ans"}};
static const CMessage research_messages[] = {
    {.role = LUMIRA_ROLE_USER, .content = research_q, .content_len = 1},
    {.role = LUMIRA_ROLE_CHATBOT, .content = research_plan, .content_len = 1, .tool_calls = research_calls,
     .tool_calls_len = 2},
    {.role = LUMIRA_ROLE_TOOL, .content = research_results, .content_len = 2, .tool_call_id = "a"},
    {.role = LUMIRA_ROLE_TOOL, .tool_call_id = "b"},
    {.role = LUMIRA_ROLE_CHATBOT, .content = research_answer, .content_len = 2},
};
static const char* const research_documents[] = {"{\"title\": \"D\"}"};

static inline CRenderVsp3Options research_request(bool use_jinja, const char* template_id) {
    CRenderVsp3Options r = {
        .messages = research_messages,
        .messages_len = 5,
        .template_id = template_id,
        .REQUEST_TEMPLATE = "",
        .template_jinja = "",
        .use_jinja = use_jinja,
        .documents = research_documents,
        .documents_len = 1,
        .skip_preamble = true,
    };
    return r;
}

/* A calculator call: user "What is 2+2?", chatbot calling calc (id "call_a") with {"expr":"2+2"},
 * tool result "4"; the tool calc offered; grounding disabled. */
static const CContent calc_question[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "What is 2+2?"}};
static const CToolCall calc_calls[] = {{.id = "call_a", .name = "calc", .parameters = "{\"expr\":\"2+2\"}"}};
static const CContent calc_result[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "4"}};
static const CMessage calc_messages[] = {
    {.role = LUMIRA_ROLE_USER, .content = calc_question, .content_len = 1},
    {.role = LUMIRA_ROLE_CHATBOT, .tool_calls = calc_calls, .tool_calls_len = 1},
    {.role = LUMIRA_ROLE_TOOL, .content = calc_result, .content_len = 1, .tool_call_id = "call_a"},
};
static const CTool calc_tools[] = {
    {.name = "calc",
     .description = "Calculator",
     .parameters = "{\"type\": \"object\", \"properties\": {\"expr\": {\"type\": \"string\"}}}"},
};

static inline CRenderVsp4Options calc_request(bool use_jinja, const char* template_id) {
    CRenderVsp4Options r = {
        .messages = calc_messages,
        .messages_len = 3,
        .template_id = template_id,
        .REQUEST_TEMPLATE = "",
        .template_jinja = "",
        .use_jinja = use_jinja,
        .available_tools = calc_tools,
        .available_tools_len = 1,
        .grounding = LUMIRA_GROUNDING_DISABLED,
        .has_grounding = true,
    };
    return r;
}

/* No messages and every option at its default. */
static inline CRenderVsp4Options empty_vsp4_request(bool use_jinja, const char* template_id) {
    CRenderVsp4Options r = {.template_id = template_id, .REQUEST_TEMPLATE = "", .template_jinja = "", .use_jinja = use_jinja};
    return r;
}

static inline CRenderVsp3Options empty_vsp3_request(bool use_jinja, const char* template_id) {
    CRenderVsp3Options r = {.template_id = template_id, .REQUEST_TEMPLATE = "", .template_jinja = "", .use_jinja = use_jinja};
    return r;
}

#endif /* LUMIRA_TEST_RENDER_REQUESTS_H */
