"""render_vsp3, render_vsp4 and render_vsp5: prompts from config dicts, and the exception each kind
of bad config raises."""

import collections
import gc
import json
import pathlib
import random
import re
import sys
import threading

import pytest

import tavrin_lumira as tl
from conftest import PYPY

RENDERS = [tl.render_vsp3, tl.render_vsp4, tl.render_vsp5]


def text(t):
    return [{"type": "text", "text": t}]


def user(t):
    return {"role": "user", "content": text(t)}


def chatbot(t):
    return {"role": "chatbot", "content": text(t)}


# Requests and their prompts, exactly as the models were trained on them: worked examples of the
# golden corpus, their options (without the keys that choose a template) and their stored prompts.
GOLDEN = pathlib.Path(__file__).resolve().parent.parent / "golden"


def example_request(name):
    return json.loads((GOLDEN / "requests" / (name + ".json")).read_text(encoding="utf-8"))["options"]


def example_prompt(name, template):
    return (GOLDEN / "expected" / name / (template + ".txt")).read_bytes().decode("utf-8")


CHAT = dict(example_request("brief_greeting"), use_jinja=True)
CHAT_PROMPT = example_prompt("brief_greeting", "vsp3-v1")
V3_THINKING = "<|START_THINKING|>I will assist the user with their request.<|END_THINKING|>"
TOOLS_AND_DOCUMENTS = dict(example_request("two_calls_and_a_document"), use_jinja=True, template_id="vsp3-v1")
TOOLS_AND_DOCUMENTS_PROMPT = example_prompt("two_calls_and_a_document", "vsp3-v1")
# Generations 4 and 5: one tool, one call and its result.
CALC = example_request("calculator_call")
CALC_VSP4_PROMPT = example_prompt("calculator_call", "vsp4-v1")
CALC_VSP5_PROMPT = example_prompt("calculator_call", "vsp5")
STRICT_PARAM = '<ruvo:tool_param name="expr" string="true">2+2</ruvo:tool_param>'


@pytest.mark.parametrize(
    "render, config, prompt",
    [
        (tl.render_vsp3, dict(CHAT, template_id="vsp3-v1"), CHAT_PROMPT),
        (tl.render_vsp3, dict(CHAT, template_id="vsp3-v2"), CHAT_PROMPT),
        (
            tl.render_vsp3,
            dict(CHAT, template_id="vsp3-v3"),
            CHAT_PROMPT.replace("<|START_RESPONSE|>Hello", V3_THINKING + "<|START_RESPONSE|>Hello"),
        ),
        (tl.render_vsp3, TOOLS_AND_DOCUMENTS, TOOLS_AND_DOCUMENTS_PROMPT),
        (tl.render_vsp4, dict(CALC, use_jinja=True, template_id="vsp4-v1"), CALC_VSP4_PROMPT),
        (tl.render_vsp4, dict(CALC, use_jinja=True, template_id="vsp4-v2"), CALC_VSP4_PROMPT + "<|START_THINKING|>"),
        (tl.render_vsp5, CALC, CALC_VSP5_PROMPT),
        (
            tl.render_vsp5,
            dict(CALC, template_id="vsp5-strict"),
            CALC_VSP5_PROMPT.replace('<ruvo:value name="expr" type="raw">2+2</ruvo:value>', STRICT_PARAM),
        ),
    ],
    ids=["vsp3-v1", "vsp3-v2", "vsp3-v3", "vsp3-tools-documents", "vsp4-v1", "vsp4-v2", "vsp5", "vsp5-strict"],
)
def test_builtin_templates_give_the_trained_layouts(render, config, prompt):
    assert render(config) == prompt
    # The config is only read.
    assert render(config) == prompt


def test_config_is_matched_by_position_or_keyword():
    for render in RENDERS:
        assert render(config={}) == render({})
        assert render(collections.OrderedDict()) == render({})  # a dict subclass
        assert isinstance(render({}), str)


@pytest.mark.parametrize("render", RENDERS)
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda r: r(), "missing 1 required positional argument: 'config'"),
        (lambda r: r({}, {}), "takes 1 positional argument but 2 were given"),
        (lambda r: r({}, config={}), "got multiple values for argument 'config'"),
        (lambda r: r(cfg={}), "got an unexpected keyword argument 'cfg'"),
        (lambda r: r([]), "argument 'config': 'list' object cannot be converted to 'PyDict'"),
        (lambda r: r(None), "argument 'config': 'NoneType' object cannot be converted to 'PyDict'"),
        # A mapping that is not a dict is refused, although the values inside may be mappings.
        (lambda r: r(collections.ChainMap({})), "argument 'config': 'ChainMap' object cannot be converted"),
    ],
    ids=["missing", "surplus", "twice", "unknown-keyword", "list", "none", "mapping"],
)
def test_argument_errors_are_type_errors(render, call, message):
    with pytest.raises(TypeError) as info:
        call(render)
    assert message in str(info.value)
    if message.startswith("argument"):
        assert str(info.value).startswith(message)
        assert isinstance(info.value.__cause__, TypeError)


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def looped():
    value = {}
    value["self"] = value
    return value


V3_KEYS = (
    "`messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, `documents`, "
    "`available_tools`, `safety_mode`, `citation_quality`, `reasoning_type`, `skip_preamble`, "
    "`response_prefix`, `json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`"
)
V4_KEYS = (
    "`messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, "
    "`platform_instruction`, `documents`, `available_tools`, `grounding`, `reasoning_type`, "
    "`response_prefix`, `json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`"
)


@pytest.mark.parametrize(
    "render, config, message",
    [
        # Values without a JSON form: the conversion's message.
        (tl.render_vsp3, {"messages": [object()]}, "unsupported type object"),
        (tl.render_vsp4, {"documents": [{"id": b"x"}]}, "invalid type: byte array, expected any valid JSON value"),
        (tl.render_vsp4, {"additional_template_fields": {1: "a"}}, "dict keys must have type str"),
        (tl.render_vsp3, {("messages",): []}, "dict keys must have type str"),
        (tl.render_vsp5, {"additional_template_fields": {"n": 2**64}}, "JSON number out of range"),
        (tl.render_vsp5, {"additional_template_fields": {"n": -(2**63) - 1}}, "JSON number out of range"),
        (tl.render_vsp4, {"additional_template_fields": {"n": 2**200}}, "int too big to convert"),
        (tl.render_vsp4, {"additional_template_fields": nested(100_000)}, "nesting deeper than 512 levels"),
        (tl.render_vsp3, {"additional_template_fields": looped()}, "nesting deeper than 512 levels"),
        (tl.render_vsp4, {"messages": [user("a\ud800")]}, "'utf-8' codec can't encode character '\\ud800'"),
        (tl.render_vsp4, {"\udfff": 1}, "'utf-8' codec can't encode character '\\udfff'"),
        # Valid JSON that is not a valid options record: the reader's path and message.
        (tl.render_vsp3, {"messages": "x"}, 'messages: invalid type: string "x", expected a sequence'),
        (tl.render_vsp3, {"messages": [{"role": "admin"}]}, "messages[0].role: invalid Role 'admin', expected one of"),
        (tl.render_vsp3, {"Messages": []}, "Messages: unknown field `Messages`, expected one of " + V3_KEYS),
        (tl.render_vsp3, {"platform_instruction": "x"},
         "platform_instruction: unknown field `platform_instruction`, expected one of " + V3_KEYS),
        (tl.render_vsp4, {"skip_preamble": True},
         "skip_preamble: unknown field `skip_preamble`, expected one of " + V4_KEYS),
        (tl.render_vsp5, {"vsp5_mode": True}, "vsp5_mode: unknown field `vsp5_mode`, expected one of " + V4_KEYS),
        (tl.render_vsp4, {"use_jinja": "true"}, 'use_jinja: invalid type: string "true", expected a boolean'),
        (tl.render_vsp3, {"template": None}, "template: invalid type: null, expected a borrowed string"),
        (tl.render_vsp3, {"safety_mode": "medium"},
         "safety_mode: invalid SafetyMode 'medium', expected one of: unknown, none, strict, contextual"),
        (tl.render_vsp4, {"json_schema": {"type": "object"}}, "json_schema: invalid type: map, expected a string"),
        (tl.render_vsp4, {"escaped_special_tokens": {"[X]": 1}},
         "escaped_special_tokens.[X]: invalid type: integer `1`, expected a string"),
        (tl.render_vsp5, {"documents": ["doc"]}, 'documents[0]: invalid type: string "doc", expected a map'),
    ],
)
def test_bad_configs_are_invalid_config_errors(render, config, message):
    with pytest.raises(ValueError) as info:
        render(config)
    assert type(info.value) is ValueError
    assert str(info.value).startswith("Invalid config: " + message)


# The caller's own code raising while a request is read.
class Raising(collections.abc.Mapping):
    """A mapping whose items() raises `error`."""

    def __init__(self, error):
        self.error = error

    def items(self):
        raise self.error

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class RaisingAt(collections.abc.Sequence):
    """A sequence of `size` empty dicts whose element `at` raises `error` when read."""

    def __init__(self, error, at, size=3):
        self.error, self.at, self.size = error, at, size

    def __getitem__(self, i):
        if i == self.at:
            raise self.error
        if i >= self.size:
            raise IndexError(i)
        return {}

    def __len__(self):
        return self.size


def with_history(**lists):
    return lambda: tl.PyFilterOptions().with_message_history(**lists)


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), MemoryError()],
                         ids=lambda e: type(e).__name__)
def test_interrupts_exits_and_exhausted_memory_pass_as_raised(error):
    # An interrupt or an exit request must not turn into a config error.
    calls = [
        lambda: tl.render_vsp4({"messages": [user("hi"), Raising(error)]}),
        lambda: tl.render_vsp3({"documents": RaisingAt(error, at=1)}),
        lambda: tl.render_vsp5({"additional_template_fields": {"a": [Raising(error)]}}),
        with_history(messages=[Raising(error)]),
        with_history(documents=RaisingAt(error, at=0)),
    ]
    for call in calls:
        with pytest.raises(BaseException) as info:
            call()
        assert info.value is error


BOOM = RuntimeError("boom")
EMPTY = ValueError()
KEY = KeyError("k")


@pytest.mark.parametrize(
    "call, message, cause",
    [
        # The caller's code: where it raised, and what.
        (lambda: tl.render_vsp4({"messages": [user("hi"), Raising(BOOM)]}),
         "Invalid config: messages[1]: RuntimeError: boom", BOOM),
        (lambda: tl.render_vsp5({"additional_template_fields": {"a": {"b": [1, Raising(KEY)]}}}),
         "Invalid config: additional_template_fields.a.b[1]: KeyError: 'k'", KEY),
        (lambda: tl.render_vsp3({"documents": RaisingAt(BOOM, at=2)}), "Invalid config: documents[2]: RuntimeError: boom",
         BOOM),
        # Without a message of its own, the exception's class says what went wrong.
        (lambda: tl.render_vsp4({"messages": [Raising(EMPTY)]}), "Invalid config: messages[0]: ValueError", EMPTY),
        (with_history(messages=[user("hi"), Raising(BOOM)]), "Invalid messages: [1]: RuntimeError: boom", BOOM),
        (with_history(documents=RaisingAt(KEY, at=0)), "Invalid documents: [0]: KeyError: 'k'", KEY),
        # The interpreter's own error keeps its message, and is chained as well.
        (lambda: tl.render_vsp4({"messages": [user("a\ud800")]}),
         "Invalid config: 'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed",
         UnicodeEncodeError),
    ],
)
def test_errors_of_the_callers_code_become_value_errors_caused_by_them(call, message, cause):
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert str(info.value) == message
    if isinstance(cause, type):
        assert type(info.value.__cause__) is cause
    else:
        assert info.value.__cause__ is cause
        assert info.value.__cause__.__traceback__ is not None  # where the caller's code raised


@pytest.mark.parametrize(
    "render, config, message",
    [
        (tl.render_vsp5, {"template_id": "VSP5"}, "Template validation error: unknown template id: VSP5"),
        (tl.render_vsp5, {"template_id": "vsp4-v1"}, "Template validation error: unknown template id: vsp4-v1"),
        (tl.render_vsp4, {"use_jinja": True, "template_id": "vsp3-v1 "},
         "Template validation error: unknown template id: vsp3-v1 "),
        (
            tl.render_vsp3,
            {"messages": [{"role": "tool", "tool_call_id": "x", "content": [{"type": "multipart", "multipart": []}]}]},
            "Template validation error: multipart content type is not supported for vesper 3",
        ),
        (
            tl.render_vsp5,
            {"template": "{{ x }}"},
            "Template validation error: VSP5 does not support liquid templates; "
            "use template_jinja or template_id instead",
        ),
        (tl.render_vsp4, {"use_jinja": True, "template_jinja": "a\n{% if %}"}, "Template parsing error: syntax error"),
        # The Liquid engine holds 64-bit signed integers only.
        (tl.render_vsp3, {"additional_template_fields": {"n": 2**64 - 1}}, "Template parsing error: "),
    ],
)
def test_render_failures_are_render_errors(render, config, message):
    with pytest.raises(ValueError) as info:
        render(config)
    assert str(info.value).startswith("Render error: " + message)


def test_syntax_errors_name_the_template_and_line():
    with pytest.raises(ValueError, match=r"\(in chat_template\.jinja:2\)"):
        tl.render_vsp4({"use_jinja": True, "template_jinja": "a\n{% if %}"})


def test_options_reach_the_renderer():
    # Keys the docstrings leave out are read too, case-insensitively for enumerations.
    tl.render_vsp4({"reasoning_type": "ENABLED"})
    tl.render_vsp5({"reasoning_type": "disabled", "template_id": "vsp5-no-escape"})
    fields = {"use_jinja": True, "template_jinja": "{{ n }}|{{ s }}|{{ bos_token }}"}
    assert tl.render_vsp3(dict(fields, additional_template_fields={"n": 2**64 - 1, "s": "é\0"})) == (
        "18446744073709551615|é\0|<BOS_TOKEN>"
    )
    # The Liquid path ignores template ids.
    assert tl.render_vsp3({"template_id": "nonsense"}) == tl.render_vsp3({})
    assert tl.render_vsp4({"use_jinja": True, "template_id": "vsp4_hf"}) == tl.render_vsp4(
        {"use_jinja": True, "template_id": "vsp4-hf"}
    )


def test_scalars_at_their_limits_convert_exactly():
    # Every scalar form the conversion takes, at the edges of its range (PyPy takes a walk of its
    # own for exact types: it must give the same values).
    extra = {"x": [-(2**63), 2**63 - 1, 2**63, 2**64 - 1, 1.5, -0.0, 1e300, float("nan"), float("-inf"),
                   True, False, None, (1, "t"), {"\xfc\U0001f600": ["", "\u6f22"]}]}
    config = {"use_jinja": True, "template_jinja": "{{ x | tojson }}", "additional_template_fields": extra}
    assert tl.render_vsp4(config) == (
        '[-9223372036854775808, 9223372036854775807, 9223372036854775808, 18446744073709551615, 1.5, '
        '-0.0, 1e300, null, null, true, false, null, [1, "t"], {"\xfc\U0001f600": ["", "\u6f22"]}]'
    )


def test_text_survives_the_round_trip():
    # Every kind of character goes in as UTF-8 and comes back as the same str.
    sample = "a\0b é 漢 😀 \u2028 \"q\" \\"
    for render in RENDERS:
        prompt = render({"messages": [user(sample)]})
        assert sample in prompt


@pytest.mark.parametrize("sample", [
    "",
    "ASCII only, longer than a word",
    "Latin-1 at most: \xe9t\xe9 \xff",
    "the BMP at most: \u6f22\u5b57 \u2028 \uffff",
    "beyond the BMP: \U0001f600 \U0010ffff",
    "runs of ASCII" + "\xe9" * 3 + "between wider" + "\U0001f600" + "x" * 17 + "\u6f22",
    ("word " * 20 + "\xe9") * 30,
    ("word " * 20 + "\u6f22") * 30,
    ("word " * 20 + "\U0001f600") * 30 + "\xe9",
    "\xe9\u6f22" * 300,
    ("word " * 20 + "\xe9") * 10 + "\xe9" * 500 + "tail",
])
def test_prompt_strs_of_every_width(sample):
    # The prompt's str is sized from the text measured without the lock, then filled: each width
    # of str (one, two or four bytes a character) must come back exactly, with the characters
    # beyond ASCII sparse enough for the measure to note where they are, too dense, or first one
    # and then the other.
    config = {"use_jinja": True, "template_jinja": "{{ messages[0].content[0].text }}", "messages": [user(sample)]}
    assert tl.render_vsp4(config) == sample


def test_texts_of_every_length_are_copied_whole():
    # The conversion copies short texts by size class (up to 3, 7, 16 bytes, then longer) and
    # borrows long ones: every length around those bounds comes back exactly.
    lengths = list(range(0, 40)) + [2047, 2048, 2049, 5000]
    for length in lengths:
        for sample in ("".join(chr(ord("a") + i % 26) for i in range(length)), ("\xe9\u6f22" * length)[:length]):
            config = {"use_jinja": True, "template_jinja": "{{ messages[0].content[0].text }}",
                      "messages": [user(sample)]}
            assert tl.render_vsp4(config) == sample


def test_a_capture_spanning_many_buffers_comes_back_whole():
    # The captured form grows in segments and a text never straddles two: texts of every length
    # up to the long-text bound, ASCII and not, land at every offset of segments of every size.
    alphabet = "abcdefgh\xe9\u6f22\U0001f600"
    texts = ["".join(alphabet[(i + k) % len(alphabet)] for k in range((i * 7919) % 2100)) for i in range(12000)]
    config = {"use_jinja": True, "template_jinja": "{% for t in x %}{{ t }}|{% endfor %}{{ y[-1][1] }}",
              "additional_template_fields": {"x": texts, "y": [[i, str(i), None] for i in range(40000)]}}
    assert tl.render_vsp4(config) == "".join(t + "|" for t in texts) + "39999"


def test_each_prompt_is_whole_after_longer_and_failed_ones():
    # A thread writes its prompts into one buffer kept between renders: a prompt after a longer one,
    # or after a render that failed halfway, is exactly its own.
    def config(body):
        return {"use_jinja": True, "template_jinja": body, "messages": [user("q")]}

    long_prompt = "\u6f22" * 3_000_000
    assert tl.render_vsp4(config("{{ '" + "\u6f22" * 1000 + "' * 3000 }}")) == long_prompt
    assert tl.render_vsp4(config("short")) == "short"
    with pytest.raises(ValueError, match="Render error"):
        tl.render_vsp4(config("partial {{ 1 + [] }}"))
    assert tl.render_vsp4(config("{{ messages[0].role }}")) == "USER"


def test_integers_across_every_width_convert_exactly():
    # Each side of the 32-bit, 45-bit and 60-bit lines (PyPy reads ints in 15-bit digits beyond 32
    # bits), with empty containers and a mapping nested in a tuple between them.
    numbers = []
    for bits in (15, 30, 31, 32, 45, 60, 62, 63):
        numbers += [n for n in (2**bits - 1, 2**bits, -(2**bits), -(2**bits) - 1) if n >= -(2**63)]
    extra = {"x": numbers, "e": [{}, [], ({"k": ()},)]}
    config = {"use_jinja": True, "template_jinja": "{{ x | tojson }} {{ e | tojson }}", "additional_template_fields": extra}
    assert tl.render_vsp4(config) == "[" + ", ".join(map(str, numbers)) + '] [{}, [], [{"k": []}]]'


def test_random_values_convert_alike_by_either_walk():
    # PyPy reads exact types from their marshalled form and leaves a dict subclass to the walk in
    # C: the two must give the same prompt for the same values (on CPython both are the C walk).
    class Fields(dict):
        pass

    rng = random.Random(7)
    alphabet = ["a", "key", "\xe9", "\u6f22", "\U0001f600", "\0", '"', "\\", "<b>", " "]

    def value(depth):
        kind = rng.randrange(10 if depth < 6 else 6)
        if kind == 0:
            return rng.choice([None, True, False])
        if kind == 1:
            return rng.choice([0, -1, 2**31, -(2**31) - 1, 2**63 - 1, -(2**63), 2**64 - 1, rng.randrange(-(2**40), 2**40)])
        if kind == 2:
            return rng.choice([1.5, -0.0, 1e300, 2.5e-8, float("nan"), float("inf")])
        if kind < 6:
            return "".join(rng.choice(alphabet) for _ in range(rng.randrange(12)))
        if kind < 8:
            items = [value(depth + 1) for _ in range(rng.randrange(5))]
            return tuple(items) if rng.randrange(2) else items
        return {"".join(rng.choice(alphabet) for _ in range(rng.randrange(4))): value(depth + 1)
                for _ in range(rng.randrange(5))}

    for _ in range(300):
        fields = {"x": value(0)}
        marshalled = {"use_jinja": True, "template_jinja": "{{ x | tojson }}", "additional_template_fields": fields}
        walked = dict(marshalled, additional_template_fields=Fields(fields))
        assert tl.render_vsp4(marshalled) == tl.render_vsp4(walked)


class _Fields(dict):
    pass


class _Number(int):
    pass


@pytest.mark.parametrize("value", [
    ["ok", "\ud800"], {"k\udfff": 1}, {1: 2}, {None: 2}, _Number(3), collections.OrderedDict(a=1), [b"bytes"],
    {1, 2}, 2**64, -(2**63) - 1, 2**200, complex(1, 2), ..., [1.5, float("nan"), -float("inf")], (1, (2, (3,))),
    "a" * 100_000 + "\xe9", {"": ""},
], ids=repr)
def test_hostile_values_convert_alike_by_either_walk(value):
    # What PyPy's marshalled read leaves to the C walk, and what it takes itself, must end as the
    # C walk alone ends: the same prompt or the same error.
    def outcome(fields):
        config = {"use_jinja": True, "template_jinja": "{{ x | tojson }}", "additional_template_fields": fields}
        try:
            return tl.render_vsp4(config)
        except ValueError as error:
            return "error: " + str(error)

    assert outcome({"x": value}) == outcome(_Fields(x=value))


def test_the_deepest_convertible_values_render():
    # The config is level 0, so a list of 510 levels inside a field is the deepest value accepted;
    # every engine must take what the conversion lets through.
    deepest = {"x": nested(510)}
    for render in RENDERS:
        config = {"use_jinja": True, "template_jinja": "{{ x | tojson }}", "additional_template_fields": deepest}
        assert render(config) == "[" * 511 + "]" * 511
    assert tl.render_vsp3({"additional_template_fields": deepest}) == tl.render_vsp3({})
    with pytest.raises(ValueError, match="^Invalid config: nesting deeper than 512 levels"):
        tl.render_vsp4({"additional_template_fields": {"x": nested(511)}})


def test_deep_tool_results_render_on_every_engine():
    # A tool-result document as deep as the conversion allows reaches the prompt through Jinja as
    # it does through Liquid.
    document = {"d": nested(400)}
    messages = [user("q"), {"role": "chatbot", "tool_calls": [{"id": "c", "name": "t", "parameters": "{}"}]},
                {"role": "tool", "tool_call_id": "c", "content": [{"type": "document", "document": document}]}]
    written = '{"d": ' + "[" * 401 + "]" * 401 + "}"
    for use_jinja in (False, True):
        prompt = tl.render_vsp4({"messages": messages, "use_jinja": use_jinja})
        assert written.replace(" ", "") in prompt.replace(" ", "")


def test_docstrings_and_signatures():
    for render, generation in zip(RENDERS, "345"):
        assert render.__module__ == "tavrin_lumira"
        assert render.__text_signature__ == "(config)"
        lines = render.__doc__.splitlines()
        assert lines[0] == f"Render a Vesper {generation} format prompt."
        assert "# Returns" in lines and "The rendered prompt string." in lines
        assert f"prompt = render_vsp{generation}(" in render.__doc__
    # Every key the reader accepts is listed with its default; the reader names them all when it
    # refuses an unknown one.
    for render in RENDERS:
        with pytest.raises(ValueError) as refused:
            render({"?": 1})
        keys = re.findall(r"`(\w+)`", str(refused.value).split("expected one of", 1)[1])
        assert len(keys) >= 16
        for key in keys:
            assert f"- `{key}` (optional, default" in render.__doc__, (render.__name__, key)
    v3 = tl.render_vsp3.__doc__
    assert "`messages` (optional, default `[]`): List of message dicts to include in the prompt." in v3
    assert "`skip_preamble` (optional" in v3 and "`grounding`" not in v3
    v4 = tl.render_vsp4.__doc__
    assert "`platform_instruction` (optional, default `None`): Platform instruction override." in v4
    assert "`skip_preamble`" not in v4
    assert "same shape as for `render_vsp4`" in tl.render_vsp5.__doc__


def test_threads_render_the_same_prompts():
    configs = [
        (tl.render_vsp3, dict(CHAT, template_id="vsp3-v2")),
        (tl.render_vsp4, dict(CALC, use_jinja=True)),
        (tl.render_vsp5, CALC),
        (tl.render_vsp4, {"messages": [user("x")]}),
    ]
    expected = [render(config) for render, config in configs]
    failures = []

    def work():
        try:
            for _ in range(50):
                if [render(config) for render, config in configs] != expected:
                    failures.append("different prompt")
                try:
                    tl.render_vsp5({"template_id": "nope"})
                except ValueError:
                    pass
        except BaseException as error:  # noqa: B902 -- reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_short_lived_threads_render_the_same_prompts():
    # Each thread frees memory that another allocated and ends with blocks of its own cached.
    config = dict(CALC, use_jinja=True)
    expected = tl.render_vsp4(config)
    prompts = []
    for _ in range(8):
        threads = [threading.Thread(target=lambda: prompts.append(tl.render_vsp4(config))) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert prompts == [expected] * 64


def test_configs_changed_by_other_threads_while_rendering():
    # A render works on its own capture of the config once it lets other threads run: they may
    # replace the config's contents meanwhile, dropping the last reference to the old texts.
    config = {"messages": [user("x" * 5000)]}
    expected = tl.render_vsp4(config)
    fresh = [[user("".join(["x"] * 5000))] for _ in range(3000)]
    stop = threading.Event()

    def churn():
        while fresh and not stop.is_set():
            config["messages"] = fresh.pop()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    thread = threading.Thread(target=churn)
    thread.start()
    try:
        while fresh:
            assert tl.render_vsp4(config) == expected
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)


def test_configs_changed_by_their_own_values():
    # A mapping read late in the config drops the messages read before it: the capture keeps
    # their texts, short (copied) and long (held) alike.
    def fresh_messages():
        return [user("".join(["short ", "one"])), user("".join(["y"] * 5000))]

    expected = tl.render_vsp4({"messages": fresh_messages(), "additional_template_fields": {"m": {}}})

    class Dropper(collections.abc.Mapping):
        def __iter__(self):
            config["messages"] = []
            gc.collect()
            return iter(())

        def __getitem__(self, key):
            raise KeyError(key)

        def __len__(self):
            return 0

    for _ in range(3):
        config = {"messages": fresh_messages(), "additional_template_fields": {"m": Dropper()}}
        assert tl.render_vsp4(config) == expected


@pytest.mark.skipif(PYPY, reason="PyPy has no reference counts (sys.getrefcount)")
def test_reference_counts_stay_flat():
    key, value = "".join(["mess", "ages"]), [user("".join(["h", "i"]))]
    config = {key: value, "use_jinja": True}
    bad = {"messages": "x"}
    watched = [config, key, value, value[0], bad]

    def body():
        for _ in range(20):
            for render in RENDERS:
                render(config)
                for broken in (bad, {"x": object()}, [], {"template_id": "?", "use_jinja": True}):
                    try:
                        render(broken)
                    except (TypeError, ValueError):
                        pass
        gc.collect()

    body()
    before = [sys.getrefcount(o) for o in watched]
    total = getattr(sys, "gettotalrefcount", lambda: 0)()
    body()
    assert [sys.getrefcount(o) for o in watched] == before
    if hasattr(sys, "gettotalrefcount"):  # CPython's debug build: nothing leaked anywhere
        assert abs(sys.gettotalrefcount() - total) < 50


# Special-token escaping as a caller would try to get around it.
END_OF_TURN = "<|END_OF_TURN_TOKEN|>"


def turn_tokens(prompt):
    return prompt.count(END_OF_TURN)


@pytest.mark.parametrize(
    "render, fields",
    [
        (tl.render_vsp4, {}),
        (tl.render_vsp4, {"use_jinja": True, "template_id": "vsp4-v2"}),
        (tl.render_vsp5, {"template_id": "vsp5-no-escape"}),
        (tl.render_vsp3, {}),
    ],
)
def test_escaped_tokens_cannot_be_formed_by_the_caller(render, fields):
    def request(items, escapes):
        return dict(fields, messages=[{"role": "chatbot", "content": items}], escaped_special_tokens=escapes)

    neutral = render(request([{"type": "text", "text": "x"}], {}))
    # A token split across items that the template writes one after another.
    split = [{"type": "thinking", "thinking": "<|END_OF_"}, {"type": "text", "text": "TURN_TOKEN|>"}]
    assert turn_tokens(render(request(split, {END_OF_TURN: "[E]"}))) == turn_tokens(neutral)
    # A deletion that joins the text around it into the token again.
    nested = [{"type": "text", "text": "<|END_OF_" + END_OF_TURN + "TURN_TOKEN|>"}]
    assert turn_tokens(render(request(nested, {END_OF_TURN: ""}))) == turn_tokens(neutral)


def test_escapes_that_feed_each_other_fail_the_render():
    escapes = {f"k{i:02}": f"k{i + 1:02}" * 2 for i in range(30)}
    config = {"messages": [{"role": "user", "content": [{"type": "text", "text": "k00" * 21}]}],
              "escaped_special_tokens": escapes}
    with pytest.raises(ValueError, match="^Render error: Template validation error: escaped_special_tokens: "):
        tl.render_vsp4(config)


class Pairs(collections.abc.Mapping):
    """A mapping whose items() may repeat a key: the last value wins, at the first one's place."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def items(self):
        return list(self.pairs)

    def __getitem__(self, key):
        return [value for k, value in self.pairs if k == key][-1]

    def __iter__(self):
        return iter(k for k, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)


def test_mappings_with_repeated_keys_read_as_their_last_values():
    # A message and a map given as such mappings read as the dicts of their last values, and a bad
    # last value is the one reported.
    plain = {"messages": [user("hi")], "use_jinja": True, "escaped_special_tokens": {"hi": "ho"}}
    repeated = {"messages": [Pairs(("role", "admin"), ("content", text("hi")), ("role", "user"))], "use_jinja": True,
                "escaped_special_tokens": Pairs(("hi", 1), ("hi", "ho"))}
    for render in RENDERS:
        assert render(repeated) == render(plain)
    with pytest.raises(ValueError, match=r"Invalid config: messages\[0\]\.role: invalid Role 'admin'"):
        tl.render_vsp4({"messages": [Pairs(("role", "user"), ("role", "admin"))]})
