#!/usr/bin/env bash
# Measures how much of src/server and src/transfer a fuzz run reaches: fuzzes for SECONDS (default
# 60) into a fresh corpus with scripts/fuzz.sh, replays that corpus and the saved one through a
# build of fuzz_replay with clang's source-based coverage (in build/fuzz-coverage), and prints
# llvm-cov's report per file.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh fuzz

out=build/fuzz-coverage
rm -rf "$out/corpus"
mkdir -p "$out/corpus"
FUZZ_CORPUS="$out/corpus" scripts/fuzz.sh "$seconds"

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" -DKESTRUNE_BUILD_UI=OFF >/dev/null
cmake --build "$out" --target fuzz_replay -j"$(nproc)"

if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
rm -f "$out/replay.profraw"
LLVM_PROFILE_FILE="$out/replay.profraw" "$out/tests/fuzz/fuzz_replay" tests/fuzz/corpus "$out/corpus"
llvm-profdata-14 merge -sparse "$out/replay.profraw" -o "$out/replay.profdata"
llvm-cov-14 report "$out/tests/fuzz/fuzz_replay" -instr-profile="$out/replay.profdata" \
    -show-region-summary=false -show-branch-summary=false "$PWD/src/server" "$PWD/src/transfer"
