"""Shared helpers of the tavrin_lumira suite.

The suite runs under CPython, CPython's debug build and PyPy. What PyPy's C-extension layer
cannot give is skipped there with the reason (see `on_pypy`).
"""

import platform

import pytest

import tavrin_lumira as tl

PYPY = platform.python_implementation() == "PyPy"


def on_pypy(reason):
    """Marks a test that checks a behaviour PyPy's cpyext cannot give."""
    return pytest.mark.skipif(PYPY, reason="PyPy cpyext: " + reason)


def collect(results):
    """Folds the results of several calls into one plain dict, for comparing whole streams."""
    content, reasoning = [], []
    calls = {}
    citations, queries = [], []
    for r in results:
        if r.content is not None:
            content.append(r.content)
        if r.reasoning is not None:
            reasoning.append(r.reasoning)
        for c in r.tool_calls:
            call = calls.setdefault(c.index, {"id": "", "name": "", "arguments": "", "params": []})
            call["id"] = c.id or call["id"]
            call["name"] = c.name or call["name"]
            call["arguments"] += c.arguments
            for p in c.processed_params:
                if call["params"] and call["params"][-1][0] == p.name:
                    call["params"][-1][1] += p.value_delta
                else:
                    call["params"].append([p.name, p.value_delta])
        citations.extend(citation_tuple(c) for c in r.citations)
        queries.extend((q.index, q.text) for q in r.search_queries)
    return {
        "content": "".join(content),
        "reasoning": "".join(reasoning),
        "tool_calls": [calls[i] for i in sorted(calls)],
        "citations": citations,
        "search_queries": queries,
    }


def citation_tuple(c):
    return (
        c.start_index,
        c.end_index,
        c.text,
        [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources],
        c.is_thinking,
    )


def stream(filter_, pieces):
    """Writes every piece, flushes, and returns the folded results."""
    results = [filter_.write_decoded(p) for p in pieces]
    results.append(filter_.flush_partials())
    return collect(results)


def is_empty(result):
    return (
        result.content is None
        and result.reasoning is None
        and result.tool_calls == []
        and result.citations == []
        and result.search_queries == []
    )


@pytest.fixture
def rich_result():
    """A result holding a citation with a source and a tool call with a processed parameter, so
    that every result class can be reached."""
    opts = (
        tl.PyFilterOptions()
        .vsp5()
        .stream_processed_params()
        .with_message_history(messages=[{"role": "chatbot", "tool_calls": []}], documents=[{"id": "d"}])
    )
    text = (
        "<|START_THINKING|>plan<|END_THINKING|>"
        '<ruvo:tool_calls><ruvo:tool_call id="c1" name="search">'
        '<ruvo:value name="query">cats</ruvo:value></ruvo:tool_call></ruvo:tool_calls>'
        "<|START_RESPONSE|>Hello <qv>world</qv: 0:[0]><|END_RESPONSE|>"
    )
    return tl.PyFilter(opts).process_full_text(text)
