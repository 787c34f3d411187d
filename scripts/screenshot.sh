#!/usr/bin/env bash
# Saves docs/window.png: the real window on a virtual X display, listening, after one upload.
# Usage: scripts/screenshot.sh [output.png]   (KESTRUNEFTP names another built program)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${KESTRUNEFTP:-build/Release/bin/kestruneftp}
out=${1:-docs/window.png}

if [ "${2:-}" != "--on-display" ]; then
    scripts/install-deps.sh screenshot
    [ -n "${KESTRUNEFTP:-}" ] || scripts/build.sh Release
    exec xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" "$0" "$out" --on-display
fi

work=$(mktemp -d -t kestruneftp-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Openbox draws every title-bar button whatever a window asks for; show only the ones ours keeps.
cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
openbox --config-file "$work/rc.xml" >/dev/null 2>&1 &
pids+=($!)

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/uploads"
# A desktop session has a locale, the bare virtual display none; dates then read as they would there.
LC_ALL=en_GB.UTF-8 "$binary" --bind 127.0.0.1 --port "$port" --root "$work/uploads" --log "$work/kesftplog.txt" >"$work/window.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name '^Kftp - Light:$' | head -1)
sleep 1  # let the window manager finish framing it

# The switch button spans the window's width, from 69 to 20 pixels above its bottom edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT - 45)) click 1
xdotool mousemove 0 0  # no hover highlight in the picture

printf 'Hello from the screenshot script.\n' >"$work/hello.txt"
curl -sS --retry 20 --retry-connrefused --retry-delay 1 --max-time 60 \
    -T "$work/hello.txt" --ftp-port 127.0.0.1 "ftp://127.0.0.1:$port/"
cmp -s "$work/hello.txt" "$work/uploads/hello.txt" || { echo "screenshot: the upload did not arrive" >&2; exit 1; }
sleep 1

import -frame -window "$window" "$work/window.png"
mkdir -p "$(dirname "$out")"
cp "$work/window.png" "$out"
echo "Saved $out"
