"""Reference timing for bench_jinja: Python's Jinja2 compiling and rendering the same chat template.

Called by bench_jinja with a directory holding template.jinja, variables.json and ours.txt (the
engine's output). Jinja2 is set up as the engine is (trim_blocks, lstrip_blocks, break/continue, a
`tojson` giving spaced JSON); the template is compiled once and the compiled template is rendered
repeatedly, as a server caching it would. Prints one JSON object: median microseconds per compile
and per render, and whether the output equals the engine's.
"""
import json
import os
import statistics
import sys
import time

import jinja2


def tojson(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def make_environment():
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                             autoescape=False, extensions=["jinja2.ext.loopcontrols"])
    env.filters["tojson"] = tojson
    return env


def median_us(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


def main(directory):
    with open(os.path.join(directory, "template.jinja"), encoding="utf-8") as f:
        source = f.read()
    with open(os.path.join(directory, "variables.json"), encoding="utf-8") as f:
        variables = json.load(f)
    with open(os.path.join(directory, "ours.txt"), encoding="utf-8") as f:
        ours = f.read()
    env = make_environment()
    compiled = env.from_string(source)
    output = compiled.render(**variables)
    render_us = median_us(lambda: compiled.render(**variables), 50)
    compile_us = median_us(lambda: make_environment().from_string(source), 20)
    print(json.dumps({"render_us": render_us, "compile_us": compile_us, "same_output": output == ours}))


if __name__ == "__main__":
    main(sys.argv[1])
