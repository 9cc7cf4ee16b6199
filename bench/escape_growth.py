"""An escapes map whose replacements feed each other, from Python and from C.

The 30 keys "k00" -> "k01k01", "k01" -> "k02k02", ... (a 510-byte map) would grow a text 2^30
times; the render must fail with the escapes map's error instead. Each case runs in a process of
its own and prints its CPU time and its peak memory above the process's baseline (taken after the
library is loaded and one small render has run). Goal: under 1 s and under 64 MB each.

    /usr/bin/python3 bench/escape_growth.py [path/to/liblumira.so]

Python needs the module on the path (PYTHONPATH=build/python); C loads liblumira.so from the
build (build/src/ffi/liblumira.so by default). bench_escape_growth measures the same from C++.
"""

import ctypes
import json
import os
import resource
import subprocess
import sys
import time

ESCAPES = {f"k{i:02}": f"k{i + 1:02}" * 2 for i in range(30)}
TEXT = "k00" * 21
HERE = os.path.dirname(os.path.abspath(__file__))


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def measure(render):
    render(False)  # the baseline: everything loaded, one small render done
    base = peak_mb()
    start = time.process_time()
    error = render(True)
    cpu = time.process_time() - start
    return cpu, peak_mb() - base, error


def python_case():
    import tavrin_lumira as tl

    def render(grow):
        config = {"messages": [{"role": "user", "content": [{"type": "text", "text": TEXT}]}]}
        if grow:
            config["escaped_special_tokens"] = ESCAPES
        try:
            tl.render_vsp4(config)
            return "no error"
        except ValueError as error:
            return str(error)

    return measure(render)


class CRenderVsp4Options(ctypes.Structure):
    _fields_ = [
        ("messages", ctypes.c_void_p), ("messages_len", ctypes.c_size_t), ("template_id", ctypes.c_char_p),
        ("template", ctypes.c_char_p), ("template_jinja", ctypes.c_char_p), ("use_jinja", ctypes.c_bool),
        ("dev_instruction", ctypes.c_char_p), ("platform_instruction", ctypes.c_char_p),
        ("documents", ctypes.POINTER(ctypes.c_char_p)), ("documents_len", ctypes.c_size_t),
        ("available_tools", ctypes.c_void_p), ("available_tools_len", ctypes.c_size_t),
        ("grounding", ctypes.c_int), ("has_grounding", ctypes.c_bool),
        ("reasoning_type", ctypes.c_int), ("has_reasoning_type", ctypes.c_bool),
        ("response_prefix", ctypes.c_char_p), ("json_schema", ctypes.c_char_p), ("json_mode", ctypes.c_bool),
        ("additional_template_fields", ctypes.c_char_p), ("escaped_special_tokens", ctypes.c_char_p),
    ]


class CRenderResult(ctypes.Structure):
    _fields_ = [("result", ctypes.c_void_p), ("error", ctypes.c_char_p)]


def c_case(library):
    lib = ctypes.CDLL(library)
    lib.lumira_render_vsp4.restype = ctypes.POINTER(CRenderResult)
    lib.lumira_render_vsp4.argtypes = [ctypes.POINTER(CRenderVsp4Options)]
    lib.lumira_render_result_free.argtypes = [ctypes.POINTER(CRenderResult)]
    documents = (ctypes.c_char_p * 1)(json.dumps({"id": "doc", "text": TEXT}).encode())

    def render(grow):
        options = CRenderVsp4Options(template=b"", template_jinja=b"", documents=documents, documents_len=1)
        if grow:
            options.escaped_special_tokens = json.dumps(ESCAPES).encode()
        result = lib.lumira_render_vsp4(ctypes.byref(options))
        error = result.contents.error
        lib.lumira_render_result_free(result)
        return error.decode() if error else "no error"

    return measure(render)


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("--python", "--c"):
        cpu, mb, error = python_case() if sys.argv[1] == "--python" else c_case(sys.argv[2])
        print(f"{cpu:.3f} {mb:.1f} {error}")
        return
    library = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "src", "ffi", "liblumira.so")
    for name, args in [("Python", ["--python"]), ("C", ["--c", library])]:
        out = subprocess.run([sys.executable, __file__, *args], capture_output=True, text=True, check=True).stdout
        cpu, mb, error = out.split(" ", 2)
        print(f"{name:7} cpu {float(cpu):6.3f} s   peak +{float(mb):6.1f} MB   {error.strip()}")


if __name__ == "__main__":
    main()
