"""Portability of the built-in templates: over the golden corpus, each prompt that our engines give
is also what the reference engines give for the same template text and variables.

`golden_render plan GENERATION CONFIG` tells which engine, template text and variables object the
renderer uses for a config; Python's Jinja2 (set up as our engine: trim_blocks, lstrip_blocks, no
trailing newline, the library's spaced-JSON `tojson`) renders the Jinja plans, and one Ruby process
running Liquid in strict mode renders all the Liquid plans. Each result must equal, byte for byte,
the prompt of `golden_render render GENERATION CONFIG`.

Environment: GOLDEN_RENDER (the test-only CLI), LIQUID_RUBY (the ruby interpreter).
"""
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import corpus  # noqa: E402

sys.path.insert(0, str(corpus.HERE.parent / "differential" / "jinja"))
import reference  # noqa: E402

RUBY_RENDER = corpus.HERE.parent / "differential" / "liquid" / "ruby_render.rb"
CASES = list(corpus.cases())


def golden_render(command, generation, config):
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)
        f.flush()
        done = subprocess.run([os.environ["GOLDEN_RENDER"], command, generation, f.name], capture_output=True)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout.decode("utf-8")


@pytest.fixture(scope="module")
def renderings():
    """For every case: (our prompt, the reference engine's prompt)."""
    env = reference.make_environment()
    env.filters["tojson"] = reference.json_text
    ours, theirs, liquid, compiled = {}, {}, [], {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        prompts = list(pool.map(lambda c: golden_render("render", c[2], c[3]), CASES))
        plans = list(pool.map(lambda c: json.loads(golden_render("plan", c[2], c[3])), CASES))
    for (name, template, _, _), prompt, plan in zip(CASES, prompts, plans):
        key = (name, template)
        ours[key] = prompt
        if plan["engine"] == "jinja":
            if plan["template"] not in compiled:
                compiled[plan["template"]] = env.from_string(plan["template"])
            theirs[key] = compiled[plan["template"]].render(**plan["variables"])
        else:
            liquid.append((key, plan))
    if liquid:
        lines = "".join(json.dumps({"template": p["template"], "data": p["variables"]}) + "\n" for _, p in liquid)
        done = subprocess.run([os.environ.get("LIQUID_RUBY", "ruby"), str(RUBY_RENDER)], input=lines.encode("utf-8"),
                              capture_output=True, check=True)
        replies = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
        assert len(replies) == len(liquid)
        for (key, _), reply in zip(liquid, replies):
            theirs[key] = reply["output"] if reply["ok"] else "Ruby's Liquid failed: " + reply["error"]
    return ours, theirs


@pytest.mark.parametrize("name,template", [(c[0], c[1]) for c in CASES], ids=["%s-%s" % (c[0], c[1]) for c in CASES])
def test_reference_engine_gives_the_same_prompt(renderings, name, template):
    ours, theirs = renderings
    assert theirs[(name, template)] == ours[(name, template)]


def test_corpus_covers_every_builtin_template():
    rendered = {template for _, template, _, _ in CASES}
    assert rendered == {t[0] for t in corpus.TEMPLATES}
