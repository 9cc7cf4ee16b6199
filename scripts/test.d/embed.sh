#!/usr/bin/env bash
# Builds a project that embeds the checkout with add_subdirectory, as the README says, and checks
# that it follows CMake's conventions for a subproject: without a build type of its own and with
# GoogleTest and Google Benchmark made unfindable, it configures and builds; it leaves the
# project's cache without a build type and with the library's tests, benchmarks, examples, Python
# modules, profile-guided build and install rules off; every source compiles exactly once, the
# core's all of them; and its two programs, one on lumira::core (C++), one on lumira::lumira (C),
# print what the release build's demo and C example print. No build type means no optimisation,
# the quickest compile of the core.
# Usage: embed.sh <source root> (the release build in <source root>/build must exist).
set -euo pipefail
shopt -s nullglob
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)
add_subdirectory("$root" tavrin_lumira EXCLUDE_FROM_ALL)
add_executable(demo_cpp "$root/examples/demo.cpp")
target_link_libraries(demo_cpp PRIVATE lumira::core)
add_executable(stream_c "$root/examples/c/stream.c")
target_link_libraries(stream_c PRIVATE lumira::lumira)
EOF

cmake -S "$work/consumer" -B "$work/build" -G Ninja --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" \
  || { cat "$work/configure.log"; echo "the embedding project does not configure"; exit 1; }

cache=$work/build/CMakeCache.txt
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$cache" || { grep CMAKE_BUILD_TYPE "$cache"; echo "the build type was set"; exit 1; }
for option in TESTS BENCH EXAMPLES PYTHON PGO INSTALL; do
  grep -qx "LUMIRA_$option:BOOL=OFF" "$cache" || { echo "LUMIRA_$option is not off when embedded"; exit 1; }
done

started=$SECONDS
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" \
  || { tail -40 "$work/build.log"; echo "the embedding project does not build"; exit 1; }
seconds=$((SECONDS - started))

# Every source compiles once (the core's each once, whatever it holds), and no profile-guided or
# instrumented copy of the project is built beside it.
compiled=$(ninja -C "$work/build" -t commands | grep -oE ' -c [^ ]+' | sed 's/^ -c //' | sort)
twice=$(uniq -d <<<"$compiled")
[[ -z $twice ]] || { echo "compiled more than once: $twice"; exit 1; }
read -ra core_dirs < <(sed -n 's/^set(LUMIRA_CORE_DIRS \(.*\))$/\1/p' "$root/src/CMakeLists.txt")
for dir in "${core_dirs[@]}"; do
  for source in "$root/src/$dir"/*.cpp; do
    grep -qxF "$source" <<<"$compiled" || { echo "not compiled: $source"; exit 1; }
  done
done
objects=$(wc -l <<<"$compiled")
[[ ! -e $work/build/tavrin_lumira/pgo-train ]] || { echo "the embedded build made a profile-guided copy"; exit 1; }

[[ "$("$work/build/demo_cpp")" == "$("$root/build/examples/demo")" ]] || { echo "the embedded C++ program printed otherwise"; exit 1; }
[[ "$("$work/build/stream_c")" == "$("$root/build/examples/c/c_stream")" ]] || { echo "the embedded C program printed otherwise"; exit 1; }
echo "an add_subdirectory project builds the core once with its own settings ($objects objects in $seconds s), without GoogleTest"
