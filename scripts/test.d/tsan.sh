#!/usr/bin/env bash
# Renders from many threads under ThreadSanitizer: builds only test_templating with clang and
# -fsanitize=thread in its own build directory (build-tsan) and runs only the render concurrency
# test, which races 8 threads through every built-in template, their one-time compilation
# included.
# Usage: tsan.sh <source root>
set -euo pipefail
root=$1
build=$root/build-tsan
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DLUMIRA_PYTHON=OFF -DLUMIRA_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${LUMIRA_JOBS:-$(nproc)}" --target test_templating
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/tests/test_templating" --gtest_filter='RenderConcurrency.*' --gtest_brief=1
