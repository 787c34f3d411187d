#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs the server on port 2121 with ./uploads as its folder:
# with the window where there is a display, headless otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh Release
mkdir -p uploads
port=${PORT:-2121}
echo
echo "Upload folder: $PWD/uploads"
echo "Send a file:   curl -T FILE --ftp-port 127.0.0.1 ftp://127.0.0.1:$port/"
echo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Opening the window (a display was found)."
    exec build/Release/bin/kestruneftp --port "$port" --root uploads --log kesftplog.txt "$@"
fi
echo "No display: running headless. Stop with Ctrl+C."
exec build/Release/bin/kestruneftp --headless --port "$port" --root uploads --log kesftplog.txt "$@"
