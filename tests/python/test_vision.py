"""parse_vision_generation: dicts in record form and the parser's own error messages."""

import pytest

import tavrin_lumira as tl

TABLE = "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi"


@pytest.mark.parametrize(
    "text, segments",
    [
        ("", []),
        ("Hi", [{"type": "text", "text": "Hi"}]),
        (
            TABLE,
            [
                {
                    "type": "element",
                    "element": {
                        "type": "table",
                        "bbox": {"top_left_x": 0, "top_left_y": 0, "bottom_right_x": 10, "bottom_right_y": 10},
                    },
                },
                {"type": "text", "text": "Hi"},
            ],
        ),
        ("[visual_element]\n[/visual_element]", [{"type": "element", "element": {"type": ""}}]),
        (
            "[visual_element]\ntitle: t\ndescription:\nhtml: <b>\n</b>\n[/visual_element]",
            [{"type": "element", "element": {"type": "", "description": "", "title": "t", "html": "<b>\n</b>"}}],
        ),
        ("é [visual_element] x", [{"type": "text", "text": "é [visual_element] x"}]),
    ],
)
def test_records(text, segments):
    out = tl.parse_vision_generation(text)
    assert out == {"segments": segments}
    assert list(out) == ["segments"]
    for segment in out["segments"]:
        if segment["type"] == "element":
            keys = list(segment["element"])
            assert keys == [k for k in ("type", "bbox", "description", "title", "html") if k in keys]


def test_bbox_values_are_ints():
    (element, _) = tl.parse_vision_generation(TABLE)["segments"]
    assert all(type(v) is int for v in element["element"]["bbox"].values())
    (element,) = tl.parse_vision_generation("[visual_element]\nbbox: -2147483648,+1,2,3\n[/visual_element]")["segments"]
    assert element["element"]["bbox"]["top_left_x"] == -(2**31)


@pytest.mark.parametrize(
    "text, message",
    [
        ("[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 0"),
        ("intro\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 6"),
        ("é\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 3"),
        ("[visual_element]\nbbox: 1,2,3\n[/visual_element]", "invalid bbox value: 1,2,3"),
        ("[visual_element]\nbbox:\n[/visual_element]", "invalid bbox value: "),
    ],
)
def test_errors_are_value_errors_with_the_parser_message(text, message):
    with pytest.raises(ValueError) as info:
        tl.parse_vision_generation(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message


def test_results_are_fresh_objects():
    a = tl.parse_vision_generation(TABLE)
    a["segments"].clear()
    assert len(tl.parse_vision_generation(TABLE)["segments"]) == 2
