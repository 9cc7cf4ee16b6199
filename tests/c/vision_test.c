/*
 * The vision family through the public header: the envelope's error texts (NULL, invalid UTF-8,
 * parse errors), the segment records with their NULL conventions, and release of both kinds of
 * envelope.
 */
#include "check.h"
#include "lumira.h"

/* Parses text that must fail. The envelope must hold no generation and exactly this error, and it
   is freed even when the call returned NULL. */
static void check_error(const char* text, const char* expected) {
    CVisionResult* r = lumira_parse_vision_generation(text);
    if (CHECK_NOT_NULL(r)) {
        CHECK_NULL(r->generation);
        CHECK_STR(r->error, expected);
    }
    lumira_vision_generation_free(r);
}

static void test_errors(void) {
    check_error(NULL, "null text pointer");
    check_error("abc\xFF", "text is not valid UTF-8");
    /* Malformed UTF-8 inside a block is reported as an encoding error, not as an unclosed block. */
    check_error("[visual_element]\ntype: x\n\xF0\x9F\x98\n[/visual_element]", "text is not valid UTF-8");
    /* Offsets count bytes: "intro\n" is 6 bytes. In the next case, a two-byte character followed
       by \r\n gives 4 bytes, although that is only three characters. */
    check_error("intro\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 6");
    check_error("\xC3\xA9\r\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 4");
    check_error("[visual_element]\nbbox: 1,2,3\n[/visual_element]", "invalid bbox value: 1,2,3");
    /* An empty bbox value is refused, and the error echoes the empty value after the colon. */
    check_error("[visual_element]\nbbox:\n[/visual_element]", "invalid bbox value: ");
    /* An invalid box is reported before a later unclosed block. */
    check_error("[visual_element]\nbbox: 2147483648,0,0,0\n[/visual_element]\n[visual_element]\n",
                "invalid bbox value: 2147483648,0,0,0");
}

/* Empty text succeeds with no segments: the array is NULL and the length is 0. */
static void test_empty_text(void) {
    CVisionResult* r = lumira_parse_vision_generation("");
    if (CHECK_NOT_NULL(r) && CHECK_NOT_NULL(r->generation)) {
        CHECK_NULL(r->error);
        CHECK_NULL(r->generation->segments);
        CHECK_SIZE(r->generation->segments_len, 0);
    }
    lumira_vision_generation_free(r);
}

/* The bbox line "-1, 2 ,3,,2147483647" gives -1, 2, 3 and 2147483647. Spaces around the numbers
   are allowed, the empty field adds no value, and the largest 32-bit value is accepted, while
   2147483648 is refused above. */
static void test_segments(void) {
    CVisionResult* r = lumira_parse_vision_generation(
        "Before \xC3\xA9\n"
        "[visual_element]\n"
        "type: table\n"
        "bbox: -1, 2 ,3,,2147483647\n"
        "description:\n"
        "html: <table>\n"
        "  <tr><td>x</td></tr>\n"
        "</table>\n"
        "[/visual_element]\n"
        "After\n"
        "[visual_element]\n"
        "note: no type here\n"
        "[/visual_element]\n");
    if (!CHECK_NOT_NULL(r) || !CHECK_NOT_NULL(r->generation)) {
        lumira_vision_generation_free(r);
        return;
    }
    CHECK_NULL(r->error);
    const CVisionGeneration* g = r->generation;
    /* The segments run text, element, text, element. The newline after the last block yields no
       fifth segment, and text segments lose their line break. */
    if (CHECK_SIZE(g->segments_len, 4)) {
        const CVisionSegment* s = g->segments;
        CHECK(s[0].kind == LUMIRA_VISION_SEGMENT_TEXT);
        CHECK_STR(s[0].text, "Before \xC3\xA9");
        CHECK_NULL(s[0].element);

        CHECK(s[1].kind == LUMIRA_VISION_SEGMENT_ELEMENT);
        CHECK_NULL(s[1].text);
        const CVisionElement* e = s[1].element;
        if (CHECK_NOT_NULL(e)) {
            CHECK_STR(e->type, "table");
            if (CHECK_NOT_NULL(e->bbox)) {
                CHECK(e->bbox->top_left_x == -1);
                CHECK(e->bbox->top_left_y == 2);
                CHECK(e->bbox->bottom_right_x == 3);
                CHECK(e->bbox->bottom_right_y == 2147483647);
            }
            /* A field that is present but empty gives "", while an absent field gives NULL. */
            CHECK_STR(e->description, "");
            CHECK_NULL(e->title);
            CHECK_STR(e->html, "<table>\n  <tr><td>x</td></tr>\n</table>");
        }

        CHECK(s[2].kind == LUMIRA_VISION_SEGMENT_TEXT);
        CHECK_STR(s[2].text, "After");

        const CVisionElement* bare = s[3].element;
        if (CHECK_NOT_NULL(bare)) {
            /* A block without a type line still gets an empty type rather than NULL. */
            CHECK_STR(bare->type, "");
            CHECK_NULL(bare->bbox);
            CHECK_NULL(bare->description);
            CHECK_NULL(bare->title);
            CHECK_NULL(bare->html);
        }
    }
    lumira_vision_generation_free(r);
}

int main(void) {
    /* Freeing a NULL envelope must be accepted. */
    lumira_vision_generation_free(NULL);
    test_errors();
    test_empty_text();
    test_segments();
    return check_report();
}
