#!/usr/bin/env bash
# Checks the dynamic symbol table of liblumira.so: the library defines exactly the functions that
# lumira.h declares, and nothing else (no C++ symbol of the core or of libstdc++ instances).
# Usage: check_exports.sh <liblumira.so> <lumira.h>
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
declared=$(grep -oE '\blumira_[a-z0-9_]+\(' "$header" | tr -d '(' | sort -u)
if [[ "$exported" != "$declared" ]]; then
  echo "exported symbols differ from the functions lumira.h declares:"
  diff <(echo "$declared") <(echo "$exported") || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "$(echo "$exported" | wc -l) symbols exported, all declared in lumira.h"
echo "1 passed, 0 failed"
