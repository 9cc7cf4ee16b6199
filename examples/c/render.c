/*
 * render.c: rendering a prompt through the C interface. Builds a Vesper 4 request (a question, an
 * earlier web-search call with its result, the tool that was offered and one document) as C
 * records, renders it with the built-in Jinja template and prints the prompt.
 */
#include <stdio.h>

#include <lumira.h>

int main(void) {
    static const CContent question[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "How tall is Mount Everest?"}};
    static const CToolCall search[] = {
        {.id = "call_1", .name = "web_search", .parameters = "{\"query\": \"Mount Everest height\"}"},
    };
    static const CContent found[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Mount Everest is 8,849 m high."}};
    static const CMessage messages[] = {
        {.role = LUMIRA_ROLE_USER, .content = question, .content_len = 1},
        {.role = LUMIRA_ROLE_CHATBOT, .tool_calls = search, .tool_calls_len = 1},
        {.role = LUMIRA_ROLE_TOOL, .content = found, .content_len = 1, .tool_call_id = "call_1"},
    };
    static const CTool tools[] = {
        {.name = "web_search",
         .description = "Searches the web.",
         .parameters = "{\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}}"},
    };
    static const char* const documents[] = {
        "{\"title\": \"Everest\", \"text\": \"The 2020 survey measured 8,848.86 m.\"}",
    };

    const CRenderVsp4Options options = {
        .messages = messages,
        .messages_len = 3,
        .template = "",       /* "" keeps the built-in Liquid template (unused with use_jinja) */
        .template_jinja = "", /* "" keeps the built-in Jinja template */
        .use_jinja = true,
        .documents = documents,
        .documents_len = 1,
        .available_tools = tools,
        .available_tools_len = 1,
    };
    CRenderResult* rendered = lumira_render_vsp4(&options);
    if (rendered->error) {
        fprintf(stderr, "render failed: %s\n", rendered->error);
        lumira_render_result_free(rendered);
        return 1;
    }
    printf("%s\n", rendered->result);
    lumira_render_result_free(rendered); /* frees the prompt too */
    return 0;
}
