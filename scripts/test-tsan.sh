#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the unit tests with ThreadSanitizer (in build/tsan) and runs them: among them the data
# path's, whose uploads go back and forth between the event loop and worker threads, and the
# tests that end an upload while each of its workers runs. A data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mapfile -t tests < <(sed -n 's/^kestrune_add_qtest(\(tst_[a-z_]*\) .*/\1/p' tests/unit/CMakeLists.txt)
flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DKESTRUNE_BUILD_UI=OFF >/dev/null
cmake --build build/tsan --target "${tests[@]}" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Debian's Qt is not built with ThreadSanitizer: what Qt's own code does is left out of the
# analysis (ignore_noninstrumented_modules), and tests/tsan.supp names the reports inside Qt that
# would still come; see there.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp"
export KESTRUNE_SANITIZERS=1
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir build/tsan --output-on-failure --timeout 900 -j2 -R "$regex"
