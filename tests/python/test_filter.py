"""PyFilter: construction, the state-changing calls, the exclusive borrow and results that stay
independent of their filter."""

import pytest

import tavrin_lumira as tl
from conftest import collect, is_empty, stream

OPTS = tl.PyFilterOptions()


def test_repr_names_the_preset():
    assert repr(tl.PyFilter.vsp3()) == 'PyFilter("vsp3")'
    assert repr(tl.PyFilter.vsp4()) == 'PyFilter("vsp4")'
    assert repr(tl.PyFilter.vsp5(2)) == 'PyFilter("vsp5")'
    assert repr(tl.PyFilter(OPTS.vsp4())) == 'PyFilter("custom")'


THINK = ["<|START_THINKING|>", " Let me", " think ", "<|END_THINKING|>", "<|START_RESPONSE|>Answer", " here"]


@pytest.mark.parametrize(
    "made, same_as",
    [
        (lambda: tl.PyFilter.vsp3(), lambda: tl.PyFilter(OPTS.vsp3())),
        (lambda: tl.PyFilter.vsp3(chunk_size=None), lambda: tl.PyFilter(OPTS.vsp3())),
        (lambda: tl.PyFilter.vsp4(3), lambda: tl.PyFilter(OPTS.vsp4().with_chunk_size(3))),
        (lambda: tl.PyFilter.vsp5(0), lambda: tl.PyFilter(OPTS.vsp5().with_chunk_size(0))),
    ],
)
def test_factories_equal_their_options(made, same_as):
    def per_write(f):
        return [(r.content, r.reasoning) for r in (f.write_decoded(p) for p in THINK)] + [
            (f.flush_partials().content, None)
        ]

    assert per_write(made()) == per_write(same_as())


def test_factories_on_an_instance_make_a_new_filter():
    f = tl.PyFilter.vsp4()
    f.write_decoded("<|START_RESPONSE|>a")
    g = f.vsp5()
    assert g is not f and repr(g) == 'PyFilter("vsp5")'
    assert f.write_decoded("b").content == "b"


def test_vsp3_stream():
    assert stream(tl.PyFilter.vsp3(), THINK) == {
        "content": "Answer here",
        "reasoning": "Let me think",
        "tool_calls": [],
        "citations": [],
        "search_queries": [],
    }


def test_empty_write_and_calls_after_the_end():
    f = tl.PyFilter.vsp4()
    assert is_empty(f.write_decoded(""))
    f.write_decoded("<|START_RESPONSE|>x")
    f.flush_partials()
    assert is_empty(f.write_decoded("x"))
    assert is_empty(f.flush_partials())
    assert is_empty(f.process_full(["y"]))


def test_process_full_flushes_and_accepts_any_sequence():
    f = tl.PyFilter(OPTS.with_right_trimmed())
    assert f.process_full(("a ", "b ")).content == "a b"
    assert is_empty(f.write_decoded("more"))
    assert tl.PyFilter(OPTS).process_full([]).content is None
    g = tl.PyFilter(OPTS)
    g.write_decoded("held")  # released at once in text mode
    assert g.process_full([]).content is None


def test_process_full_continues_the_current_stream():
    f = tl.PyFilter.vsp4()
    assert f.write_decoded("<|START_RESPONSE|>Hel").content == "Hel"
    assert f.process_full_text("lo<|END_RESPONSE|>").content == "lo"
    assert is_empty(f.write_decoded("x"))


def test_classify_content_chunks():
    f = tl.PyFilter.vsp4()
    flags = f.classify_content_chunks(["<|START_THINKING|>hm", "<|END_THINKING|><|START_RESPONSE|>Yes", " "])
    assert flags == [False, True, False]
    assert all(type(flag) is bool for flag in flags)
    assert f.classify_content_chunks([]) == []
    # Not flushed: the filter goes on.
    assert f.write_decoded("more").content == " more"


def test_results_are_independent_of_the_filter(rich_result):
    f = tl.PyFilter.vsp4()
    r = f.write_decoded("<|START_RESPONSE|>kept")
    f.flush_partials()
    del f
    assert r.content == "kept"
    # Every read builds new objects; changing them changes nothing in the result.
    calls = rich_result.tool_calls
    assert calls is not rich_result.tool_calls
    calls.clear()
    assert len(rich_result.tool_calls) == 1
    citation = rich_result.citations[0]
    citation.sources[0].document_ids.append("x")
    assert rich_result.citations[0].sources[0].document_ids == ["d"]
    assert rich_result.citations[0] is not citation


class Reentrant:
    """A sequence of pieces whose iteration calls `action` on the filter it feeds."""

    def __init__(self, action):
        self.action = action
        self.errors = []

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i > 0:
            raise IndexError(i)
        try:
            self.action()
        except RuntimeError as e:
            self.errors.append(str(e))
        return "piece"


@pytest.mark.parametrize(
    "inner, message",
    [
        (lambda f: f.write_decoded("x"), "Already borrowed"),
        (lambda f: f.flush_partials(), "Already borrowed"),
        (lambda f: f.process_full(["x"]), "Already borrowed"),
        (lambda f: f.process_full_text("x"), "Already borrowed"),
        (lambda f: f.classify_content_chunks(["x"]), "Already borrowed"),
        (lambda f: repr(f), "Already mutably borrowed"),
    ],
)
@pytest.mark.parametrize("outer", ["process_full", "classify_content_chunks"])
def test_reentrant_calls_meet_the_borrow(inner, message, outer):
    f = tl.PyFilter(OPTS)
    pieces = Reentrant(lambda: inner(f))
    getattr(f, outer)(pieces)
    assert pieces.errors == [message]
    # The borrow ends with the call, also when the inner call escapes as an exception.
    assert repr(f) == 'PyFilter("custom")'

    g = tl.PyFilter(OPTS)
    with pytest.raises(RuntimeError, match=message):
        g.process_full(Reentrant2(lambda: inner(g)))
    assert repr(g) == 'PyFilter("custom")'
    assert g.write_decoded("after").content == "after"


class Reentrant2(Reentrant):
    """Lets the inner error escape from the conversion."""

    def __getitem__(self, i):
        if i > 0:
            raise IndexError(i)
        self.action()
        return "piece"


def test_other_filters_are_not_borrowed():
    f, g = tl.PyFilter(OPTS), tl.PyFilter(OPTS)
    seen = []
    f.process_full(Reentrant(lambda: seen.append(g.write_decoded("x").content)))
    assert seen == ["x"]


def test_whole_generation_equals_the_stream():
    pieces = ["<|START_THINKING|>", "Think <qv>a</qv: 0:[1]>", "<|END_THINKING|>", "<|START_RESPONSE|>Hi <qv>", "b</qv: 1:[0]>!"]
    streamed = stream(tl.PyFilter.vsp4(), pieces)
    assert collect([tl.PyFilter.vsp4().process_full(pieces)]) == streamed
    assert collect([tl.PyFilter.vsp4().process_full_text("".join(pieces))]) == streamed
