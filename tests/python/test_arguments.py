"""The calling conventions shared by every method and function: matching by position or keyword,
the conversion of each argument kind, and "argument '<name>': ..." TypeErrors chained to the
original."""

import pytest

import tavrin_lumira as tl

OPTS = tl.PyFilterOptions()


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Pieces:
    """A sequence that is neither list nor tuple (read through the sequence protocol)."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


# Calls that must succeed, one per argument kind and way of passing it.
ACCEPTED = [
    lambda: OPTS.with_chunk_size(3),
    lambda: OPTS.with_chunk_size(size=3),
    lambda: OPTS.with_chunk_size(0),
    lambda: OPTS.with_chunk_size(Index(2)),
    lambda: OPTS.with_chunk_size(2**64 - 1),
    lambda: OPTS.ruvo_nested_xml(True),
    lambda: OPTS.ruvo_decode_xml_text(enabled=False),
    lambda: OPTS.remove_token(token="<|END_TEXT|>"),
    lambda: OPTS.with_inclusive_stops(["a", "b"]),
    lambda: OPTS.with_exclusive_stops(("x",)),
    lambda: OPTS.with_exclusive_stops(stops=[]),
    lambda: OPTS.with_exclusive_stops(Pieces("a", "b")),
    lambda: OPTS.with_message_history(None, None),
    lambda: OPTS.with_message_history(documents=[]),
    lambda: tl.PyFilter(options=OPTS),
    lambda: tl.PyFilter.vsp3(chunk_size=None),
    lambda: tl.PyFilter.vsp5(4),
    lambda: tl.PyFilter.vsp4().write_decoded(decoded_token="x"),
    lambda: tl.PyFilter.vsp4().process_full(token_strings=["a"]),
    lambda: tl.PyFilter.vsp4().process_full_text(text="a"),
    lambda: tl.parse_vision_generation(text="Hi"),
]


@pytest.mark.parametrize("call", ACCEPTED)
def test_accepted_calls(call):
    assert call() is not None


# Matching errors: TypeError from the binding layer, naming the function.
MATCHING = [
    (lambda: tl.PyFilterOptions(1), "PyFilterOptions()"),
    (lambda: tl.PyFilterOptions(x=1), "PyFilterOptions()"),
    (lambda: OPTS.remove_token(), "PyFilterOptions.remove_token() missing 1 required positional argument: 'token'"),
    (lambda: OPTS.remove_token("a", "b"), "PyFilterOptions.remove_token() takes 1 positional argument but 2 were given"),
    (lambda: OPTS.remove_token(tok="a"), "PyFilterOptions.remove_token() got an unexpected keyword argument 'tok'"),
    (lambda: OPTS.remove_token("a", token="a"), "PyFilterOptions.remove_token() got multiple values for argument 'token'"),
    (lambda: OPTS.with_message_history(1, 2, 3), "PyFilterOptions.with_message_history() takes from 0 to 2"),
    (lambda: tl.PyFilter(), "PyFilter() missing 1 required positional argument: 'options'"),
    (lambda: tl.PyFilter.vsp3(1, 2), "PyFilter.vsp3() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: tl.PyFilter.vsp4().write_decoded(), "PyFilter.write_decoded() missing 1 required positional"),
    (lambda: tl.PyFilter.vsp4().write_decoded("a", "b"), "PyFilter.write_decoded() takes 1 positional argument"),
    (lambda: tl.PyFilter.vsp4().flush_partials(1), None),
    (lambda: tl.parse_vision_generation(), "parse_vision_generation() missing 1 required positional argument"),
    (lambda: tl.PyFilterOptions.vsp3(42), None),
]


@pytest.mark.parametrize("call, message", MATCHING)
def test_matching_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message is not None:
        assert str(info.value).startswith(message)


# Conversion errors: (call, parameter name, type of the original error).
CONVERSION = [
    (lambda: OPTS.with_chunk_size("3"), "size"),
    (lambda: OPTS.with_chunk_size(1.0), "size"),
    (lambda: OPTS.with_chunk_size(None), "size"),
    (lambda: OPTS.ruvo_nested_xml(1), "enabled"),
    (lambda: OPTS.ruvo_decode_xml_text(None), "enabled"),
    (lambda: OPTS.ruvo_decode_xml_text("yes"), "enabled"),
    (lambda: OPTS.remove_token(b"x"), "token"),
    (lambda: OPTS.with_exclusive_stops("abc"), "stops"),
    (lambda: OPTS.with_inclusive_stops({"a": 1}), "stops"),
    (lambda: OPTS.with_inclusive_stops({"a"}), "stops"),
    (lambda: OPTS.with_inclusive_stops(iter(["a"])), "stops"),
    (lambda: OPTS.with_inclusive_stops(["a", 1]), "stops"),
    (lambda: OPTS.with_inclusive_stops(None), "stops"),
    (lambda: tl.PyFilter(None), "options"),
    (lambda: tl.PyFilter(tl.PyFilterOptions), "options"),
    (lambda: tl.PyFilter(tl.PyFilter.vsp3()), "options"),
    (lambda: tl.PyFilter.vsp3("2"), "chunk_size"),
    (lambda: tl.PyFilter.vsp4().write_decoded(b"x"), "decoded_token"),
    (lambda: tl.PyFilter.vsp4().write_decoded(None), "decoded_token"),
    (lambda: tl.PyFilter.vsp4().process_full("ab"), "token_strings"),
    (lambda: tl.PyFilter.vsp4().process_full([b"a"]), "token_strings"),
    (lambda: tl.PyFilter.vsp4().classify_content_chunks(5), "token_strings"),
    (lambda: tl.PyFilter.vsp4().process_full_text(["a"]), "text"),
    (lambda: tl.parse_vision_generation(b"x"), "text"),
]


@pytest.mark.parametrize("call, name", CONVERSION)
def test_conversion_type_errors_name_the_argument(call, name):
    with pytest.raises(TypeError) as info:
        call()
    error = info.value
    assert type(error) is TypeError
    original = error.__cause__
    assert isinstance(original, TypeError)
    assert str(error) == f"argument '{name}': {original}"
    assert error.__suppress_context__


@pytest.mark.parametrize(
    "call",
    [
        lambda: OPTS.with_chunk_size(-1),
        lambda: OPTS.with_chunk_size(Index(-5)),
        lambda: OPTS.with_chunk_size(2**64),
        lambda: OPTS.with_chunk_size(10**30),
        lambda: tl.PyFilter.vsp3(-1),
        lambda: tl.PyFilter.vsp4(chunk_size=2**70),
    ],
)
def test_sizes_out_of_range_raise_overflow_error(call):
    with pytest.raises(OverflowError):
        call()


def test_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        tl.PyFilter.vsp4().write_decoded("\ud800")
    with pytest.raises(UnicodeEncodeError):
        OPTS.with_inclusive_stops(["ok", "\udfff"])


def test_exceptions_of_a_custom_sequence_pass_unchanged():
    class Broken(Pieces):
        def __getitem__(self, i):
            raise KeyError("inner")

    with pytest.raises(KeyError):
        OPTS.with_exclusive_stops(Broken("a"))


def test_numpy_bools_are_flags():
    np = pytest.importorskip("numpy")
    f = tl.PyFilter(OPTS.vsp5().ruvo_nested_xml(np.bool_(False)).ruvo_decode_xml_text(np.True_))
    text = '<ruvo:tool_calls><ruvo:tool_call id="c" name="f"><ruvo:tool_param name="q">a &amp; b</ruvo:tool_param></ruvo:tool_call></ruvo:tool_calls>'
    flat_decoded = f.process_full_text(text).tool_calls[0].arguments
    expected = tl.PyFilter(OPTS.vsp5().ruvo_nested_xml(False).ruvo_decode_xml_text(True)).process_full_text(text)
    assert flat_decoded == expected.tool_calls[0].arguments
    with pytest.raises(TypeError):
        OPTS.ruvo_nested_xml(np.int64(1))


def test_failed_calls_change_nothing():
    f = tl.PyFilter.vsp4()
    f.write_decoded("<|START_RESPONSE|>Hel")
    with pytest.raises(TypeError):
        f.write_decoded(3)
    with pytest.raises(TypeError):
        f.process_full(["lo", 3])
    assert f.write_decoded("lo").content is not None
    # Converted arguments are ours: later changes to the caller's list do not matter.
    stops = ["STOP"]
    opts = OPTS.with_exclusive_stops(stops)
    stops[0] = "other"
    assert tl.PyFilter(opts).process_full_text("aSTOPb").content == "a"


def test_bool_is_an_int_for_sizes():
    # True has __index__ 1: sizes take any integer, flags take only bools.
    assert tl.PyFilter(OPTS.with_chunk_size(True)) is not None
