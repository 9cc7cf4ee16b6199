"""The golden corpus (tests/golden) rendered from Python dicts: every request through every built-in
template of its generations gives, byte for byte, the prompt that the C++ suite checks too."""

import pathlib
import sys

import pytest

import tavrin_lumira as tl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "golden"))
import corpus  # noqa: E402

CASES = list(corpus.cases())
RENDER = {"vsp3": tl.render_vsp3, "vsp4": tl.render_vsp4, "vsp5": tl.render_vsp5}


@pytest.mark.parametrize("name, template, generation, config", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_golden_prompts(name, template, generation, config):
    expected = corpus.expected_path(name, template).read_bytes().decode("utf-8")
    assert RENDER[generation](config) == expected
