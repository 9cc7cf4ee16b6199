#!/usr/bin/python3
"""Rewrites the expected prompts of the golden corpus with the library's own renderer.

    tests/golden/regenerate.py build/tests/golden/golden_render

Each case of corpus.py is rendered with `golden_render render GENERATION CONFIG` and written to
expected/<request>/<template>.txt; files of cases that no longer exist are removed. Read the
resulting diff before committing it: a changed prompt is a changed model input.
"""
import json
import subprocess
import sys
import tempfile

import corpus


def render(tool, generation, config):
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)
        f.flush()
        done = subprocess.run([tool, "render", generation, f.name], capture_output=True)
    if done.returncode != 0:
        sys.exit("%s %s failed: %s" % (generation, json.dumps(config)[:200], done.stderr.decode(errors="replace")))
    return done.stdout


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    written = set()
    for name, template, generation, config in corpus.cases():
        path = corpus.expected_path(name, template)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(render(sys.argv[1], generation, config))
        written.add(path)
    for path in corpus.EXPECTED.glob("*/*.txt"):
        if path not in written:
            path.unlink()
    for folder in corpus.EXPECTED.iterdir():
        if folder.is_dir() and not any(folder.iterdir()):
            folder.rmdir()
    print("%d prompts written" % len(written))


if __name__ == "__main__":
    main()
