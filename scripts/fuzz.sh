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
# The sanitizer keeps freed blocks aside to catch late uses, 256 MB by default, and never gives the
# pages of its size classes back: over an hour the mix of sizes shifts and the process grows to
# several times its live heap. A smaller quarantine still catches a use soon after a free.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=64:allocator_release_to_os_interval_ms=1000
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzzer=build/fuzz/tests/fuzz/fuzz_commands
common=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -artifact_prefix=build/fuzz/artifacts/
        -dict=tests/fuzz/commands.dict)
echo "fuzz: replaying tests/fuzz/corpus"
"$fuzzer" "${common[@]}" -runs=0 tests/fuzz/corpus
echo "fuzz: fuzzing for ${seconds} s"
# The target's pace and size over the run, sixty times in a long one: a target that grows or
# slows down finds less the longer it runs.
export KESTRUNE_FUZZ_REPORT=$(( seconds / 60 > 10 ? seconds / 60 : 10 ))
log=build/fuzz/fuzz.log
set +e
"$fuzzer" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$corpus" tests/fuzz/corpus 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
echo "fuzz: pace and memory over the run (from $log):"
grep '^fuzz pace:' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "fuzz: a crash; keep its input from build/fuzz/artifacts/ in tests/fuzz/corpus once fixed" >&2
    exit 1
fi
