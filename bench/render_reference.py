"""Reference timing for bench_render: Python's Jinja2 rendering the built-in Vesper 4 template.

Called by bench_render once per round with a directory holding template.jinja (the embedded
built-in text) and, for each request size, <size>.variables.json (the variables object the
renderer builds) and <size>.ours.txt (the renderer's prompt). Jinja2 is set up as the renderer
sets up its engine (trim_blocks, lstrip_blocks, no trailing newline, no escaping, loop controls,
a `tojson` giving compact JSON with one space after "," and ":"). The template is compiled once
and rendered repeatedly, as a server caching it would; the variables are loaded once, so only the
render is timed. Prints one JSON object: for each size, the mean microseconds per render of this
round and whether the output equals the renderer's.
"""
import json
import os
import sys
import time

from jinja_reference import make_environment


def main(directory, sizes, iterations):
    env = make_environment()
    with open(os.path.join(directory, "template.jinja"), encoding="utf-8") as f:
        compiled = env.from_string(f.read())
    result = {}
    for size in sizes:
        with open(os.path.join(directory, size + ".variables.json"), encoding="utf-8") as f:
            variables = json.load(f)
        with open(os.path.join(directory, size + ".ours.txt"), encoding="utf-8", newline="") as f:
            ours = f.read()
        output = compiled.render(**variables)  # warm-up
        start = time.perf_counter()
        for _ in range(iterations[size]):
            compiled.render(**variables)
        mean_us = (time.perf_counter() - start) * 1e6 / iterations[size]
        result[size] = {"render_us": mean_us, "same_output": output == ours}
    print(json.dumps(result))


if __name__ == "__main__":
    names = sys.argv[2].split(",")
    counts = [int(n) for n in sys.argv[3].split(",")]
    main(sys.argv[1], names, dict(zip(names, counts)))
