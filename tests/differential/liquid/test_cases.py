"""Checks the engine's conformance cases (tests/cpp/liquid/cases/*.json) against Ruby's Liquid.

The C++ test runs the cases through our engine; this test makes sure that their expectations are
Ruby's: the same output for a "result" case, a failure for an "error" case. Cases with a
"deviation" (a reason why this engine deliberately differs) are left out.
"""
import json
import os
from pathlib import Path

import pytest

from test_differential import run

HERE = Path(__file__).resolve().parent
CASES = HERE.parent.parent / "cpp" / "liquid" / "cases"


def load_cases():
    for path in sorted(CASES.glob("*.json")):
        for case in json.loads(path.read_text())["cases"]:
            if "deviation" not in case:
                yield pytest.param(case, id="%s: %s" % (path.stem, case["name"]))


ALL = list(load_cases())


@pytest.fixture(scope="module")
def reference():
    ruby = os.environ.get("LIQUID_RUBY", "ruby")
    cases = [param.values[0] for param in ALL]
    replies = run([ruby, str(HERE / "ruby_render.rb")], [{"template": c["template"], "data": c.get("data", {})} for c in cases])
    return {id(case): reply for case, reply in zip(cases, replies)}


@pytest.mark.parametrize("case", ALL)
def test_case_matches_ruby(reference, case):
    reply = reference[id(case)]
    if "result" in case:
        assert reply == {"ok": True, "output": case["result"]}
    else:
        assert not reply["ok"], "Ruby rendered %r" % reply.get("output")


def test_chat_template_golden_output_is_rubys():
    data_dir = HERE.parent.parent / "cpp" / "liquid" / "data"
    request = {
        "template": (data_dir / "chat_template.liquid").read_text(),
        "data": json.loads((data_dir / "chat_template.json").read_text()),
    }
    [reply] = run([os.environ.get("LIQUID_RUBY", "ruby"), str(HERE / "ruby_render.rb")], [request])
    assert reply == {"ok": True, "output": (data_dir / "chat_template.expected").read_text()}
