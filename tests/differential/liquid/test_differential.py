"""Differential test: our Liquid engine against Ruby's Liquid on generated templates.

Both renderers read the same requests ({"template", "data"} per line) and must agree: the same
output, or an error from both. The templates come from generate.py with fixed seeds.
"""
import json
import os
import subprocess
from pathlib import Path

import pytest

import generate

HERE = Path(__file__).resolve().parent
SEEDS = range(400)


def run(command, requests):
    text = "".join(json.dumps(request) + "\n" for request in requests)
    done = subprocess.run(command, input=text, capture_output=True, text=True, timeout=300, check=True)
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(replies) == len(requests), done.stderr
    return replies


@pytest.fixture(scope="module")
def rendered():
    ours_binary = os.environ.get("LIQUID_RENDER")
    ruby = os.environ.get("LIQUID_RUBY", "ruby")
    if not ours_binary:
        pytest.skip("LIQUID_RENDER is not set (run through ctest)")
    requests = [{"template": generate.generate(seed), "data": generate.data_for(seed)} for seed in SEEDS]
    ours = run([ours_binary], requests)
    reference = run([ruby, str(HERE / "ruby_render.rb")], requests)
    return requests, ours, reference


@pytest.mark.parametrize("seed", SEEDS)
def test_generated_template(rendered, seed):
    requests, ours, reference = rendered
    mine, theirs = ours[seed], reference[seed]
    template = requests[seed]["template"]
    if theirs["ok"]:
        assert mine == theirs, "template: %r\nruby: %r" % (template, theirs)
    else:
        assert not mine["ok"], "ruby failed with %r, we rendered %r\ntemplate: %r" % (
            theirs["error"], mine.get("output"), template)


def test_generated_templates_mostly_render(rendered):
    # A generator that only produced errors would test nothing.
    _, _, reference = rendered
    assert sum(reply["ok"] for reply in reference) > len(reference) * 0.6


CONSTRUCTS = [
    "{{-", "-}}", "{%-", "-%}", "assign ", "capture ", "if ", "elsif ", "else", "unless ", "case ", "when ",
    "for ", " reversed", "limit: ", "offset: ", "offset: continue", "break", "continue", "forloop.", "cycle ",
    "increment ", "decrement ", "comment", "{% # ", "raw", "tablerow ", "ifchanged", "echo ", "liquid\n",
    " contains ", " and ", " or ", "..", ".size", ".first", ".last", "[0]", "['", "default:", "upcase",
    "downcase", "replace:", "nil", "empty", "blank",
]


def test_generated_templates_cover_every_construct():
    templates = "".join(generate.generate(seed) for seed in SEEDS)
    assert [construct for construct in CONSTRUCTS if construct not in templates] == []
