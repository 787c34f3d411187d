#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds into build/<type> (Release by default). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-Release}
shift || true
cmake -S . -B "build/$type" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "build/$type" -j"$(nproc)"
