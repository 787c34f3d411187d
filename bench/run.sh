#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmarks KestruneFTP against vsftpd, pure-ftpd, pyftpdlib and the loopback limits on this
# machine: installs the peers, builds in Release, measures, prints a table and writes
# bench/results/<date>.md with a chart (docs/bench-chart.png). Needs root: the peers change root
# and mount.
#   bench/run.sh                          the full run, about 10 to 15 minutes on two cores
#   bench/run.sh --quick                  a small file and few rounds: checks every step still works
#   bench/run.sh --quick --binary FILE    the same with an existing build, skipping the Release one
# bench/bench.py --help lists the other options.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
if [[ " $* " != *" --binary "* ]]; then
    scripts/build.sh Release
fi
exec /usr/bin/python3 bench/bench.py "$@"
