"""The hostile templates of tests/hostile/templates.json through render_vsp4: the CPU time and the
peak memory above the process's baseline of each, and what it gave.

Each template renders in a process of its own (the Jinja ones as `template_jinja` with
`use_jinja`, the Liquid ones as `template`), so that its peak memory is its own: the baseline is
the process's peak resident memory after the module is imported and a plain template rendered,
the figure the growth of that peak during the render. The rounds are interleaved and the median
of each template's CPU times is shown. Goal: every template within 2 s of CPU on the release
build and under 256 MB above the baseline.

    /usr/bin/python3 bench/hostile_templates.py [ROUNDS] [NAME-SUBSTRING]

LUMIRA_PYTHON_DIR (default <root>/build/python) finds the module.
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
TABLE = os.path.join(ROOT, "tests", "hostile", "templates.json")
PYTHON_DIR = os.environ.get("LUMIRA_PYTHON_DIR", os.path.join(ROOT, "build", "python"))
CPU_GOAL_S = 2.0
MEMORY_GOAL_MB = 256


def source(case):
    repeat, counter = case.get("repeat", ""), case.get("counter")
    pieces = (repeat.replace(counter, str(i)) if counter else repeat for i in range(case.get("times", 0)))
    return case["template"] + "".join(pieces) + case.get("after", "")


def config(case):
    fields = {"additional_template_fields": case["variables"]} if "variables" in case else {}
    if case["engine"] == "jinja":
        return {"use_jinja": True, "template_jinja": source(case), **fields}
    return {"template": source(case), **fields}


def measure_one(index):
    """In the child: renders case `index` and prints its CPU time, memory growth and outcome."""
    sys.path.insert(0, PYTHON_DIR)
    import tavrin_lumira as tl

    case = json.load(open(TABLE, encoding="utf-8"))["cases"][index]
    tl.render_vsp4({"use_jinja": True, "template_jinja": "{{ 1 }}"})
    tl.render_vsp4({"template": "{{ 1 }}"})
    baseline_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.process_time()
    try:
        outcome = "output " + repr(tl.render_vsp4(config(case))[:40])
    except ValueError as error:
        outcome = str(error)
    cpu = time.process_time() - start
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"cpu": cpu, "memory_mb": (peak_kb - baseline_kb) / 1024, "outcome": outcome}))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    cases = json.load(open(TABLE, encoding="utf-8"))["cases"]
    chosen = [i for i, case in enumerate(cases) if only in case["name"]]
    results = {i: [] for i in chosen}
    for _ in range(rounds):
        for i in chosen:
            child = subprocess.run([sys.executable, __file__, "--one", str(i)], capture_output=True, text=True,
                                   check=True)
            results[i].append(json.loads(child.stdout))
    worst_cpu = 0.0
    worst_memory = 0.0
    print(f"{'template':<72} {'CPU s':>7} {'MB':>7}  outcome")
    for i in chosen:
        cpu = statistics.median(r["cpu"] for r in results[i])
        memory = max(r["memory_mb"] for r in results[i])
        worst_cpu = max(worst_cpu, cpu)
        worst_memory = max(worst_memory, memory)
        outcome = results[i][-1]["outcome"].replace("Render error: Template parsing error: ", "")
        print(f"{cases[i]['name'][:72]:<72} {cpu:7.3f} {memory:7.1f}  {outcome[:90]}")
    print(f"\nworst: {worst_cpu:.3f} s of CPU (goal {CPU_GOAL_S} s), {worst_memory:.1f} MB above the baseline "
          f"(goal {MEMORY_GOAL_MB} MB), median of {rounds} interleaved rounds")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--one":
        measure_one(int(sys.argv[2]))
    else:
        main()
