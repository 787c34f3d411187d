#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh filezilla
scripts/build.sh Debug -DKESTRUNE_WERROR=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/Debug --output-on-failure --timeout 600 -j2
scripts/test-sanitizers.sh  # the whole suite again under AddressSanitizer and UBSan
scripts/test-tsan.sh        # the unit tests under ThreadSanitizer
scripts/fuzz.sh 60          # a minute of fuzzing the command path
if [ "$(id -u)" -eq 0 ]; then
    bench/run.sh --quick --binary build/Debug/bin/kestruneftp  # the benchmark still runs end to end
else
    echo "test: benchmark against the peers skipped: vsftpd and pure-ftpd need root"
fi
bench/hostile.sh --quick --binary build/Debug/bin/kestruneftp  # and so does the hostile-client one
bench/balanced_bench.py --quick --binary build/Debug/bin/kestruneftp  # and the one behind haproxy
