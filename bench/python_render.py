"""render_vsp4 from a dict against Python's Jinja2, peak memory, caller templates, and threads.

The medium and large requests of the C++ render benchmark (bench/render.cpp: 20 messages, 5
tools, 3 documents; 200 messages, 20 tools, 20 documents), then the realistic request (long texts,
3 tools with parameter schemas, 2 documents, a tool call and its result every ten messages) at 1,
41, 1,001 and 10,001 messages: `render_vsp4(config)` timed
end to end (dict in, str out) and, interleaved with it in the same run, Jinja2 rendering the same
built-in template text from the variables that our renderer builds for that request, read once
through `golden_render plan vsp4` (the template compiled once and cached, the variables prebuilt,
as a server would keep them). Each figure is the best and the median of the rounds' mean time per
call. Goal: at least 5x faster than Jinja2 at every size.

Then:
- the peak memory of one render of the 10,001-message request above the process's baseline (the
  request, and for Jinja2 its compiled template and variables, already built), each engine in a
  process of its own; goal: ours at most half of Jinja2's. Beside it Jinja2's peak with its
  variables built inside the window from their JSON text, as a server that turns each request
  into its template's variables would pay, and the working memory of both (the peak less the str
  each returns); goal: ours at most 0.75 of that Jinja2's;
- a short request with a caller's own 5 KB template (`template_jinja`) against Jinja2 with that
  template compiled once; goal: at least 5x;
- 1 and 4 threads rendering the 41-message request for a fixed time, in alternating rounds (the
  best round of each counts); the render runs without the interpreter lock, so 4 threads should
  reach at least 3x the throughput of one on CPython.

Run with the allocator's default settings (no MALLOC_* variables):

    /usr/bin/python3 bench/python_render.py
    pypy3 bench/python_render.py          (against Jinja2 under PyPy; goal: at least as fast on
                                           the medium and large requests)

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


WORDS = ("the", "report", "says", "that", "revenue", "grew", "in", "each", "quarter", "while", "costs",
         "stayed", "flat", "and", "our", "team", "will", "review", "numbers", "before", "Friday", "because",
         "customers", "asked", "for", "a", "summary", "of", "changes", "to", "pricing", "Zürich", "office",
         "café", "plans", "with", "more", "detail", "on", "regional", "growth")


def prose(seed, words):
    """A sentence-like text of `words` words, different for each seed."""
    out = []
    for k in range(words):
        out.append(WORDS[(seed * 7 + k * 13 + k * k) % len(WORDS)])
        if k % 12 == 11:
            out[-1] += "."
    return " ".join(out).capitalize() + "."


def text(t):
    return [{"type": "text", "text": t}]


def realistic_request(messages):
    """The realistic request of `messages` messages: a long user question first, then rounds of ten
    messages (an assistant turn thinking and calling a tool, the tool's document, the answer, and
    three more user and assistant turns), cut at `messages`; 3 tools with parameter schemas and 2
    documents."""
    history = [{"role": "user", "content": text(prose(0, 40))}]
    r = 0
    while len(history) < messages:
        call_id = f"call_{r}"
        history += [
            {"role": "chatbot",
             "content": [{"type": "thinking", "thinking": prose(r + 1, 22)}],
             "tool_calls": [{"id": call_id, "name": f"tool_{r % 3}",
                             "parameters": f'{{"query": "{prose(r + 2, 5)}", "limit": 5, "region": "emea"}}'}]},
            {"role": "tool", "tool_call_id": call_id,
             "content": [{"type": "document", "document": {"id": f"result-{r}", "title": prose(r + 3, 6),
                                                           "snippet": prose(r + 4, 35), "url": f"https://example.com/{r}"}}]},
            {"role": "chatbot", "content": text(prose(r + 5, 55))},
        ]
        for k in range(3):
            history.append({"role": "user", "content": text(prose(r + 6 + k, 25))})
            history.append({"role": "chatbot", "content": text(prose(r + 9 + k, 55))})
        history.append({"role": "user", "content": text(prose(r + 12, 25))})
        r += 1
    del history[messages:]
    return {
        "messages": history,
        "use_jinja": True,
        "template_id": "vsp4-v1",
        "dev_instruction": prose(99, 60),
        "available_tools": [
            {
                "name": f"tool_{t}",
                "description": prose(50 + t, 18),
                "parameters": {"type": "object",
                               "properties": {"query": {"type": "string", "description": "What to look for."},
                                              "limit": {"type": "integer", "minimum": 1, "maximum": 20},
                                              "region": {"type": "string", "enum": ["emea", "amer", "apac"]}},
                               "required": ["query"]},
            }
            for t in range(3)
        ],
        "documents": [
            {"id": f"doc-{d}", "title": prose(70 + d, 6), "text": prose(80 + d, 120)}
            for d in range(2)
        ],
    }


SIZES = (1, 41, 1001, 10001)


# A caller's own template of about 5 KB: a preamble of instructions, then the turns, tools and
# documents, written as a caller would.
CALLER_TEMPLATE = (
    "{%- set ns = namespace(system=\"\") -%}\n"
    "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>"
    + "\n".join("# " + prose(200 + k, 4) + "\n" + prose(300 + k, 85) for k in range(8))
    + "\n{% if dev_instruction %}# Developer instruction\n{{ dev_instruction }}\n{% endif %}"
    "{% if available_tools %}# Tools\n{% for tool in available_tools %}"
    "## {{ tool.function.name }}\n{{ tool.function.description }}\n"
    "Parameters: {{ tool.function.parameters | tojson }}\n{% endfor %}{% endif %}"
    "{% if documents %}# Documents\n{% for doc in documents %}"
    "{{ loop.index0 }}: {{ doc | tojson }}\n{% endfor %}{% endif %}<|END_OF_TURN_TOKEN|>\n"
    "{% for message in messages %}"
    "{% if message.role == 'tool' %}<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>"
    "{% for item in message.content %}{{ item.document.data | tojson }}{% endfor %}<|END_OF_TURN_TOKEN|>"
    "{% elif message.role == 'TOOL' %}"
    "{% else %}<|START_OF_TURN_TOKEN|><|{{ message.role }}_TOKEN|>"
    "{% for item in message.content %}{% if item.type == 'thinking' %}<|START_THINKING|>{{ item.thinking }}"
    "<|END_THINKING|>{% elif item.type == 'text' %}{{ item.text }}{% endif %}{% endfor %}"
    "{% for call in message.tool_calls %}<|START_ACTION|>{{ call.function.name }} "
    "{{ call.function.arguments | tojson }}<|END_ACTION|>{% endfor %}<|END_OF_TURN_TOKEN|>"
    "{% endif %}{% endfor %}<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"
)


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
    "medium": make_request(messages=20, tools=5, documents=3, tool_calls=4),
    "large": make_request(messages=200, tools=20, documents=20, tool_calls=40),
}


def caller_template_request():
    config = realistic_request(1)
    del config["template_id"]
    config["template_jinja"] = CALLER_TEMPLATE
    return config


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
    """The mean time per call of each, in REPEATS interleaved rounds (ours, then theirs), so that
    both see the same machine load: the best and the median round of each."""
    mine, others = [], []
    for _ in range(REPEATS):
        mine.append(batch_us(ours, count))
        if theirs is not None:
            others.append(batch_us(theirs, count))
    return best_median(mine), best_median(others) if others else None


def best_median(times):
    ordered = sorted(times)
    return ordered[0], ordered[len(ordered) // 2]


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


def rss_bytes(field):
    """A field of /proc/self/status (VmRSS, VmHWM) in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no " + field)


def peak_child(engine, messages):
    """In a process of its own: builds the request (and for Jinja2 its compiled template and
    variables), then prints the peak memory of the first render above the memory in use just
    before it. The first: a later one would reuse what the allocator kept of the earlier ones."""
    import gc
    config = realistic_request(messages)
    if engine == "jinja2":
        from jinja_reference import make_environment
        planned = plan(config)
        template = make_environment().from_string(planned["template"])
        variables = planned["variables"]
        render = lambda: template.render(**variables)  # noqa: E731
    elif engine == "jinja2-built":
        # The variables built inside the window, from their JSON text: what a server that turns
        # each request into its template's variables pays beside the render.
        from jinja_reference import make_environment
        planned = plan(config)
        template = make_environment().from_string(planned["template"])
        text = json.dumps(planned["variables"])
        del planned
        render = lambda: template.render(**json.loads(text))  # noqa: E731
    else:
        render = lambda: tl.render_vsp4(config)  # noqa: E731
    gc.collect()
    # Memory freed while the request was built (Jinja2's: the plan's text) goes back to the system,
    # so that neither render is measured reusing it.
    import ctypes
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current RSS
    baseline = rss_bytes("VmRSS")
    prompt = render()
    peak = rss_bytes("VmHWM")
    print(json.dumps({"peak": peak - baseline, "chars": len(prompt), "str_bytes": sys.getsizeof(prompt)}))


def peak_above_baseline(engine, messages):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak", engine, str(messages)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        lines = out.stderr.strip().splitlines()
        return {"error": lines[-1] if lines else f"exit status {out.returncode}"}
    return json.loads(out.stdout)


def report(name, label, ours, theirs, note, goal):
    line = f"{name}: {label} render_vsp4 {ours[0]:9.1f} / {ours[1]:9.1f} us (best / median)"
    if theirs is None:
        line += f" | Jinja2: {note}"
    else:
        line += (f" | Jinja2 {theirs[0]:9.1f} / {theirs[1]:9.1f} us | {theirs[0] / ours[0]:5.1f}x / "
                 f"{theirs[1] / ours[1]:5.1f}x faster ({note}" + (f"; goal >= {goal})" if goal else ")"))
    print(line, flush=True)


def main():
    name = f"{platform.python_implementation()} {platform.python_version()}"
    pypy = platform.python_implementation() == "PyPy"
    goal = "1x" if pypy else "5x"
    for shape, config in SHAPES.items():
        prompt = tl.render_vsp4(config)
        reference, note = jinja2_render(config)
        ours, theirs = compare(lambda: tl.render_vsp4(config), reference, calibrate(lambda: tl.render_vsp4(config)))
        report(name, f"{shape:>6} request ({len(prompt):7} chars)", ours, theirs, note, goal)
    for messages in SIZES:
        config = realistic_request(messages)
        prompt = tl.render_vsp4(config)
        count = calibrate(lambda: tl.render_vsp4(config))
        reference, note = jinja2_render(config)
        ours, theirs = compare(lambda: tl.render_vsp4(config), reference, count)
        report(name, f"{messages:5} messages ({len(prompt):7} chars)", ours, theirs, note, None if pypy else goal)

    caller = caller_template_request()
    prompt = tl.render_vsp4(caller)
    reference, note = jinja2_render(caller)
    ours, theirs = compare(lambda: tl.render_vsp4(caller), reference, calibrate(lambda: tl.render_vsp4(caller)))
    report(name, f"caller's {len(CALLER_TEMPLATE)}-byte template ({len(prompt)} chars)", ours, theirs, note,
           None if pypy else "5x")

    if os.path.exists("/proc/self/clear_refs"):
        mine = peak_above_baseline("ours", SIZES[-1])
        theirs = peak_above_baseline("jinja2", SIZES[-1])
        built = peak_above_baseline("jinja2-built", SIZES[-1])
        line = f"{name}: peak memory of one {SIZES[-1]}-message render above the baseline: "
        line += f"ours {mine['peak'] / 2**20:6.1f} MiB" if "peak" in mine else f"ours: {mine['error']}"
        if "peak" not in theirs:
            line += f" | Jinja2: {theirs['error']}"
        elif "peak" in mine:
            line += (f" | Jinja2 {theirs['peak'] / 2**20:6.1f} MiB | {mine['peak'] / theirs['peak']:4.2f} of Jinja2's "
                     "(goal <= 0.5)")
            if "peak" in built:
                line += (f" | Jinja2 with its variables built in the window {built['peak'] / 2**20:6.1f} MiB | "
                         f"{mine['peak'] / built['peak']:4.2f} of that")
        print(line, flush=True)
        if "peak" in mine and "peak" in built:
            # The working memory: the peak less the str each hands back, which any render must make.
            ours_work = (mine["peak"] - mine["str_bytes"]) / 2**20
            their_work = (built["peak"] - built["str_bytes"]) / 2**20
            print(f"{name}: working memory of that render (peak less the returned str): ours {ours_work:6.1f} MiB | "
                  f"Jinja2 with its variables built in the window {their_work:6.1f} MiB | {ours_work / their_work:4.2f} "
                  "of that (goal <= 0.75)", flush=True)

    medium = realistic_request(41)
    # The interpreter lock is held only while the dict is converted (and the str made): timed with
    # a config whose first member has the wrong type, so that the whole dict is converted (by the
    # conversion a render takes: a value with no JSON form would send PyPy's to its fallback) and
    # reading the options stops at once. That time also includes reading that one member and raising
    # the error, without the lock, so the share is an upper bound. With it held, 4 threads reach at
    # most 1 / (share + (1 - share) / 4).
    unreadable = {"use_jinja": "not a boolean"}
    unreadable.update((key, value) for key, value in medium.items() if key != "use_jinja")

    def convert_only():
        try:
            tl.render_vsp4(unreadable)
        except ValueError:
            pass

    held, total = compare(convert_only, lambda: tl.render_vsp4(medium), calibrate(convert_only))
    share = held[0] / total[0]
    print(f"{name}: 41 messages, conversion under the lock {held[0]:7.1f} us of {total[0]:7.1f} us ({share:5.1%}): "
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
    print(f"{name}: 41 messages, best of {THREAD_ROUNDS} rounds: 1 thread {one:7.0f} renders/s ({one_cpus:4.2f} CPUs busy), "
          f"4 threads {four:7.0f} renders/s ({four_cpus:4.2f} CPUs busy): {four / one:4.2f}x "
          f"(goal on CPython: >= 3x); 4 processes {ceiling:7.0f} renders/s: {ceiling / one:4.2f}x", flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peak":
        peak_child(sys.argv[2], int(sys.argv[3]))
    else:
        main()
