#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The full soak: SESSIONS (default 10,000) sequential sessions with uploads against the Release
# build, after which the server's open descriptors and resident memory must be back where they
# were after its first 100 sessions. The test command runs a reduced form (tests/hostile).
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-10000}
scripts/install-deps.sh
scripts/build.sh Release
KESTRUNEFTP=build/Release/bin/kestruneftp PYTHONDONTWRITEBYTECODE=1 \
    exec /usr/bin/python3 tests/hostile/soak.py --sessions "$sessions" --minutes 30
