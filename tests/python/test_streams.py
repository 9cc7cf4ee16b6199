"""A realistic generation per preset, fed piece by piece, character by character, as a list and
as one text: every way must give the same folded result."""

import pytest

import tavrin_lumira as tl
from conftest import collect, stream

OPTS = tl.PyFilterOptions()


def no_output(**fields):
    base = {"content": "", "reasoning": "", "tool_calls": [], "citations": [], "search_queries": []}
    base.update(fields)
    return base


def call(id_, name, arguments, params=()):
    return {"id": id_, "name": name, "arguments": arguments, "params": [list(p) for p in params]}


VSP3_ACTION = [
    "<|START_THINKING|>", "I will", " search", ".", "<|END_THINKING|>", "<|START_ACTION|>",
    '[\n    {"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "ca', 'ts"}}\n]', "<|END_ACTION|>",
]

CASES = {
    "vsp3 tool call": (
        tl.PyFilter.vsp3,
        VSP3_ACTION,
        no_output(reasoning="I will search.", tool_calls=[call("0", "search", '{"query": "cats"}')]),
    ),
    "vsp3 processed params": (
        lambda: tl.PyFilter(OPTS.vsp3().stream_processed_params()),
        VSP3_ACTION,
        no_output(reasoning="I will search.", tool_calls=[call("0", "search", "", [("query", '"cats"')])]),
    ),
    "vsp4 cited answer": (
        tl.PyFilter.vsp4,
        ["<|START_THINKING|>", "Docs", " say <qv>blue</qv: 0:[1]>", "<|END_THINKING|>", "<|START_RESPONSE|>",
         "The sky", " is <qv>", "blue</qv: 0:[0,1]>", ".", "<|END_RESPONSE|>"],
        no_output(
            content="The sky is blue.",
            reasoning="Docs say blue",
            citations=[(9, 13, "blue", [(0, [1], [])], True), (11, 15, "blue", [(0, [0, 1], [])], False)],
        ),
    ),
    "vsp4 with document ids": (
        lambda: tl.PyFilter(OPTS.vsp4().with_message_history(
            messages=[
                {"role": "user", "content": [{"type": "text", "text": "Sky?"}]},
                {"role": "chatbot", "tool_calls": [{"id": "t1", "name": "search", "parameters": "{}"}]},
                {"role": "tool", "tool_call_id": "t1", "content": [
                    {"type": "document", "document": {"id": "wiki"}},
                    {"type": "document", "document": {"id": "blog"}},
                ]},
            ])),
        ["<|START_RESPONSE|>", "Blue <qv>sky", "</qv: 0:[1,0,5]>"],
        no_output(content="Blue sky", citations=[(5, 8, "sky", [(0, [1, 0, 5], ["blog", "wiki", ""])], False)]),
    ),
    "vsp5 ruvo tool call": (
        tl.PyFilter.vsp5,
        ["<|START_THINKING|>", "Look up", "<|END_THINKING|>", '<ruvo:tool_calls><ruvo:tool_call id="a1" name="search">',
         '<ruvo:value name="q">', "c&amp;d", "</ruvo:value>", '<ruvo:value name="n" type="json">3</ruvo:value>',
         "</ruvo:tool_call>", "</ruvo:tool_calls>", "<|START_RESPONSE|>Done", "<|END_RESPONSE|>"],
        no_output(content="Done", reasoning="Look up", tool_calls=[call("a1", "search", '{"q": "c&amp;d", "n": 3}')]),
    ),
    "rag": (
        lambda: tl.PyFilter(OPTS.rag()),
        ["Relevant: x\n", "Grounded answer:", " It is <qv: 1,2>so</qv: 1,2>", "."],
        no_output(content=" It is so.", citations=[(7, 9, "so", [(0, [1, 2], [])], False)]),
    ),
    "multi-hop": (
        lambda: tl.PyFilter(OPTS.multi_hop().stream_tool_actions()),
        ["Plan: find", " it\n", "Action: ```json\n[]\n```\n", "Relevant Documents: 0\n", "Grounded answer: ", "Found", " it"],
        no_output(content=" Found it", reasoning="find it"),  # a grounded answer is not left-trimmed
    ),
    "search queries": (
        lambda: tl.PyFilter(OPTS.search_query()),
        ["Search:", " cats", " facts|||", "dog", " breeds\nbirds"],
        no_output(search_queries=[(0, "cats"), (0, " facts"), (1, "dog"), (1, " breeds"), (2, "birds")]),
    ),
    "text that is not a tag before a switch": (
        tl.PyFilter.vsp4,
        ["<|START_THINKING|>", "a <q", "<|END_THINKING|>", "<|START_RESPONSE|>", "It ends with x <", "<|END_RESPONSE|>"],
        no_output(content="It ends with x <", reasoning="a <q"),
    ),
    "an unclosed citation held whole": (
        lambda: tl.PyFilter(OPTS.vsp4().stream_non_grounded_answer()),
        ["<|START_RESPONSE|>", "The long answer. ", "<qv>cited text", " never closed", "<|END_RESPONSE|>"],
        no_output(content="The long answer. <qv>cited text never closed"),
    ),
    "stop sequence": (
        lambda: tl.PyFilter(OPTS.vsp4().with_exclusive_stops(["<stop>"])),
        ["<|START_RESPONSE|>Hi", " there<st", "op>ignored"],
        no_output(content="Hi there"),
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_streamed_pieces(name):
    make, pieces, expected = CASES[name]
    assert stream(make(), pieces) == expected


def normalized(folded):
    # Search-query pieces split differently by other ways of writing; compare their joined text.
    queries = {}
    for index, text in folded["search_queries"]:
        queries[index] = queries.get(index, "") + text
    return dict(folded, search_queries=sorted(queries.items()))


@pytest.mark.parametrize("name", list(CASES))
def test_every_way_of_writing_agrees(name):
    make, pieces, expected = CASES[name]
    text = "".join(pieces)
    ways = {
        "chars": stream(make(), list(text)),
        "list": collect([make().process_full(pieces)]),
        "text": collect([make().process_full_text(text)]),
    }
    for way, folded in ways.items():
        assert normalized(folded) == normalized(expected), way


def test_whole_generation_holds_whole_tool_calls():
    f = tl.PyFilter.vsp3()
    streamed = [f.write_decoded(p).tool_calls for p in VSP3_ACTION]
    with_calls = [calls for calls in streamed if calls]
    assert len(with_calls) > 1  # the call arrives in pieces
    (whole,) = tl.PyFilter.vsp3().process_full(VSP3_ACTION).tool_calls
    assert (whole.index, whole.id, whole.name, whole.arguments) == (0, "0", "search", '{"query": "cats"}')
