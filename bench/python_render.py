"""render_vsp4 from a dict against Python's Jinja2, and the throughput of rendering threads.

For small, medium and large requests (the shapes of the C++ render benchmark), times
`render_vsp4(config)` end to end (dict in, str out) and, in the same run, Jinja2 rendering the same
built-in template text with the variables that our renderer builds for that request, read once
through `golden_render plan vsp4` (the template compiled once and cached, the variables prebuilt,
as a server would keep them). Goal: at least 5x faster than Jinja2 on medium and large.

Then 1 and 4 threads render medium requests for a fixed time, in alternating rounds (the best
round of each counts); the render runs without the interpreter lock, so 4 threads should reach at
least 3x the throughput of one on CPython.

    /usr/bin/python3 bench/python_render.py
    pypy3 bench/python_render.py          (no Jinja2 for PyPy: the comparison is skipped)

LUMIRA_PYTHON_DIR (default <root>/build/python) finds the module, LUMIRA_GOLDEN_RENDER (default
<root>/build/tests/golden/golden_render) the plan tool.
"""

import copy
import json
import multiprocessing
import os
import platform
import resource
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.environ.get("LUMIRA_PYTHON_DIR", os.path.join(ROOT, "build", "python")))

import tavrin_lumira as tl  # noqa: E402

GOLDEN_RENDER = os.environ.get("LUMIRA_GOLDEN_RENDER", os.path.join(ROOT, "build", "tests", "golden", "golden_render"))
REPEATS = 7
THREAD_ROUNDS = 4


def text(t):
    return [{"type": "text", "text": t}]


def make_request(messages, tools, documents, tool_calls):
    """The requests of the C++ render benchmark (bench/render.cpp), as dicts: `tool_calls` rounds of
    question, thinking with a tool call, a document result and an answer, then follow-up pairs up
    to `messages` messages; `tools` tool definitions and `documents` grounding documents."""
    history = []
    for c in range(tool_calls):
        call_id = f"call_{c}"
        tool = f"tool_{c % max(tools, 1)}"
        history.append({"role": "user", "content": text(f"Question {c}: what does the source say?")})
        history.append({
            "role": "chatbot",
            "content": [{"type": "thinking", "thinking": f"I will search source {c % max(tools, 1)}."}],
            "tool_calls": [{"id": call_id, "name": tool, "parameters": f'{{"query": "q{call_id}", "limit": 3}}'}],
        })
        history.append({
            "role": "tool",
            "tool_call_id": call_id,
            "content": [
                {"type": "document", "document": {"id": f"r{call_id}", "snippet": f"result text for {call_id}"}}
            ],
        })
        history.append({"role": "chatbot", "content": text(f"The source says something about {call_id}.")})
    i = 0
    while len(history) + 1 < messages:
        history.append({"role": "user", "content": text(f"Follow-up question {i}?")})
        history.append({"role": "chatbot", "content": text(f"Follow-up answer {i}.")})
        i += 1
    while len(history) < messages:
        history.append({"role": "user", "content": text("And one last question?")})
    return {
        "messages": history,
        "use_jinja": True,
        "template_id": "vsp4-v1",
        "dev_instruction": "Answer briefly and cite the documents you use.",
        "available_tools": [
            {
                "name": f"tool_{t}",
                "description": f"Looks things up in source {t}.",
                "parameters": {"type": "object",
                               "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}},
                               "required": ["query"]},
            }
            for t in range(tools)
        ],
        "documents": [
            {"id": f"doc-{d}", "title": f"Document {d}",
             "text": f'Some text about subject {d}, with ünïcode and "quotes".'}
            for d in range(documents)
        ],
    }


SHAPES = {
    "small": make_request(messages=3, tools=0, documents=0, tool_calls=0),
    "medium": make_request(messages=20, tools=5, documents=3, tool_calls=4),
    "large": make_request(messages=200, tools=20, documents=20, tool_calls=40),
}


def calibrate(fn):
    """How many calls take about a tenth of a second."""
    for _ in range(3):
        fn()  # warm-up (and JIT on PyPy)
    start = time.perf_counter()
    fn()
    return max(5, int(0.1 / max(time.perf_counter() - start, 1e-7)))


def batch_us(fn, count):
    """Mean microseconds per call over `count` calls."""
    start = time.perf_counter()
    for _ in range(count):
        fn()
    return (time.perf_counter() - start) / count * 1e6


def compare(ours, theirs, count):
    """Best mean time per call of each, over REPEATS interleaved rounds (ours, then theirs), so
    that both see the same machine load."""
    best_ours = best_theirs = float("inf")
    for _ in range(REPEATS):
        best_ours = min(best_ours, batch_us(ours, count))
        if theirs is not None:
            best_theirs = min(best_theirs, batch_us(theirs, count))
    return best_ours, best_theirs


def plan(config):
    """The engine, template text and variables our renderer uses for `config` (vsp4)."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(config, f)
        path = f.name
    try:
        out = subprocess.run([GOLDEN_RENDER, "plan", "vsp4", path], check=True, capture_output=True, text=True)
    finally:
        os.unlink(path)
    return json.loads(out.stdout)


def jinja2_render(config):
    """A function that renders the request with Jinja2 from cached state, or None without Jinja2
    or the plan tool; and whether its output equals ours."""
    try:
        from jinja_reference import make_environment  # imports jinja2
    except ImportError:
        return None, "no jinja2"
    if not os.path.exists(GOLDEN_RENDER):
        return None, "no " + GOLDEN_RENDER
    planned = plan(config)
    if planned["engine"] != "jinja":
        return None, "not a Jinja render"

    env = make_environment()
    template = env.from_string(planned["template"])
    variables = planned["variables"]
    same = template.render(**variables) == tl.render_vsp4(config)
    return (lambda: template.render(**variables)), ("same output" if same else "OUTPUT DIFFERS")


def threads_throughput(config, threads, seconds):
    """Renders per second of `threads` threads rendering `config` for `seconds`, and the number of
    CPUs the process kept busy meanwhile."""
    counts = [0] * threads
    stop = threading.Event()
    start_line = threading.Barrier(threads + 1)

    def work(slot):
        # A request of its own per thread, as a server's threads each render their own: one dict
        # shared by all would have its reference counts bounce between the cores.
        own = copy.deepcopy(config)
        start_line.wait()
        n = 0
        while not stop.is_set():
            for _ in range(10):
                tl.render_vsp4(own)
            n += 10
        counts[slot] = n

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    start_line.wait()
    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = after.ru_utime - usage.ru_utime + after.ru_stime - usage.ru_stime
    return sum(counts) / wall, cpu / wall


def process_throughput(config, processes, seconds):
    """Renders per second of `processes` processes (no shared interpreter lock): the ceiling that
    threads can reach on this machine as loaded now."""
    with multiprocessing.get_context("fork").Pool(processes) as pool:
        rates = pool.starmap(threads_throughput, [(config, 1, seconds)] * processes)
    return sum(rate for rate, _ in rates)


def main():
    name = f"{platform.python_implementation()} {platform.python_version()}"
    for shape, config in SHAPES.items():
        prompt = tl.render_vsp4(config)
        count = calibrate(lambda: tl.render_vsp4(config))
        reference, note = jinja2_render(config)
        ours, theirs = compare(lambda: tl.render_vsp4(config), reference, count)
        line = f"{name}: {shape:6} ({len(prompt):6} chars) render_vsp4 from dict {ours:9.1f} us"
        if reference is not None:
            line += f" | Jinja2 render {theirs:9.1f} us | {theirs / ours:5.1f}x faster ({note}; goal >= 5x)"
        else:
            line += f" | Jinja2: {note}"
        print(line, flush=True)
    medium = SHAPES["medium"]
    # The interpreter lock is held only while the dict is converted (and the str made): timed with
    # a config whose last value has no JSON form, so that the whole dict is converted and nothing
    # rendered. That time also frees the converted value, which a render does without the lock, so
    # the share is an upper bound. With it held, 4 threads reach at most 1 / (share + (1 - share) / 4).
    unconvertible = dict(medium, unconvertible=object())

    def convert_only():
        try:
            tl.render_vsp4(unconvertible)
        except ValueError:
            pass

    held, total = compare(convert_only, lambda: tl.render_vsp4(medium), calibrate(convert_only))
    share = held / total
    print(f"{name}: medium, conversion under the lock {held:7.1f} us of {total:7.1f} us ({share:5.1%}): "
          f"4 threads at most {1 / (share + (1 - share) / 4):4.2f}x", flush=True)
    # On a busy machine the threads get fewer CPUs than they ask for: the CPUs they kept busy and
    # 4 processes (no shared lock) show how much of the gap is the machine's.
    # Rounds of 1 thread then 4 threads; the best round of each is the throughput the machine's
    # load did not cut, and their ratio the scaling.
    one = one_cpus = four = four_cpus = 0.0
    for _ in range(THREAD_ROUNDS):
        rate, cpus = threads_throughput(medium, 1, 1.0)
        if rate > one:
            one, one_cpus = rate, cpus
        rate, cpus = threads_throughput(medium, 4, 1.0)
        if rate > four:
            four, four_cpus = rate, cpus
    ceiling = process_throughput(medium, 4, 2.0)
    print(f"{name}: medium, best of {THREAD_ROUNDS} rounds: 1 thread {one:7.0f} renders/s ({one_cpus:4.2f} CPUs busy), "
          f"4 threads {four:7.0f} renders/s ({four_cpus:4.2f} CPUs busy): {four / one:4.2f}x "
          f"(goal on CPython: >= 3x); 4 processes {ceiling:7.0f} renders/s: {ceiling / one:4.2f}x", flush=True)


if __name__ == "__main__":
    main()
