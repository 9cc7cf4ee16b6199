#!/usr/bin/env bash
# Follows README.md as a new user would, after its set-up commands (scripts/test has built ./build),
# so the README cannot drift from the code. Its fenced blocks are read in order:
#   ```<lang> <path>   a file to save (program, CMakeLists.txt), written before any command runs;
#   ```sh              commands, run with bash -e from the top of a scratch checkout;
#   ```sh norun        commands the check leaves out (each says why in the README);
#   ```text output     the exact standard output of the commands block just before it;
#   ```text output N   the same, also remembered under the name N;
#   <!-- output: N -->  (a line) the commands block just before it prints the output named N.
# A c, cpp or python block without a path is refused: every program there must run. Every Python
# program must also pass `mypy --strict` against the installed stub, and a table of mistakes that
# the stub's types must catch is checked with it.
# The scratch checkout links the source tree's entries and, one by one, those of ./build, so the
# README's commands reuse the release build while pip's own build directories, the virtual
# environment, the install prefix ($HOME/.local, with HOME in scratch) and the programs stay in
# scratch. The commands install the C library, build the programs with find_package and
# pkg-config, run them and uninstall the copy, pip-install the module into a fresh venv of
# Debian's python3 (the one compile of the module by pip in the checks; the compiler lines show
# progress), type-check a program with mypy against the installed stub and run the Python programs
# under CPython and, through the in-tree module, PyPy. Like the rest of the tests, the pip install
# compiles the core once: CMAKE_ARGS=-DLUMIRA_PGO=OFF, which the README names, leaves out the
# profile-guided build of a user's install.
# Usage: readme.sh <source root> (the release build in <source root>/build must exist).
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/checkout
mkdir -p "$tree/build" "$work/blocks" "$work/home"

for entry in $(git -C "$root" ls-files | cut -d/ -f1 | sort -u); do
  [[ $entry == build ]] || ln -s "$root/$entry" "$tree/$entry"
done
for entry in "$root"/build/* "$root"/build/.ninja_*; do
  case ${entry##*/} in temp.* | lib.* | bdist.*) continue ;; esac  # a user's own pip build
  [[ -e $entry ]] && ln -s "$entry" "$tree/build/"
done

# Splits the README into files (saved into the checkout) and numbered command blocks
# (NNN.sh, with NNN.out when an output block follows).
/usr/bin/python3 - "$root/README.md" "$tree" "$work/blocks" <<'PY'
import os, re, sys

readme, tree, blocks = sys.argv[1:]
lines = open(readme, encoding="utf-8").read().split("\n")
fence = re.compile(r"^```(\S*)(.*)$")
named = re.compile(r"^<!-- output: (\S+) -->$")
i, n, last_sh, outputs, programs = 0, 0, None, {}, []


def expect(where, body):
    if last_sh is None or os.path.exists(last_sh + ".out"):
        sys.exit(f"{where}: an output must follow a commands block")
    open(last_sh + ".out", "w").write(body)


while i < len(lines):
    m, use = fence.match(lines[i]), named.match(lines[i])
    if use:
        if use.group(1) not in outputs:
            sys.exit(f"README.md:{i + 1}: no output named {use.group(1)} before")
        expect(f"README.md:{i + 1}", outputs[use.group(1)])
    if not m or not m.group(1):
        i += 1
        continue
    lang, words, start = m.group(1), m.group(2).split(), i + 1
    end = lines.index("```", start)
    body = "\n".join(lines[start:end]) + "\n"
    where = f"README.md:{start}"
    if lang == "sh" and not words:
        n += 1
        last_sh = os.path.join(blocks, f"{n:03}")
        open(last_sh + ".sh", "w").write(f"# {where}\n" + body)
    elif lang == "sh" and words == ["norun"]:
        pass
    elif lang == "text" and words[:1] == ["output"] and len(words) <= 2:
        expect(where, body)
        if len(words) == 2:
            outputs[words[1]] = body
    elif len(words) == 1 and "/" in words[0]:
        path = os.path.join(tree, words[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").write(body)
        if lang == "python":
            programs.append(words[0])
    elif lang in ("c", "cpp", "python"):
        sys.exit(f"{where}: a {lang} block must name its file (```{lang} hello/name)")
    i = end + 1
open(os.path.join(blocks, "python-programs"), "w").write("".join(p + "\n" for p in programs))
PY

export HOME=$work/home PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_VERBOSE=1 CMAKE_ARGS=-DLUMIRA_PGO=OFF
count=0
for block in "$work"/blocks/*.sh; do
  where=$(head -1 "$block"); where=${where#\# }
  echo "-- $where: $(sed -n 2p "$block")"
  started=$SECONDS
  # Each file that pip's CMake build compiles is printed as it starts.
  (cd "$tree" && bash -e -o pipefail "$block") >"$block.stdout" 2>"$block.stderr" &
  pid=$!
  tail -q -n +1 -f --pid=$pid "$block.stdout" "$block.stderr" \
    | grep --line-buffered -oE 'Building CXX object [^ ]+' | sed -u 's/^Building CXX object /   compiling /' &
  if ! wait $pid; then
    wait; tail -n 40 "$block.stdout" "$block.stderr"; echo "the commands at $where failed"; exit 1
  fi
  wait
  if [[ -e ${block%.sh}.out ]]; then
    diff -u "${block%.sh}.out" "$block.stdout" || { echo "the commands at $where printed otherwise"; exit 1; }
  fi
  echo "   ($((SECONDS - started)) s)"
  count=$((count + 1))
done

# The pip install put the module, stripped, and its stub-only package into site-packages, and
# nothing else.
(cd "$work" && "$tree/.venv/bin/python" -c '
import importlib.metadata, os, re, subprocess, tavrin_lumira as tl
assert "site-packages" in tl.__file__, tl.__file__
site = os.path.dirname(tl.__file__)
assert os.path.exists(os.path.join(site, "tavrin_lumira-stubs", "__init__.pyi"))
sections = subprocess.run(["readelf", "-S", "-W", tl.__file__], capture_output=True, text=True, check=True).stdout
assert ".debug_info" not in sections and ".symtab" not in sections, "the module is not stripped"
stray = [str(f) for f in importlib.metadata.files("tavrin_lumira")
         if not re.match(r"tavrin_lumira\.[^/]*$|tavrin_lumira-stubs/|tavrin_lumira-[^/]*\.dist-info/", str(f))]
assert not stray, stray')

# Every Python program of the README passes mypy --strict against the installed stub.
mapfile -t programs <"$work/blocks/python-programs"
mypy_strict=(mypy --strict --cache-dir "$work/mypy-cache" --python-executable "$tree/.venv/bin/python")
(cd "$tree" && "${mypy_strict[@]}" "${programs[@]}") || { echo "a README program fails mypy --strict"; exit 1; }

# What the stub's types must refuse, one file each (name, the error expected, the program).
mistakes=(
  typo 'Extra key "templat_id"'
  'tl.render_vsp4({"use_jinja": True, "templat_id": "vsp4-v2"})'
  content_str 'TypedDict item "content" has type "Sequence'
  'tl.render_vsp4({"messages": [{"role": "user", "content": "Hi"}]})'
  reasoning_on 'expression has type "Literal['"'on'"']"'
  'tl.render_vsp4({"reasoning_type": "on"})'
  assistant 'expression has type "Literal['"'assistant'"']"'
  'm: tl.Message = {"role": "assistant"}'
  vsp3_key 'Extra key "grounding"'
  'tl.render_vsp3({"grounding": "enabled"})'
  call_object 'TypedDict item "parameters" has type "str"'
  'c: tl.ToolCall = {"id": "a", "name": "f", "parameters": {"x": 1}}'
  template_id 'TypedDict item "template_id"'
  'tl.render_vsp3({"use_jinja": True, "template_id": "vsp4-v1"})'
  citation_key 'Missing key "is_thinking"'
  'c: tl.Citation = {"start_index": 0, "end_index": 1, "text": "a", "sources": []}'
  history_str 'Argument "messages" to "with_message_history"'
  'tl.PyFilterOptions().with_message_history(messages="x")'
)
mkdir "$work/mistakes"
for ((k = 0; k < ${#mistakes[@]}; k += 3)); do
  printf 'from __future__ import annotations\nimport tavrin_lumira as tl\n%s\n' "${mistakes[k + 2]}" \
    >"$work/mistakes/${mistakes[k]}.py"
done
# What they must accept: tuples for lists, a request built by a function, the names imported for
# the checker only, results annotated with the classes the module does not export.
cat >"$work/mistakes/accepted.py" <<'PY'
from __future__ import annotations

from typing import TYPE_CHECKING

import tavrin_lumira as tl

if TYPE_CHECKING:
    from tavrin_lumira import ContentItem, FilterCitation, Message, RenderVsp3Config


def ask(*items: ContentItem) -> Message:
    return {"role": "user", "content": items}


def spans(citations: list[FilterCitation]) -> list[tuple[int, int]]:
    return [(c.start_index, c.end_index) for c in citations]


config: RenderVsp3Config = {"messages": (ask({"type": "text", "text": "Hi"}),), "safety_mode": None,
                            "citation_quality": "off", "escaped_special_tokens": {"<|END|>": ""}}
image: ContentItem = {"type": "image", "image": {"template_placeholder": "<image>"}}
nested: ContentItem = {"type": "multipart", "multipart": [{"type": "text", "text": "a"}, image]}
tool: Message = {"role": "tool", "tool_call_id": "c", "content": (nested, {"type": "document", "document": {"id": "d"}})}
tl.render_vsp3(config)
tl.render_vsp5({"messages": [tool], "template_id": "vsp5-strict", "grounding": "disabled"})
options = tl.PyFilterOptions().vsp4().with_message_history([tool], ({"id": "d"},)).with_inclusive_stops(("x",))
print(spans(tl.PyFilter(options).process_full_text("").citations))
PY
if (cd "$work/mistakes" && "${mypy_strict[@]}" ./*.py) >"$work/mistakes.out"; then
  echo "mypy accepted all of the mistakes"; exit 1
fi
for ((k = 0; k < ${#mistakes[@]}; k += 3)); do
  grep "^${mistakes[k]}\.py:" "$work/mistakes.out" | grep -qF "${mistakes[k + 1]}" \
    || { cat "$work/mistakes.out"; echo "mypy did not report ${mistakes[k]}: ${mistakes[k + 1]}"; exit 1; }
done
if grep '^accepted\.py:' "$work/mistakes.out"; then echo "mypy refused a valid program"; exit 1; fi
(cd "$work/mistakes" && "$tree/.venv/bin/python" accepted.py) >/dev/null

# The README's uninstall of the C copy left nothing: the install created $HOME/.local.
[[ ! -e $HOME/.local ]] || { echo "left after the uninstall of the C copy:"; find "$HOME/.local"; exit 1; }
echo "README: $count command blocks ran as written"
