#!/usr/bin/env bash
# Follows README.md as a new user would, after its set-up commands (scripts/test has built ./build),
# so the README cannot drift from the code. Its fenced blocks are read in order:
#   ```<lang> <path>   a file to save (program, CMakeLists.txt), written before any command runs;
#   ```sh              commands, run with bash -e from the top of a scratch checkout;
#   ```sh norun        commands the check leaves out (each says why in the README);
#   ```text output     the exact standard output of the commands block just before it.
# A c, cpp or python block without a path is refused: every program there must run.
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
i, n, last_sh = 0, 0, None
while i < len(lines):
    m = fence.match(lines[i])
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
    elif lang == "text" and words == ["output"]:
        if last_sh is None or os.path.exists(last_sh + ".out"):
            sys.exit(f"{where}: an output block must follow a commands block")
        open(last_sh + ".out", "w").write(body)
    elif len(words) == 1 and "/" in words[0]:
        path = os.path.join(tree, words[0])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").write(body)
    elif lang in ("c", "cpp", "python"):
        sys.exit(f"{where}: a {lang} block must name its file (```{lang} hello/name)")
    i = end + 1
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

# mypy (run by the README on hello/hello.py) checks against the stub: a misspelt key is an error.
printf 'import tavrin_lumira\ntavrin_lumira.render_vsp4({"use_jinja": True, "templat_id": "vsp4-v2"})\n' >"$work/typo.py"
if (cd "$work" && mypy --cache-dir "$work/mypy-cache" --python-executable "$tree/.venv/bin/python" typo.py) \
  >"$work/typo.out"; then
  echo "mypy accepted a misspelt config key"; exit 1
fi
grep -q 'Extra key "templat_id"' "$work/typo.out" || { cat "$work/typo.out"; exit 1; }

# The README's uninstall of the C copy left nothing: the install created $HOME/.local.
[[ ! -e $HOME/.local ]] || { echo "left after the uninstall of the C copy:"; find "$HOME/.local"; exit 1; }
echo "README: $count command blocks ran as written"
