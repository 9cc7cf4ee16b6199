"""What a render leaves behind and how much it takes, from Python and from C (liblumira through
ctypes), with the allocator's default settings (no MALLOC_* variables, no malloc_trim):

- returned: one render of 5,000 messages of 10 KB each, then 20 small renders, on the main thread
  and on a thread that has ended: the process's resident size against its size before the large
  render; goal: within 16 MiB;
- nested: 40 renders made from the caller's code (a custom mapping's items()) while an outer
  render reads its request: the resident size they add while the outer render runs; goal: at most
  16 MiB;
- million: 1,000,000 minimal messages through each engine (Jinja and Liquid): the render ends,
  rendered or refused with the engine's error; goal: within 5 s of CPU and 512 MB above the
  process's size before it.

Each check runs in a process of its own:

    /usr/bin/python3 bench/render_memory.py [returned|nested|million ...]

LUMIRA_PYTHON_DIR (default <root>/build/python) finds the module, LUMIRA_C_LIBRARY (default
<root>/build/src/ffi/liblumira.so) the C library.
"""

import ctypes
import json
import os
import resource
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.environ.get("LUMIRA_PYTHON_DIR", os.path.join(ROOT, "build", "python")))
C_LIBRARY = os.environ.get("LUMIRA_C_LIBRARY", os.path.join(ROOT, "build", "src", "ffi", "liblumira.so"))

MiB = 2**20


def status(field):
    """A field of /proc/self/status (VmRSS, VmHWM) in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no " + field)


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # VmHWM back to the current VmRSS


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


# ---- the two interfaces, one call each: messages as (role, text) pairs -----------------------------


class Python:
    name = "Python"

    def __init__(self):
        import tavrin_lumira
        self.tl = tavrin_lumira

    def request(self, messages, use_jinja=True):
        return {"messages": [{"role": role, "content": [{"type": "text", "text": text}]} for role, text in messages],
                "use_jinja": use_jinja}

    def render(self, request):
        try:
            return len(self.tl.render_vsp4(request))
        except ValueError as error:
            return str(error)


class CContent(ctypes.Structure):
    pass


CContent._fields_ = [("type", ctypes.c_int), ("text", ctypes.c_char_p), ("thinking", ctypes.c_char_p),
                     ("image", ctypes.c_void_p), ("document", ctypes.c_char_p),
                     ("multipart", ctypes.POINTER(CContent)), ("multipart_len", ctypes.c_size_t)]


class CMessage(ctypes.Structure):
    _fields_ = [("role", ctypes.c_int), ("content", ctypes.POINTER(CContent)), ("content_len", ctypes.c_size_t),
                ("tool_calls", ctypes.c_void_p), ("tool_calls_len", ctypes.c_size_t),
                ("tool_call_id", ctypes.c_char_p), ("citations", ctypes.c_void_p), ("citations_len", ctypes.c_size_t)]


class COptions(ctypes.Structure):
    _fields_ = [("messages", ctypes.POINTER(CMessage)), ("messages_len", ctypes.c_size_t),
                ("template_id", ctypes.c_char_p), ("template", ctypes.c_char_p), ("template_jinja", ctypes.c_char_p),
                ("use_jinja", ctypes.c_bool), ("dev_instruction", ctypes.c_char_p),
                ("platform_instruction", ctypes.c_char_p), ("documents", ctypes.c_void_p),
                ("documents_len", ctypes.c_size_t), ("available_tools", ctypes.c_void_p),
                ("available_tools_len", ctypes.c_size_t), ("grounding", ctypes.c_int), ("has_grounding", ctypes.c_bool),
                ("reasoning_type", ctypes.c_int), ("has_reasoning_type", ctypes.c_bool),
                ("response_prefix", ctypes.c_char_p), ("json_schema", ctypes.c_char_p), ("json_mode", ctypes.c_bool),
                ("additional_template_fields", ctypes.c_char_p), ("escaped_special_tokens", ctypes.c_char_p)]


class CResult(ctypes.Structure):
    _fields_ = [("result", ctypes.c_void_p), ("error", ctypes.c_char_p)]


ROLES = {"system": 1, "user": 2, "chatbot": 3}


class C:
    name = "C"

    def __init__(self):
        self.lib = ctypes.CDLL(C_LIBRARY)
        self.lib.lumira_render_vsp4.restype = ctypes.POINTER(CResult)
        self.lib.lumira_render_vsp4.argtypes = [ctypes.POINTER(COptions)]
        self.lib.lumira_render_result_free.argtypes = [ctypes.POINTER(CResult)]

    def request(self, messages, use_jinja=True):
        texts = [text.encode() for _, text in messages]
        contents = (CContent * len(messages))()
        records = (CMessage * len(messages))()
        for i, (role, _) in enumerate(messages):
            contents[i].type = 1
            contents[i].text = texts[i]
            records[i].role = ROLES[role]
            records[i].content = ctypes.pointer(contents[i])
            records[i].content_len = 1
        options = COptions(messages=records, messages_len=len(messages), template=b"", template_jinja=b"",
                           use_jinja=use_jinja)
        return options, (texts, contents, records)  # the second keeps the records alive

    def render(self, request):
        result = self.lib.lumira_render_vsp4(ctypes.byref(request[0]))
        try:
            if result.contents.error is not None:
                return result.contents.error.decode()
            return len(ctypes.string_at(result.contents.result))
        finally:
            self.lib.lumira_render_result_free(result)


def large_messages():
    return [("user" if i % 2 == 0 else "chatbot", f"{i:09d} " * 1000 + "!") for i in range(5000)]


def small_messages(n):
    return [("user" if i % 2 == 0 else "chatbot", f"Message {i} of a short conversation.") for i in range(n)]


# ---- the checks ------------------------------------------------------------------------------------


def returned(interface, on_thread):
    api = Python() if interface == "python" else C()
    large = api.request(large_messages())
    small = api.request(small_messages(40))
    api.render(small)  # the module and the templates loaded
    before = status("VmRSS")

    def work():
        api.render(large)
        for _ in range(20):
            api.render(small)

    if on_thread:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    else:
        work()
    after = status("VmRSS")
    where = "a thread that has ended" if on_thread else "the main thread"
    return {"check": f"{api.name}, {where}: after a render of 5,000 x 10 KB and 20 small ones",
            "value": (after - before) / MiB, "unit": "MiB above the size before", "goal": 16.0}


class NestedRenders:
    """A mapping whose items() renders `count` requests while the outer render reads it."""

    def __init__(self, api, count, request):
        self.api, self.count, self.request = api, count, request
        self.peak = 0

    def items(self):
        for _ in range(self.count):
            self.api.render(self.request)
            self.peak = max(self.peak, status("VmRSS"))
        return [("n", 1)]


def nested():
    from collections.abc import Mapping
    api = Python()
    inner = api.request(small_messages(1001))
    api.render(inner)
    api.render(inner)

    class Fields(Mapping):
        def __init__(self, outer):
            self.outer = outer

        def __getitem__(self, key):
            raise KeyError(key)

        def __iter__(self):
            return iter(())

        def __len__(self):
            return 1

        def items(self):
            return self.outer.items()

    renders = NestedRenders(api, 40, inner)
    config = dict(api.request(small_messages(3)), additional_template_fields=Fields(renders))
    before = status("VmRSS")
    api.render(config)
    return {"check": "Python: 40 renders of 1,001 messages nested in an outer render's read",
            "value": (renders.peak - before) / MiB, "unit": "MiB added while the outer render runs", "goal": 16.0}


def million(interface, engine):
    api = Python() if interface == "python" else C()
    request = api.request([("user", "hi")] * 1_000_000, use_jinja=engine == "jinja")
    reset_peak()
    before = status("VmRSS")
    start = cpu_seconds()
    outcome = api.render(request)
    cpu = cpu_seconds() - start
    peak = status("VmHWM") - before
    ended = f"rendered {outcome} bytes" if isinstance(outcome, int) else f"refused: {outcome[:100]}"
    return {"check": f"{api.name}, {engine}: 1,000,000 minimal messages ({ended})",
            "value": peak / MiB, "unit": f"MiB peak above the size before, {cpu:.2f} s of CPU", "goal": 512e6 / MiB,
            "cpu": cpu, "cpu_goal": 5.0}


CHECKS = {
    "returned": [("returned", "python", False), ("returned", "python", True), ("returned", "c", False),
                 ("returned", "c", True)],
    "nested": [("nested",)],
    "million": [("million", "python", "jinja"), ("million", "python", "liquid"), ("million", "c", "jinja"),
                ("million", "c", "liquid")],
}


def child(args):
    name = args[0]
    if name == "returned":
        result = returned(args[1], args[2] == "True")
    elif name == "nested":
        result = nested()
    else:
        result = million(args[1], args[2])
    print(json.dumps(result))


def main(names):
    failed = False
    for name in names or list(CHECKS):
        for args in CHECKS[name]:
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", *map(str, args)],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                lines = out.stderr.strip().splitlines()
                print(f"{' '.join(map(str, args))}: failed: {lines[-1] if lines else out.returncode}", flush=True)
                failed = True
                continue
            r = json.loads(out.stdout)
            met = r["value"] <= r["goal"] and r.get("cpu", 0) <= r.get("cpu_goal", 1)
            failed = failed or not met
            goal = f"goal <= {r['goal']:.0f} MiB" + (f", <= {r['cpu_goal']:.0f} s" if "cpu" in r else "")
            print(f"{r['check']}: {r['value']:7.1f} {r['unit']} ({goal}: {'met' if met else 'NOT MET'})", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2:])
    else:
        sys.exit(main(sys.argv[1:]))
