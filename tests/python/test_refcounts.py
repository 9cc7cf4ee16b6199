"""Reference counts: no call keeps or drops a reference it should not. Under CPython's debug
build the interpreter-wide total is checked too, which catches a leak anywhere in the binding."""

import gc
import sys

import pytest

import tavrin_lumira as tl
from conftest import PYPY

pytestmark = pytest.mark.skipif(PYPY, reason="PyPy has no reference counts (sys.getrefcount)")

STREAM = [
    "<|START_THINKING|>",
    "Hm <qv>a</qv: 0:[1]>",
    "<|END_THINKING|>",
    '<ruvo:tool_calls><ruvo:tool_call id="c" name="f"><ruvo:value name="q">x</ruvo:value>',
    "</ruvo:tool_call></ruvo:tool_calls>",
    "<|START_RESPONSE|>Hi <qv>b</qv: 0:[0]>",
]


def exercise():
    """One pass over every entry point, reading every attribute of every result."""
    opts = tl.PyFilterOptions().vsp5().stream_processed_params().with_message_history(documents=[{"id": "d"}])
    f = tl.PyFilter(opts)
    results = [f.write_decoded(p) for p in STREAM] + [f.flush_partials()]
    results.append(tl.PyFilter(opts).process_full(STREAM))
    results.append(tl.PyFilter(opts).process_full_text("".join(STREAM)))
    tl.PyFilter.vsp4(2).classify_content_chunks(STREAM)
    for r in results:
        (r.content, r.reasoning, r.search_queries)
        for c in r.tool_calls:
            (c.index, c.id, c.name, c.arguments, [(p.name, p.value_delta) for p in c.processed_params])
        for c in r.citations:
            (c.start_index, c.end_index, c.text, c.is_thinking)
            [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources]
    tl.parse_vision_generation("[visual_element]\ntype: t\nbbox: 1,2,3,4\n[/visual_element]\nx")
    for bad in (lambda: f.write_decoded(1), lambda: opts.with_chunk_size(-1), lambda: tl.parse_vision_generation("[visual_element]")):
        try:
            bad()
        except (TypeError, OverflowError, ValueError):
            pass


def test_arguments_and_classes_keep_their_counts():
    token = "".join(["tok", "en"])
    opts = tl.PyFilterOptions().vsp4()
    exercise()  # makes the lazy classes
    citation_type = type(tl.PyFilter(opts.vsp3()).process_full_text("<|START_RESPONSE|><qv>a</qv: 0:[0]>").citations[0])
    watched = [token, opts, tl.FilterAggregatedResult, tl.PyFilter, tl.PyFilterOptions, citation_type]

    def body():
        f = tl.PyFilter(opts)
        for _ in range(100):
            f.write_decoded(token).content
            opts.with_chunk_size(2)
        for _ in range(10):
            exercise()
        gc.collect()

    body()
    before = [sys.getrefcount(o) for o in watched]
    body()
    assert [sys.getrefcount(o) for o in watched] == before


def test_results_are_freed():
    gc.collect()
    objects = len(gc.get_objects())
    for _ in range(200):
        exercise()
    gc.collect()
    assert len(gc.get_objects()) <= objects + 10


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs CPython's debug build")
def test_total_reference_count_stays_flat():
    for _ in range(5):
        exercise()
    gc.collect()
    totals = []
    for _ in range(4):
        for _ in range(50):
            exercise()
        gc.collect()
        totals.append(sys.gettotalrefcount())
    assert max(totals) - min(totals) < 50, totals
