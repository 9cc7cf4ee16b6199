"""Memory over 100,000 renders: the process must stay flat.

Renders the medium request of bench/python_render.py with render_vsp4 and render_vsp5, and every
so often a config that fails (a reading error, a conversion error, a render error), for 100,000
calls in all. Prints the resident memory and the number of GC-tracked objects after a warm-up and
at the end, and the growth between them.

    /usr/bin/python3 bench/python_render_leak.py
    pypy3 bench/python_render_leak.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from python_leak import measure  # noqa: E402
from python_render import SHAPES, tl  # noqa: E402

RENDERS = int(os.environ.get("LUMIRA_LEAK_RENDERS", 100_000))
MEDIUM = SHAPES["medium"]
MEDIUM_VSP5 = dict(MEDIUM, template_id="vsp5")
FAILING = [
    {"messages": [{"role": "admin"}]},  # reading error
    {"additional_template_fields": {"n": 2**64}},  # conversion error
    {"template_id": "nope"},  # render error
]


def run(renders):
    for i in range(renders):
        if i % 10 == 9:
            try:
                tl.render_vsp5(FAILING[i % len(FAILING)])
            except ValueError:
                pass
        elif i % 2:
            tl.render_vsp5(MEDIUM_VSP5)
        else:
            tl.render_vsp4(MEDIUM)


def main():
    # The warm-up fills allocator pools, compiles the cached templates and lets a JIT settle.
    measure(lambda: run(10_000), lambda: run(RENDERS),
            lambda _: f"{RENDERS} renders of a medium request (every tenth fails)")


if __name__ == "__main__":
    main()
