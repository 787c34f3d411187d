#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures how much of src/server and src/transfer (and src/store, where it exists) a fuzz run
# reaches: fuzzes for SECONDS (default 60) into a fresh corpus with scripts/fuzz.sh, replays that
# corpus and the saved one through a build of fuzz_replay with clang's source-based coverage (in
# build/fuzz-coverage), and prints llvm-cov's report per file, then the lines reached per folder.
# MODE holds every input to one setup of the server: plain, passive, tls (offered; active data
# connections), tls-passive, two (two clients at once), or a number standing for the inputs' first
# byte (tests/fuzz/FuzzCommands.cpp). The default, mixed, lets each input choose.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
mode=${2:-mixed}
case "$mode" in
    mixed) flags= ;;
    plain) flags=0 ;;
    passive) flags=1 ;;
    tls) flags=2 ;;
    tls-passive) flags=3 ;;
    two) flags=8 ;;
    [0-9] | [0-9][0-9] | [0-9][0-9][0-9]) flags=$mode ;;
    *) echo "fuzz-coverage: unknown mode $mode" >&2; exit 2 ;;
esac
if [ -n "$flags" ]; then export KESTRUNE_FUZZ_MODE=$flags; else unset KESTRUNE_FUZZ_MODE; fi
scripts/install-deps.sh fuzz

out=build/fuzz-coverage
corpus=$out/corpus-$mode
rm -rf "$corpus"
mkdir -p "$corpus"
FUZZ_CORPUS="$corpus" scripts/fuzz.sh "$seconds"

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" -DKESTRUNE_BUILD_UI=OFF >/dev/null
cmake --build "$out" --target fuzz_replay -j"$(nproc)"

if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
profile=$out/replay-$mode
rm -f "$profile.profraw"
LLVM_PROFILE_FILE="$profile.profraw" "$out/tests/fuzz/fuzz_replay" tests/fuzz/corpus "$corpus"
llvm-profdata-14 merge -sparse "$profile.profraw" -o "$profile.profdata"

folders=()
for folder in server transfer store; do
    if [ -d "src/$folder" ]; then folders+=("$PWD/src/$folder"); fi
done
report() {
    llvm-cov-14 report "$out/tests/fuzz/fuzz_replay" -instr-profile="$profile.profdata" \
        -show-region-summary=false -show-branch-summary=false "$@"
}
report "${folders[@]}"
echo
# TOTAL's columns: functions, missed, cover, lines, missed, cover.
for folder in "${folders[@]}"; do
    report "$folder" | awk -v name="src/${folder##*/}" -v mode="$mode" -v s="$seconds" \
        '$1 == "TOTAL" { printf "fuzz-coverage: %s, %s s: %s %d of %d lines (%s)\n",
                         mode, s, name, $5 - $6, $5, $7 }'
done
