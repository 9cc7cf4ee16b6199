#!/usr/bin/env bash
# Checks the installed C interface: `cmake --install` of the release build's component lumira into
# a scratch prefix, then the C examples built against that prefix alone, once through
# find_package(lumira) and once through pkg-config. Every program must print what its in-tree
# build prints. The installed library is stripped, and the uninstall target leaves the prefix as the
# install found it: the directories the install made are gone, one that was there (empty) stays.
# Usage: c_install.sh <source root> (the release build in <source root>/build must exist).
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
examples=(stream render)

mkdir -p "$prefix/include"
cmake --install "$root/build" --prefix "$prefix" --component lumira >/dev/null
for f in include/lumira.h lib/liblumira.so lib/cmake/lumira/lumiraConfig.cmake lib/pkgconfig/lumira.pc; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done
library=$(readlink -f "$prefix/lib/liblumira.so")
if readelf -S -W "$library" | grep -qE '\.debug_|\.symtab'; then echo "the installed library is not stripped"; exit 1; fi
size=$(($(stat -c %s "$library") / 1024))

cmake -S "$root/examples/c" -B "$work/by-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for name in "${examples[@]}"; do
  expected=$("$root/build/examples/c/c_$name")
  [[ "$("$work/by-cmake/c_$name")" == "$expected" ]] || { echo "find_package consumer c_$name printed otherwise"; exit 1; }
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -pedantic-errors $(pkg-config --cflags lumira) "$root/examples/c/$name.c" \
    -o "$work/by-pkg-config-$name" $(pkg-config --libs lumira)
  [[ "$(LD_LIBRARY_PATH=$prefix/lib "$work/by-pkg-config-$name")" == "$expected" ]] \
    || { echo "pkg-config consumer c_$name printed otherwise"; exit 1; }
done

cmake --build "$root/build" --target uninstall >/dev/null
left=$(cd "$prefix" && find . -mindepth 1)
[[ $left == ./include ]] || { echo "the uninstall left: $left"; exit 1; }
echo "C interface installs (${size} KiB, stripped), is found by find_package and pkg-config" \
  "(${examples[*]}), and uninstalls"
