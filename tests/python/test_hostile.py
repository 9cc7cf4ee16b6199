"""The hostile templates of tests/hostile/templates.json as a caller's own templates through
render_vsp4 (Jinja ones as `template_jinja` with `use_jinja`, Liquid ones as `template`): each
raises the render error of its row, never crashes, or renders the output of a row that has one.
The C++ suites run the same table on the engines; bench/hostile_templates.py times it."""

import json
import pathlib

import pytest

import tavrin_lumira as tl

TABLE = pathlib.Path(__file__).resolve().parents[1] / "hostile" / "templates.json"
ROWS = json.loads(TABLE.read_text(encoding="utf-8"))["cases"]


def source(row):
    repeat, counter = row.get("repeat", ""), row.get("counter")
    pieces = (repeat.replace(counter, str(i)) if counter else repeat for i in range(row.get("times", 0)))
    return row["template"] + "".join(pieces) + row.get("after", "")


def config(row):
    fields = {"additional_template_fields": row["variables"]} if "variables" in row else {}
    if row["engine"] == "jinja":
        return {"use_jinja": True, "template_jinja": source(row), **fields}
    return {"template": source(row), **fields}


def test_the_table_covers_both_engines():
    engines = [row["engine"] for row in ROWS]
    assert set(engines) == {"jinja", "liquid"}


@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_each_template_gives_its_error(row):
    if "result" in row:
        assert tl.render_vsp4(config(row)) == row["result"]
        return
    with pytest.raises(ValueError) as info:
        tl.render_vsp4(config(row))
    assert str(info.value).startswith("Render error: Template parsing error: ")
    assert row["error"] in str(info.value)
