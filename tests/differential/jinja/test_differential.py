"""Differential tests: the engine (through jinja_render) against Python's Jinja2.

Every case is rendered by both; they must give the same output, or both fail. The cases are a
table of hand-picked templates (whitespace control, raw blocks, scoping) and a few hundred
generated ones (generator.py, fixed seeds).
"""
import json
import os
import subprocess
import tempfile

import pytest

import generator
import reference

# JINJA_DIFFERENTIAL_CASES raises the count for longer local runs.
GENERATED_CASES = int(os.environ.get("JINJA_DIFFERENTIAL_CASES", "600"))

FIXED_CASES = [
    # whitespace control and block trimming
    ("  {% if true %}\n  x\n  {% endif %}\n  y {# c #}\n  {# c2 #}\nz", {}),
    ("a  {%- if true -%}  \n b \n  {%- endif %}\nc", {}),
    ("a\n  {%+ if true %}b{% endif +%}\nc", {}),
    ("{{ 1 }}\n{{ 2 }}\n", {}),
    ("x\n\n", {}),
    ("x\r\ny\rz\n", {}),
    ("{% raw %}\n{{ x }}{% endraw %}\n", {}),
    ("a\n    {% raw %}x{% endraw %}\n", {}),
    ("{%- raw -%}  {{ y }}  {%- endraw -%}  |", {}),
    ("\u3000{% if true %}x{% endif %}\u3000\n\u00a0 {# c #}\n", {}),
    ("{{- 1 -}}  \n  {{- 2 }}", {}),
    ("{#- comment -#}  \n {# two +#}\nz", {}),
    ("{{ {'a': {'b': 1}}}}", {}),
    # scoping
    ("{% set x = 1 %}{% for i in [1,2] %}{{ x }}{% set x = 2 %}{{ x }}{% endfor %}{{ x }}", {}),
    ("{% set x = 0 %}{% macro m() %}{{ x }}{% endmacro %}{% set x = 1 %}{{ m() }}{% set x = 2 %}{{ m() }}", {}),
    ("{% for i in [1] %}{% macro m() %}{{ i }}{% endmacro %}{{ m() }}{% endfor %}", {}),
    ("{% macro m(x) %}{% for i in [1,2] %}{{ x }}{% set x = i %}{% endfor %}{{ x }}{% endmacro %}{{ m(0) }}", {}),
    ("{% for i in [] %}{% else %}{% set q = 1 %}{{ q }}{% endfor %}{{ q }}", {}),
    ("{% set a = 1 %}{% macro m() %}{{ a }}{% endmacro %}{% for a in [9] %}{{ m() }}{% endfor %}", {}),
    ("{% set ns = namespace(a=1) %}{% for i in [1,2] %}{% set ns.a = ns.a + i %}{% endfor %}{{ ns.a }}", {}),
    ("{% macro m(a, b=a) %}{{ b }}{% endmacro %}{{ m(1) }}{{ m(1, b=3) }}", {}),
    ("{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}", {}),
    # values
    ("{{ [1, missing, 2] }}{{ missing in [missing] }}{{ none == missing }}", {}),
    ("{{ 'ß'|upper }}{{ 'İ'|lower }}{{ 'ΣΑΣ ΑΣ'|lower }}{{ 'ǅ'|upper }}", {}),
    ("{{ 7 // -2 }} {{ 7 % -3 }} {{ -7 // 2 }} {{ 7.5 // 2 }} {{ 7 / 2 }} {{ -7.5 % 2 }}", {}),
    ("{{ x|items }}", {"x": [1]}),
    ("{% for k, v in x|items %}{{ k }}={{ v }};{% endfor %}", {"x": {"b": [1.5, None], "a": {"c": True}}}),
    ("{{ n }}", {"n": 18446744073709551615}),
]


@pytest.fixture(scope="module")
def engine(request):
    path = request.config.getoption("--jinja-render")
    if not path:
        pytest.fail("pass --jinja-render=PATH (the jinja_render program)")
    return path


def render_with_engine(engine, cases):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump([{"template": t, "variables": v} for t, v in cases], f, ensure_ascii=False)
        path = f.name
    try:
        done = subprocess.run([engine, "--batch", path], capture_output=True, check=True, timeout=300)
    finally:
        os.unlink(path)
    results = json.loads(done.stdout.decode("utf-8"))
    assert len(results) == len(cases)
    return [("output", r["output"]) if "output" in r else ("error", r["error"]) for r in results]


def compare(engine, cases):
    env = reference.make_environment()
    ours = render_with_engine(engine, cases)
    mismatches = []
    for (template, variables), mine in zip(cases, ours):
        theirs = reference.render(env, template, variables)
        if mine[0] == "error" and theirs[0] == "error":
            continue
        if mine != theirs:
            mismatches.append("template %r\nvariables %s\n  engine: %r\n  jinja2: %r" %
                              (template, json.dumps(variables, ensure_ascii=False), mine, theirs))
    return ours, mismatches


def test_fixed_cases_match_jinja2(engine):
    _, mismatches = compare(engine, FIXED_CASES)
    assert not mismatches, "\n\n".join(mismatches)


def test_generated_templates_match_jinja2(engine):
    cases = [generator.generate(seed) for seed in range(GENERATED_CASES)]
    ours, mismatches = compare(engine, cases)
    assert not mismatches, "%d of %d differ:\n\n%s" % (len(mismatches), len(cases), "\n\n".join(mismatches[:10]))
    # The generator is meant to produce templates that render; keep it honest.
    rendered = sum(1 for kind, _ in ours if kind == "output")
    assert rendered >= len(cases) // 2, "only %d of %d generated templates rendered" % (rendered, len(cases))
