"""PyFilterOptions: an immutable builder whose steps show in the filters made from it."""

import collections.abc
import math

import pytest

import tavrin_lumira as tl
from conftest import stream

BASE = tl.PyFilterOptions()


def content_of(opts, text):
    return tl.PyFilter(opts).process_full_text(text).content


def test_repr_is_fixed():
    assert repr(tl.PyFilterOptions()) == "PyFilterOptions(...)"
    assert repr(tl.PyFilterOptions().vsp5().with_chunk_size(9)) == "PyFilterOptions(...)"


def test_steps_return_new_objects_and_leave_the_receiver():
    a = tl.PyFilterOptions()
    b = a.vsp3()
    assert a is not b and type(b) is tl.PyFilterOptions
    # a still holds the defaults: text mode, no tokens.
    assert content_of(a, "<|START_RESPONSE|>x") == "<|START_RESPONSE|>x"
    assert content_of(b, "<|START_RESPONSE|>x") == "x"


def test_filters_copy_their_options():
    opts = BASE.vsp4()
    f = tl.PyFilter(opts)
    opts.with_exclusive_stops(["x"])  # a new object; opts and f unchanged
    assert f.process_full_text("<|START_RESPONSE|>axb").content == "axb"


def test_chunk_size_counts_writes_and_zero_means_one():
    three = tl.PyFilter(BASE.with_chunk_size(3))
    assert [three.write_decoded(p).content for p in ("a", "b", "c")] == [None, None, "abc"]
    zero = tl.PyFilter(BASE.with_chunk_size(0))
    assert [zero.write_decoded(p).content for p in ("a", "b")] == ["a", "b"]


def test_stops_replace_the_previous_list():
    opts = BASE.with_inclusive_stops(["a"]).with_inclusive_stops(["b", "c"])
    assert content_of(opts, "xaxbz") == "xaxb"
    assert content_of(BASE.with_exclusive_stops(["b"]).with_exclusive_stops([]), "abc") == "abc"


def test_remove_token_and_no_tools():
    assert content_of(BASE.vsp4().remove_token("<|END_TEXT|>"), "<|START_TEXT|>a<|END_TEXT|>b") == "a<|END_TEXT|>b"
    assert content_of(BASE.vsp4().remove_token("not a token"), "<|START_TEXT|>a<|END_TEXT|>b") == "a"
    with_tools = "<|START_RESPONSE|>a<|START_ACTION|>b<|END_ACTION|>"
    assert content_of(BASE.vsp3().no_tools(), with_tools) == "a<|START_ACTION|>b<|END_ACTION|>"


def test_flag_steps():
    assert content_of(BASE.with_left_trimmed(), "  a") == "a"
    f = tl.PyFilter(BASE.with_right_trimmed())
    assert f.write_decoded("Hi ").content == "Hi"
    assert f.flush_partials().content is None
    # The answer mode is dropped unless streamed.
    assert content_of(BASE.rag(), "Answer: x") is None
    assert content_of(BASE.rag().stream_non_grounded_answer(), "Answer: x") == "x"
    # vsp4 starts in reasoning; start_in_answer after it starts in the answer.
    assert tl.PyFilter(BASE.vsp4()).process_full_text("a").reasoning == "a"
    assert content_of(BASE.vsp4().start_in_answer(), "a") == "a"
    assert tl.PyFilter(BASE.start_in_answer().vsp4()).process_full_text("a").reasoning == "a"


def test_label_presets():
    assert stream(tl.PyFilter(BASE.search_query()), ["Search:", " a", " b|||", "c"])["search_queries"] == [
        (0, "a"),
        (0, " b"),
        (1, "c"),
    ]
    multi = tl.PyFilter(BASE.multi_hop()).process_full_text("Plan: p\nAction: x\nGrounded answer: g")
    assert multi.content == " g"  # no left trim on entering a grounded answer
    assert multi.reasoning is None  # reasoning output needs stream_tool_actions


RUVO = (
    '<ruvo:tool_calls><ruvo:tool_call id="c" name="f">'
    '<ruvo:tool_param name="q">a &amp; b</ruvo:tool_param>'
    "</ruvo:tool_call></ruvo:tool_calls>"
)


def test_ruvo_flags():
    def arguments(opts):
        return tl.PyFilter(opts).process_full_text(RUVO).tool_calls[0].arguments

    flat = BASE.vsp5().ruvo_nested_xml(False)
    assert arguments(flat) == '{"q": "a &amp; b"}'
    assert arguments(flat.ruvo_decode_xml_text(True)) == '{"q": "a & b"}'
    assert arguments(BASE.vsp5().ruvo_nested_xml(True).ruvo_nested_xml(False)) == arguments(flat)


HISTORY_DOC = "<|START_RESPONSE|>Hello <qv>world</qv: 0:[0,1],1:[0]><|END_RESPONSE|>"


def sources(opts):
    (citation,) = tl.PyFilter(opts).process_full_text(HISTORY_DOC).citations
    return [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in citation.sources]


def test_message_history_fills_document_ids():
    opts = BASE.vsp3().with_message_history(
        messages=[
            {"role": "chatbot", "tool_calls": [{"id": "x", "name": "f", "parameters": "{}"}]},
            {"role": "tool", "tool_call_id": "x", "content": [{"type": "document", "document": {"id": "d2"}}]},
        ],
        documents=[{"id": "d0"}],
    )
    assert sources(opts) == [(0, [0, 1], ["d0", ""]), (1, [0], ["d2"])]
    # No history: no ids; an empty history replaces an earlier table.
    assert sources(BASE.vsp3()) == [(0, [0, 1], []), (1, [0], [])]
    assert sources(opts.with_message_history()) == sources(BASE.vsp3())
    assert sources(opts.with_message_history(None, None)) == sources(BASE.vsp3())


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(messages="x"), 'Invalid messages: invalid type: string "x", expected a sequence'),
        (dict(documents=[{"id": "a"}, 5]), "Invalid documents: [1]: invalid type: integer `5`, expected a map"),
        (
            dict(messages=[{"role": "user", "extra": 1}]),
            "Invalid messages: [0].extra: unknown field `extra`, expected one of "
            "`role`, `content`, `tool_calls`, `tool_call_id`, `citations`",
        ),
        (dict(messages=[{"content": []}], documents=5), "Invalid messages: [0]: missing field `role`"),
        (dict(messages=[{"role": "admin"}]), "Invalid messages: [0].role: invalid Role 'admin', expected one of"),
        (dict(messages=[object()]), "Invalid messages: unsupported type object"),
    ],
)
def test_message_history_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        BASE.with_message_history(**kwargs)
    assert str(info.value).startswith(message)


def test_message_history_is_best_effort():
    opts = BASE.vsp3().with_message_history(messages=[{"role": "chatbot", "tool_calls": []}], documents=[{"id": "d"}])
    assert sources(opts)[0] == (0, [0, 1], ["d", ""])
    # Shapes the renderer would refuse are not looked for here.
    BASE.with_message_history(messages=[{"role": "user", "tool_calls": [{"id": "", "name": "", "parameters": ""}]}])


class Doc(collections.abc.Mapping):
    def __init__(self, **items):
        self.items_ = items

    def __getitem__(self, key):
        return self.items_[key]

    def __iter__(self):
        return iter(self.items_)

    def __len__(self):
        return len(self.items_)


class Seq(collections.abc.Sequence):
    def __getitem__(self, i):
        return [1, "a"][i]

    def __len__(self):
        return 2


# Values inside a document reach the Python-to-JSON conversion; the document keeps them whole.
CONVERTIBLE = [None, True, 0, -(2**63), 2**64 - 1, 1.5, math.nan, math.inf, "s", [1, [2]], (1,), {1, 2},
               frozenset(), {"k": {"n": None}}, Doc(a=1), Seq()]


@pytest.mark.parametrize("value", CONVERTIBLE, ids=repr)
def test_values_with_a_json_form(value):
    opts = BASE.vsp3().with_message_history(documents=[{"id": "d", "value": value}])
    assert sources(opts)[0][2] == ["d", ""]


def test_mappings_are_documents():
    assert sources(BASE.vsp3().with_message_history(documents=[Doc(id="m")]))[0][2] == ["m", ""]


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def looped():
    value = []
    value.append(value)
    return value


@pytest.mark.parametrize(
    "value, message",
    [
        (2**64, "JSON number out of range"),
        (-(2**63) - 1, "JSON number out of range"),
        (2**127, "JSON number out of range"),
        (2**200, "int too big to convert"),
        (b"x", "invalid type: byte array, expected any valid JSON value"),
        (bytearray(b"x"), "invalid type: byte array, expected any valid JSON value"),
        (object(), "unsupported type object"),
        ({1: "a"}, "dict keys must have type str"),
        (Doc(**{"a": b"x"}), "invalid type: byte array"),
        (nested(100_000), "nesting deeper than"),
        (looped(), "nesting deeper than"),
    ],
    ids=lambda v: type(v).__name__,
)
def test_values_without_a_json_form(value, message):
    with pytest.raises(ValueError) as info:
        BASE.with_message_history(documents=[{"id": "d", "value": value}])
    assert str(info.value).startswith("Invalid documents: " + message)


def test_messages_are_read_before_documents():
    with pytest.raises(ValueError, match="^Invalid messages: "):
        BASE.with_message_history(messages=5, documents=5)


def test_values_changed_while_they_are_read():
    # Python code inside a value may change the containers being read: no crash, no stale item.
    document = {"id": "d"}

    class Grow(collections.abc.Sequence):
        def __len__(self):
            return 0

        def __getitem__(self, i):
            document.update((f"k{n}", n) for n in range(100))
            raise IndexError

    document["grow"] = Grow()
    with pytest.raises(ValueError, match="^Invalid documents: dictionary changed size during iteration"):
        BASE.with_message_history(documents=[document])

    items = []

    class Shrink(collections.abc.Sequence):
        def __len__(self):
            return 0

        def __getitem__(self, i):
            items.clear()
            raise IndexError

    items.extend([{"id": "a"}, Shrink(), {"id": "b"}, {"id": "c"}])
    # The list is read up to where it was cut, without touching the items that are gone.
    assert sources(BASE.vsp3().with_message_history(documents=[items[0], {"id": "x", "v": items}]))[0][2] == ["a", "x"]
