#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the command-path fuzz target with clang under AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer (in build/fuzz), replays the saved corpus, then fuzzes for SECONDS (default 60).
# A crash fails the run; its input is left in build/fuzz/artifacts for tests/fuzz/corpus.
# New inputs go to build/fuzz/corpus, or to the folder FUZZ_CORPUS names.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
corpus=${FUZZ_CORPUS:-build/fuzz/corpus}
scripts/install-deps.sh fuzz

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g -O1"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$flags" \
    -DKESTRUNE_BUILD_UI=OFF -DKESTRUNE_FUZZ=ON >/dev/null
cmake --build build/fuzz --target fuzz_commands -j"$(nproc)"

mkdir -p "$corpus" build/fuzz/artifacts
# Each finished upload is synced to disk; in memory the fuzzer runs many times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzzer=build/fuzz/tests/fuzz/fuzz_commands
common=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -artifact_prefix=build/fuzz/artifacts/
        -dict=tests/fuzz/commands.dict)
echo "fuzz: replaying tests/fuzz/corpus"
"$fuzzer" "${common[@]}" -runs=0 tests/fuzz/corpus
echo "fuzz: fuzzing for ${seconds} s"
if ! "$fuzzer" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        "$corpus" tests/fuzz/corpus; then
    echo "fuzz: a crash; keep its input from build/fuzz/artifacts/ in tests/fuzz/corpus once fixed" >&2
    exit 1
fi
