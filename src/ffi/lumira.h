/*
 * lumira.h: the C interface of tavrin_lumira.
 *
 * Plain C functions named lumira_<family>_<operation>, in families: filter options, the streaming
 * filter and its results, prompt rendering, and vision-generation parsing. The header is valid C11 and C++ and
 * needs only <stddef.h>, <stdint.h> and <stdbool.h>.
 *
 * Conventions shared by every function:
 * - Strings passed in are NUL-terminated UTF-8, read up to the first NUL. Unless a function says
 *   "read strictly", invalid UTF-8 is read leniently: each maximal invalid byte sequence becomes
 *   one U+FFFD. The library copies what it reads and never keeps or writes through a caller's
 *   pointer.
 * - Arrays passed in are a pointer and a size_t count; a NULL pointer or a count of 0 is the
 *   empty list.
 * - Everything returned (a handle, or an envelope with everything it reaches) belongs to the
 *   caller and is released only by its matching free function, which releases the whole tree.
 *   Hand returned records back unchanged: the free functions rely on the counts and pointers as
 *   the library wrote them. Every free function accepts NULL and then does nothing.
 * - Strings handed out are heap NUL-terminated UTF-8; an absent optional string is NULL. Arrays
 *   handed out are a pointer and a count; an empty array is NULL with count 0.
 * - Envelopes hold a payload pointer and an error text; exactly one of the two is non-NULL.
 * - A handle must not be used by two threads at once; distinct handles and envelopes are
 *   independent and may be used, read and released on any thread.
 * - No C++ exception ever reaches the caller. Exhausted memory ends the process.
 */
#ifndef LUMIRA_H
#define LUMIRA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* LUMIRA_API marks the exported functions; LUMIRA_NOEXCEPT tells C++ callers that no exception
 * ever leaves them. */
#if defined(__GNUC__)
#define LUMIRA_API __attribute__((visibility("default")))
#else
#define LUMIRA_API
#endif
#ifdef __cplusplus
#define LUMIRA_NOEXCEPT noexcept
#else
#define LUMIRA_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Handles
 * ------------------------------------------------------------------------------------------- */

/* Filter options: special tokens, stops, chunking and flags. Made by lumira_filter_options_new,
 * changed in place by the step functions, released by lumira_filter_options_free. */
typedef struct FilterOptions FilterOptions;

/* One streaming filter: the parse state of one model generation. Made by lumira_filter_new,
 * released by lumira_filter_free. */
typedef struct FilterImpl FilterImpl;

/* ---------------------------------------------------------------------------------------------
 * Filter result records
 *
 * Handed out inside a CFilterResult envelope, which owns every string and array it reaches.
 * CSource and CFilterCitation are also read as inputs (the citations of chat messages): as inputs
 * their pointer fields are only read, never written or freed, and may point to const data.
 * ------------------------------------------------------------------------------------------- */

/* One source of a citation. */
typedef struct CSource {
    /* Index of the cited tool call. */
    size_t tool_call_index;
    /* Indices of the cited results of that call, in order; NULL when there are none. */
    size_t* tool_result_indices;
    size_t tool_result_indices_len;
} CSource;

/* A cited span of answer or reasoning text. Indices count characters (Unicode scalar values)
 * from the start of the current answer or reasoning segment; end_index is exclusive. */
typedef struct CFilterCitation {
    size_t start_index;
    size_t end_index;
    /* The cited text, without mark-up. As input, NULL is read as "". */
    char* text;
    /* The sources, in order; NULL when there are none. */
    CSource* sources;
    size_t sources_len;
    /* True when the citation lies in reasoning text. */
    bool is_thinking;
} CFilterCitation;

/* One piece of one processed tool-call parameter. */
typedef struct CFilterToolParameter {
    /* The parameter name; never NULL. */
    char* name;
    /* The next piece of the parameter's value as JSON text; never NULL. */
    char* value_delta;
} CFilterToolParameter;

/* One tool call of a result, merged from the pieces that arrived during one call. */
typedef struct CAccumulatedToolCall {
    /* Index of the tool call within the generation, from 0. */
    size_t index;
    /* Id piece; never NULL, "" when none arrived. */
    char* id;
    /* Tool name piece; never NULL, may be "". */
    char* name;
    /* Raw JSON text of the arguments received in this call; never NULL, may be "". */
    char* arguments;
    /* Processed parameter pieces, in order; NULL when there are none. */
    CFilterToolParameter* params;
    size_t params_len;
} CAccumulatedToolCall;

/* One search-query piece. */
typedef struct CSearchQueryDelta {
    /* Number of the search query within the generation, from 0. */
    size_t index;
    /* The piece of its text; never NULL. */
    char* text;
} CSearchQueryDelta;

/* The folded result of one filter call. */
typedef struct CFilterAggregatedResult {
    /* Answer text of the call; NULL when there is none (never ""). */
    char* content;
    /* Reasoning text of the call; NULL when there is none (never ""). */
    char* reasoning;
    /* Tool calls, ascending by index. */
    CAccumulatedToolCall* tool_calls;
    size_t tool_calls_len;
    /* Citations, in order. */
    CFilterCitation* citations;
    size_t citations_len;
    /* Search-query pieces, in order; pieces of one query are not joined. */
    CSearchQueryDelta* search_queries;
    size_t search_queries_len;
} CFilterAggregatedResult;

/* The envelope of the two filter calls: exactly one of result and error is non-NULL. An error
 * means an internal fault of the library, never malformed model output. */
typedef struct CFilterResult {
    CFilterAggregatedResult* result;
    char* error;
} CFilterResult;

/* ---------------------------------------------------------------------------------------------
 * Filter options
 *
 * Every function but lumira_filter_options_new takes the handle first and does nothing when it
 * is NULL. Each step changes the options in place; steps apply in call order, exactly as builder
 * steps do (a preset after lumira_filter_options_remove_token works on the map without the
 * token). Filters copy the options when they are made, so later steps never reach them.
 * ------------------------------------------------------------------------------------------- */

/* Returns a new handle holding the default options: no special tokens, chunk size 1, no stops,
 * initial mode text, every flag off except ruvo_decode_xml_text. Never returns NULL.
 * The caller owns the handle and releases it with lumira_filter_options_free. */
LUMIRA_API FilterOptions* lumira_filter_options_new(void) LUMIRA_NOEXCEPT;

/* Releases the handle and its options. NULL does nothing. Filters made from it stay valid. */
LUMIRA_API void lumira_filter_options_free(FilterOptions* options) LUMIRA_NOEXCEPT;

/* Presets: install the special tokens and flags of an output format. A preset removes and
 * inserts its own keys and sets its own flags; every other setting stays as it was. */

/* Vesper 3 format (answer first, JSON-action tool calls). */
LUMIRA_API void lumira_filter_options_vsp3(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Vesper 4 format (reasoning first, JSON-action tool calls). */
LUMIRA_API void lumira_filter_options_vsp4(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Vesper 5 format (reasoning first, nested ruvo tool calls, XML entities not decoded). */
LUMIRA_API void lumira_filter_options_vsp5(FilterOptions* options) LUMIRA_NOEXCEPT;
/* "Grounded answer:" and "Answer:" labels; starts ignoring text until a label. */
LUMIRA_API void lumira_filter_options_handle_rag(FilterOptions* options) LUMIRA_NOEXCEPT;
/* The RAG labels plus "Plan:", "Reflection:", "Action:" and the document lists. */
LUMIRA_API void lumira_filter_options_handle_multi_hop(FilterOptions* options) LUMIRA_NOEXCEPT;
/* "Search:" starts a query; "|||" and a line feed separate queries. */
LUMIRA_API void lumira_filter_options_handle_search_query(FilterOptions* options) LUMIRA_NOEXCEPT;

/* Removes one special token. token: read leniently; a token that is not in the map and a NULL
 * token change nothing. Stop sequences are not special tokens and are never removed. */
LUMIRA_API void lumira_filter_options_remove_token(FilterOptions* options, const char* token) LUMIRA_NOEXCEPT;

/* Buffered text is released only every chunk_size-th write. chunk_size: stored as given; 0 and
 * 1 both release on every write. */
LUMIRA_API void lumira_filter_options_with_chunk_size(FilterOptions* options, size_t chunk_size) LUMIRA_NOEXCEPT;

/* Switch a flag on; nothing switches these five off again. */

/* Leading whitespace of the first released text is removed. */
LUMIRA_API void lumira_filter_options_with_left_trimmed(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Trailing whitespace is held back, and dropped at the end of a segment. */
LUMIRA_API void lumira_filter_options_with_right_trimmed(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Non-grounded answer text is released as content. */
LUMIRA_API void lumira_filter_options_stream_non_grounded_answer(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Tool calls and reasoning are released as they stream. */
LUMIRA_API void lumira_filter_options_stream_tool_actions(FilterOptions* options) LUMIRA_NOEXCEPT;
/* Tool parameters are also released one by one (CAccumulatedToolCall.params). */
LUMIRA_API void lumira_filter_options_stream_processed_params(FilterOptions* options) LUMIRA_NOEXCEPT;

/* Whether XML entities in ruvo parameter bodies are decoded. enabled: the new value. */
LUMIRA_API void lumira_filter_options_ruvo_decode_xml_text(FilterOptions* options, bool enabled) LUMIRA_NOEXCEPT;
/* Whether ruvo parameters are nested value elements. enabled: the new value. */
LUMIRA_API void lumira_filter_options_ruvo_nested_xml(FilterOptions* options, bool enabled) LUMIRA_NOEXCEPT;

/* Replace the list of stop sequences of one kind (an inclusive stop is released with the text
 * before it, an exclusive one is not; either ends the stream).
 * stops: count strings, each read leniently and copied; NULL elements are skipped. A NULL stops
 * leaves the list unchanged; a non-NULL stops with count 0 empties it. */
LUMIRA_API void lumira_filter_options_with_inclusive_stops(FilterOptions* options, const char* const* stops,
                                                           size_t count) LUMIRA_NOEXCEPT;
LUMIRA_API void lumira_filter_options_with_exclusive_stops(FilterOptions* options, const char* const* stops,
                                                           size_t count) LUMIRA_NOEXCEPT;

/* ---------------------------------------------------------------------------------------------
 * The streaming filter
 *
 * Calling order: lumira_filter_new; lumira_filter_write_decoded once per decoded chunk;
 * lumira_filter_flush_partials; lumira_filter_free. Every envelope is released with
 * lumira_aggregated_result_free, in any order and at any time, before or after the filter.
 * ------------------------------------------------------------------------------------------- */

/* Returns a new filter made from a copy of the options. options: only read, and may be changed,
 * reused or freed at once; NULL means the default options. Never returns NULL.
 * The caller owns the filter and releases it with lumira_filter_free. */
LUMIRA_API FilterImpl* lumira_filter_new(const FilterOptions* options) LUMIRA_NOEXCEPT;

/* Feeds one decoded chunk and returns what it released, folded into one result.
 * filter: the filter to feed. text: read leniently (an invalid sequence becomes U+FFFD); a
 * character split between two calls is held until the next call completes it, so the stream's
 * result does not depend on where its bytes are cut.
 * Returns NULL, leaving the filter untouched, when filter or text is NULL. Otherwise returns a
 * new envelope, owned by the caller and released with lumira_aggregated_result_free; after the
 * stream has ended (flush or stop sequence) its result is empty. */
LUMIRA_API CFilterResult* lumira_filter_write_decoded(FilterImpl* filter, const char* text) LUMIRA_NOEXCEPT;

/* Ends the stream and returns the text still held back, released in the current mode.
 * filter: the filter to end; later writes and flushes return empty results.
 * Returns NULL when filter is NULL. Otherwise returns a new envelope, owned by the caller and
 * released with lumira_aggregated_result_free. */
LUMIRA_API CFilterResult* lumira_filter_flush_partials(FilterImpl* filter) LUMIRA_NOEXCEPT;

/* Releases the filter and its state. NULL does nothing. Envelopes it returned stay valid. */
LUMIRA_API void lumira_filter_free(FilterImpl* filter) LUMIRA_NOEXCEPT;

/* Releases an envelope of lumira_filter_write_decoded or lumira_filter_flush_partials with
 * everything it reaches (error text, or the result with all its strings and arrays).
 * NULL does nothing. */
LUMIRA_API void lumira_aggregated_result_free(CFilterResult* result) LUMIRA_NOEXCEPT;

/* ---------------------------------------------------------------------------------------------
 * Prompt rendering
 *
 * A chat request as plain C records, only read during the call: the caller may change or release
 * them as soon as it returns. Each render call builds the library's options record on top of the
 * generation's defaults, renders it and answers with a new CRenderResult envelope.
 *
 * Reading rules beyond the shared conventions:
 * - Fields are read once, in declaration order (nested records depth first); the first field that
 *   cannot be read ends the call with an error envelope whose text starts with the field's path,
 *   as in "messages[1].tool_calls[0].name: null pointer for a required string".
 * - Strings marked "required" must not be NULL ("<path>: null pointer for a required string").
 *   Optional strings are absent when NULL.
 * - template and template_jinja are read strictly: invalid UTF-8 gives "template: text is not
 *   valid UTF-8" (or "template_jinja: ..."). Every other string is read leniently.
 * - Enumeration values are ints; a value outside its range gives, for example,
 *   "messages[0].role: invalid Role value 7, expected 0 to 4".
 * - A JSON text field that is NULL, not exactly one JSON value, or not an object reads as the
 *   empty object (documents, additional_template_fields, CTool.parameters) or as no document
 *   (CContent.document); this is never an error.
 * - escaped_special_tokens is the exception: NULL is none, but a text that is not a JSON object
 *   whose values are all strings is refused, naming the option and the entry, as in
 *   "escaped_special_tokens.<|END_OF_TURN_TOKEN|>: invalid type: null, expected a string" or
 *   "escaped_special_tokens: invalid type: sequence, expected a map". Rendering without the
 *   escaping the caller asked for would be a failure reported as success.
 * - multipart items nest at most 127 levels deep ("<path>: multipart items nested deeper than 127
 *   levels").
 * ------------------------------------------------------------------------------------------- */

/* Values of CMessage.role. */
#define LUMIRA_ROLE_UNKNOWN 0
#define LUMIRA_ROLE_SYSTEM 1
#define LUMIRA_ROLE_USER 2
#define LUMIRA_ROLE_CHATBOT 3
#define LUMIRA_ROLE_TOOL 4

/* Values of CContent.type. */
#define LUMIRA_CONTENT_UNKNOWN 0
#define LUMIRA_CONTENT_TEXT 1
#define LUMIRA_CONTENT_THINKING 2
#define LUMIRA_CONTENT_IMAGE 3
#define LUMIRA_CONTENT_DOCUMENT 4
#define LUMIRA_CONTENT_MULTIPART 5

/* Values of CRenderVsp3Options.safety_mode. */
#define LUMIRA_SAFETY_MODE_UNKNOWN 0
#define LUMIRA_SAFETY_MODE_NONE 1
#define LUMIRA_SAFETY_MODE_STRICT 2
#define LUMIRA_SAFETY_MODE_CONTEXTUAL 3

/* Values of CRenderVsp3Options.citation_quality. */
#define LUMIRA_CITATION_QUALITY_UNKNOWN 0
#define LUMIRA_CITATION_QUALITY_OFF 1
#define LUMIRA_CITATION_QUALITY_ON 2

/* Values of CRenderVsp4Options.grounding. */
#define LUMIRA_GROUNDING_UNKNOWN 0
#define LUMIRA_GROUNDING_ENABLED 1
#define LUMIRA_GROUNDING_DISABLED 2

/* Values of reasoning_type. */
#define LUMIRA_REASONING_UNKNOWN 0
#define LUMIRA_REASONING_ENABLED 1
#define LUMIRA_REASONING_DISABLED 2

/* An image content item, carried as the text that the prompt shows for it. */
typedef struct CImage {
    /* Required. */
    const char* template_placeholder;
} CImage;

/* One content item of a message. Which fields an item uses depends on its type. */
typedef struct CContent {
    /* A LUMIRA_CONTENT_* value. */
    int type;
    /* Text; NULL = absent. */
    const char* text;
    /* Thinking text; NULL = absent. */
    const char* thinking;
    /* Image; NULL = absent. */
    const struct CImage* image;
    /* A JSON object text; absent when NULL, not valid JSON, or not an object. */
    const char* document;
    /* Nested items. NULL = absent; a non-NULL pointer with count 0 is a present, empty list. */
    const struct CContent* multipart;
    size_t multipart_len;
} CContent;

/* A tool offered to the model. */
typedef struct CTool {
    /* Required. */
    const char* name;
    /* Required. */
    const char* description;
    /* The parameter schema, a JSON object text; NULL, invalid JSON or a non-object is {}. */
    const char* parameters;
} CTool;

/* A tool call of an assistant message. All three strings are required. */
typedef struct CToolCall {
    const char* id;
    const char* name;
    /* The arguments as JSON text, passed on unparsed (the renderer parses it). */
    const char* parameters;
} CToolCall;

/* One chat message. */
typedef struct CMessage {
    /* A LUMIRA_ROLE_* value. */
    int role;
    /* The content items, in order. */
    const CContent* content;
    size_t content_len;
    /* The tool calls of an assistant message, in order. */
    const CToolCall* tool_calls;
    size_t tool_calls_len;
    /* The tool call that a tool message answers; NULL = absent. */
    const char* tool_call_id;
    /* Citations of an earlier answer (only read; see the filter result records). A citation's
     * NULL text is "", and its sources carry no document ids. */
    const CFilterCitation* citations;
    size_t citations_len;
} CMessage;

/* The request of lumira_render_vsp3. A zeroed record is not valid: template and template_jinja
 * must point to strings ("" for the defaults). */
typedef struct CRenderVsp3Options {
    /* The chat messages, in order. */
    const CMessage* messages;
    size_t messages_len;
    /* Id of a built-in Jinja template ("vsp3-v1", "vsp3-v2", "vsp3-v3"); NULL = none. */
    const char* template_id;
    /* A Liquid template text; required, read strictly; "" = the built-in default. The field is
     * named template_ in C++, where template is a keyword. */
#ifdef __cplusplus
    const char* template_;
#else
    const char* template;
#endif
    /* A Jinja template text; required, read strictly; "" = none. */
    const char* template_jinja;
    /* Render with the Jinja engine: then template is ignored, else template_id and
     * template_jinja are. */
    bool use_jinja;
    /* Developer instruction; NULL = none. */
    const char* dev_instruction;
    /* Documents, each a JSON object text; an element that is NULL or no object text reads as {}. */
    const char* const* documents;
    size_t documents_len;
    /* The tools offered to the model. */
    const CTool* available_tools;
    size_t available_tools_len;
    /* Optional enumerations: each value is read only when its has_ flag is set. Unset, safety
     * mode and reasoning type are absent and citation quality is on. */
    int safety_mode;
    bool has_safety_mode;
    int citation_quality;
    bool has_citation_quality;
    int reasoning_type;
    bool has_reasoning_type;
    bool skip_preamble;
    /* Response prefix; NULL = none. */
    const char* response_prefix;
    /* JSON schema as text (not parsed); NULL = none. */
    const char* json_schema;
    bool json_mode;
    /* A JSON object text of extra template variables; NULL = none. */
    const char* additional_template_fields;
    /* A JSON object text mapping special-token texts to their replacements; NULL = none. A text
     * that is not a JSON object of strings fails the call (see the reading rules above). */
    const char* escaped_special_tokens;
} CRenderVsp3Options;

/* The request of lumira_render_vsp4 and lumira_render_vsp5. A zeroed record is not valid:
 * template and template_jinja must point to strings ("" for the defaults). */
typedef struct CRenderVsp4Options {
    const CMessage* messages;
    size_t messages_len;
    /* Id of a built-in Jinja template ("vsp4-v1", "vsp4-v2", "vsp4-hf"; for generation 5 "vsp5",
     * "vsp5-strict", "vsp5-no-escape"); NULL = none. */
    const char* template_id;
    /* A Liquid template text; required, read strictly; "" = the built-in default. Taken only
     * when use_jinja is not set. Named template_ in C++. */
#ifdef __cplusplus
    const char* template_;
#else
    const char* template;
#endif
    /* A Jinja template text; required, read strictly; "" = none. Taken whatever use_jinja says. */
    const char* template_jinja;
    bool use_jinja;
    const char* dev_instruction;
    /* Platform instruction; NULL = none. */
    const char* platform_instruction;
    const char* const* documents;
    size_t documents_len;
    const CTool* available_tools;
    size_t available_tools_len;
    /* Optional enumerations, read only when their has_ flag is set. Unset, grounding is enabled
     * and reasoning type is absent. */
    int grounding;
    bool has_grounding;
    int reasoning_type;
    bool has_reasoning_type;
    const char* response_prefix;
    const char* json_schema;
    bool json_mode;
    const char* additional_template_fields;
    const char* escaped_special_tokens;
} CRenderVsp4Options;

/* The envelope of the render calls: exactly one of result (the prompt) and error is non-NULL. */
typedef struct CRenderResult {
    char* result;
    char* error;
} CRenderResult;

/* Render a request for one model generation. options: only read during the call.
 * Never returns NULL: the envelope holds the prompt, or an error text: "null options pointer",
 * a field's reading error (see above), the renderer's error ("Template validation error: ...",
 * "Template parsing error: ...", "JSON serialization error: ..."), "result contained null bytes"
 * (a prompt holding a NUL character cannot be a C string) or "error message contained null
 * bytes". The caller owns the envelope and releases it with lumira_render_result_free. */
LUMIRA_API CRenderResult* lumira_render_vsp3(const CRenderVsp3Options* options) LUMIRA_NOEXCEPT;
LUMIRA_API CRenderResult* lumira_render_vsp4(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT;
/* Generation 5 takes the generation-4 record and always renders a Jinja template: a caller's
 * Liquid text (template neither "" nor the built-in text) without use_jinja, template_id or
 * template_jinja is refused. */
LUMIRA_API CRenderResult* lumira_render_vsp5(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT;

/* Releases a render envelope with its text. NULL does nothing. */
LUMIRA_API void lumira_render_result_free(CRenderResult* result) LUMIRA_NOEXCEPT;

/* ---------------------------------------------------------------------------------------------
 * Vision generations
 *
 * Output records of lumira_parse_vision_generation, all owned by the CVisionResult envelope.
 * ------------------------------------------------------------------------------------------- */

/* Bounding box of an element: top-left and bottom-right corners. */
typedef struct CVisionBBox {
    int32_t top_left_x;
    int32_t top_left_y;
    int32_t bottom_right_x;
    int32_t bottom_right_y;
} CVisionBBox;

/* One visual element. */
typedef struct CVisionElement {
    /* The element type; never NULL, "" when the block gave none. */
    char* type;
    /* The bounding box; NULL when the element has none. */
    CVisionBBox* bbox;
    /* Optional texts: NULL when absent; a present empty value is "". */
    char* description;
    char* title;
    char* html;
} CVisionElement;

/* Values of CVisionSegment.kind. */
#define LUMIRA_VISION_SEGMENT_TEXT 0
#define LUMIRA_VISION_SEGMENT_ELEMENT 1

/* One segment: text (kind 0, text set, element NULL) or an element (kind 1, element set, text
 * NULL). */
typedef struct CVisionSegment {
    int32_t kind;
    char* text;
    CVisionElement* element;
} CVisionSegment;

/* The parsed generation: its segments in text order; NULL with 0 when there are none. */
typedef struct CVisionGeneration {
    CVisionSegment* segments;
    size_t segments_len;
} CVisionGeneration;

/* The envelope: exactly one of generation and error is non-NULL. */
typedef struct CVisionResult {
    CVisionGeneration* generation;
    char* error;
} CVisionResult;

/* Parses the whole output of a document-vision model into text and element segments.
 * text: read strictly as UTF-8. Never returns NULL: the envelope holds the generation, or an
 * error text: "null text pointer", "text is not valid UTF-8", "unclosed [visual_element]
 * starting at byte offset N" or "invalid bbox value: V".
 * The caller owns the envelope and releases it with lumira_vision_generation_free. */
LUMIRA_API CVisionResult* lumira_parse_vision_generation(const char* text) LUMIRA_NOEXCEPT;

/* Releases a vision envelope with everything it reaches. NULL does nothing. */
LUMIRA_API void lumira_vision_generation_free(CVisionResult* result) LUMIRA_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMIRA_H */
