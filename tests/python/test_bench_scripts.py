"""The benchmark scripts import: they share helpers with each other (the leak check reads the
render benchmark's requests), and nothing else runs them between releases."""

import importlib
import os
import sys

import pytest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
SCRIPTS = sorted(name[:-3] for name in os.listdir(BENCH) if name.endswith(".py"))


@pytest.mark.parametrize("script", SCRIPTS)
def test_each_benchmark_script_imports(script, monkeypatch):
    monkeypatch.syspath_prepend(BENCH)
    try:
        importlib.import_module(script)
    except ModuleNotFoundError as missing:
        if missing.name == "jinja2":  # the reference engine, not installed for every interpreter
            pytest.skip("no jinja2 for " + sys.implementation.name)
        raise
