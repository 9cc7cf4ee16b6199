#!/usr/bin/env bash
# Checks that Python users can install the module the usual way: a fresh virtual environment of
# Debian's python3 (with the system site packages, for setuptools), `pip install
# --no-build-isolation` of a clean copy of the sources, offline, then an import and one stream
# from outside the source tree.
# Usage: python_pip.sh <source root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A clean copy: tracked and new files, without build trees or caches.
mkdir -p "$work/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$work/src"

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/pip" install --quiet --no-build-isolation "$work/src" >"$work/pip.log" 2>&1 \
  || { tail -40 "$work/pip.log"; exit 1; }

cd "$work"
"$work/venv/bin/python" - <<'PY'
import os
import tavrin_lumira as tl

assert "site-packages" in tl.__file__, tl.__file__
assert os.path.exists(os.path.join(os.path.dirname(tl.__file__), "tavrin_lumira.pyi"))
f = tl.PyFilter.vsp4()
parts = [f.write_decoded(t).content for t in ["<|START_RESPONSE|>Hello", " world", "<|END_RESPONSE|>"]]
assert "".join(p for p in parts if p) == "Hello world", parts
print("pip install works:", tl.__file__)
PY
