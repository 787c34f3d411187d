#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (in build/sanitize) and
# runs the whole test suite on that build, so that a memory or undefined-behaviour fault reached by
# any test fails the run. The soak is left out: the sanitizers' own bookkeeping grows the memory
# it measures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/sanitize -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KESTRUNE_SANITIZERS=1  # tests that measure memory leave that to the plain build
ctest --test-dir build/sanitize --output-on-failure --timeout 900 -j2 -E '^hostile_soak$'
