#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The hostile-client benchmark: a legitimate client's upload, command round trip and the server's
# memory while others attack or load it, for one client at a time and for --max-clients 16.
#   bench/hostile.sh                          the full run (about a minute), table and chart
#   bench/hostile.sh --quick --binary FILE    small sizes with an existing build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
if [[ " $* " != *" --binary "* ]]; then
    scripts/build.sh Release
fi
exec /usr/bin/python3 bench/hostile.py "$@"
