"""Reference timing for bench_jinja: Python's Jinja2 compiling and rendering the same chat template.

Called by bench_jinja with a directory holding template.jinja, variables.json and ours.txt (the
engine's output). Jinja2 is set up as the engine is (trim_blocks, lstrip_blocks, break/continue, a
`tojson` giving spaced JSON); the template is compiled once and the compiled template is rendered
repeatedly, as a server caching it would. First prints one JSON object: whether the output equals
the engine's. Then serves rounds, so that bench_jinja can interleave them with its own: for each
line "render N" or "compile N" read from standard input it times N calls and prints the mean
microseconds per call on a line of its own; end of input ends it.
"""
import json
import os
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


def mean_us(fn, runs):
    start = time.perf_counter()
    for _ in range(runs):
        fn()
    return (time.perf_counter() - start) * 1e6 / runs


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
    print(json.dumps({"same_output": output == ours}), flush=True)
    work = {
        "render": lambda: compiled.render(**variables),
        "compile": lambda: make_environment().from_string(source),
    }
    for line in sys.stdin:
        what, runs = line.split()
        print(mean_us(work[what], int(runs)), flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
