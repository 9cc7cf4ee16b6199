"""Per-token cost of PyFilter.write_decoded against the cost of a trivial C call.

Streams plain answer text through a vsp4 filter one token at a time, reading `content` of every
result as a serving loop does, and compares the time per token with the floor of the same
interpreter: a loop of the same shape calling a C method with a trivial body (and, since PyPy's
JIT inlines its built-ins away, also a trivial call into this extension). Goal: at most 10x the
floor on CPython.

Run with the interpreter to measure, the module on its path (by default <root>/build/python):
    /usr/bin/python3 bench/python_write_decoded.py
    pypy3 bench/python_write_decoded.py
"""

import os
import platform
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("LUMIRA_PYTHON_DIR", os.path.join(HERE, "..", "build", "python")))

import tavrin_lumira as tl  # noqa: E402

WORDS = "the quick brown fox jumps over a lazy dog while streaming tokens arrive one by one".split()
TOKENS = [(" " if i else "") + WORDS[i % len(WORDS)] for i in range(1000)]  # one answer of 1000 tokens
STREAMS = 50
REPEATS = 7


def run_filter():
    """Seconds spent in the write loop over STREAMS answers."""
    total = 0.0
    for _ in range(STREAMS):
        f = tl.PyFilter.vsp4()
        f.write_decoded("<|START_RESPONSE|>")
        start = time.perf_counter()
        for tok in TOKENS:
            f.write_decoded(tok).content
        total += time.perf_counter() - start
        f.flush_partials()
    return total


def run_floor():
    """The same loop shape around a C method call with a trivial body (one lookup, no work)."""
    total = 0.0
    empty = {}
    for _ in range(STREAMS):
        start = time.perf_counter()
        for tok in TOKENS:
            empty.get(tok)
        total += time.perf_counter() - start
    return total


def run_extension_floor():
    """A call into this extension with a trivial body (PyFilterOptions.__repr__ returns a fixed
    text): the floor of crossing the C-extension interface, which on PyPy goes through cpyext."""
    total = 0.0
    trivial = tl.PyFilterOptions().__repr__
    for _ in range(STREAMS):
        start = time.perf_counter()
        for tok in TOKENS:
            trivial()
        total += time.perf_counter() - start
    return total


def run_builtin():
    """A plain built-in function call (len) in the same loop."""
    total = 0.0
    for _ in range(STREAMS):
        start = time.perf_counter()
        for tok in TOKENS:
            len(tok)
        total += time.perf_counter() - start
    return total


def best_ns_per_token(run):
    run()  # warm-up (and JIT on PyPy)
    return min(run() for _ in range(REPEATS)) / (STREAMS * len(TOKENS)) * 1e9


def main():
    write = best_ns_per_token(run_filter)
    floor = best_ns_per_token(run_floor)
    builtin = best_ns_per_token(run_builtin)
    extension = best_ns_per_token(run_extension_floor)
    name = f"{platform.python_implementation()} {platform.python_version()}"
    print(f"{name}: write_decoded + content  {write:8.1f} ns/token")
    print(f"{name}: floor (dict.get call)    {floor:8.1f} ns/token")
    print(f"{name}: len() call               {builtin:8.1f} ns/token")
    print(f"{name}: C-extension call floor    {extension:8.1f} ns/token")
    print(f"{name}: ratio to the floor       {write / floor:8.1f}x (goal on CPython: <= 10x)")
    print(f"{name}: ratio to the C-ext floor {write / extension:8.1f}x")


if __name__ == "__main__":
    main()
