#!/usr/bin/env bash
# Checks the installed C interface: `cmake --install` of the release build's component lumira into
# a scratch prefix, then the C example built against that prefix alone, once through
# find_package(lumira) and once through pkg-config. Both programs must print what the in-tree
# example prints.
# Usage: c_install.sh <source root> (the release build in <source root>/build must exist).
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$root/build" --prefix "$prefix" --component lumira >/dev/null
for f in include/lumira.h lib/liblumira.so lib/cmake/lumira/lumiraConfig.cmake lib/pkgconfig/lumira.pc; do
  [[ -e "$prefix/$f" ]] || { echo "not installed: $f"; exit 1; }
done
expected=$("$root/build/examples/c/c_stream")

cmake -S "$root/examples/c" -B "$work/by-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
[[ "$("$work/by-cmake/c_stream")" == "$expected" ]] || { echo "find_package consumer printed otherwise"; exit 1; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic-errors $(pkg-config --cflags lumira) "$root/examples/c/stream.c" \
  -o "$work/by-pkg-config" $(pkg-config --libs lumira)
[[ "$(LD_LIBRARY_PATH=$prefix/lib "$work/by-pkg-config")" == "$expected" ]] \
  || { echo "pkg-config consumer printed otherwise"; exit 1; }
echo "C interface installs and is found by find_package and pkg-config"
