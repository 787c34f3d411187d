#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Saves docs/window.png, the real window on a virtual X display, listening, after one upload; and
# beside it settings.png, how-to-connect.png and transfers.png, the windows of the Server menu,
# with a few real uploads in the list and one still arriving.
# Then drop-page.png and drop-page-phone.png: the drop page in headless Chromium, at a desktop's
# and a phone's width, with uploads stored, replaced, refused and arriving.
# Usage: scripts/screenshot.sh [output.png]   (KESTRUNEFTP names another built program)
#        scripts/screenshot.sh --page         (only the drop page's pictures; no display needed)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${KESTRUNEFTP:-build/Release/bin/kestruneftp}
out=${1:-docs/window.png}

# The page's pictures, beside $out.
page_pictures() {
    local dir port
    dir=$(mktemp -d -t kestruneftp-page-XXXXXX)
    mkdir -p "$dir/root/holiday/2026/Holiday" "$dir/Holiday/Beach" "$dir/Holiday/Videos" "$dir/phone"
    head -c 2400000 /dev/urandom >"$dir/Holiday/Beach/sunset.jpg"
    head -c 900000 /dev/urandom >"$dir/Holiday/Beach/waves.jpg"
    head -c 640000 /dev/urandom >"$dir/Holiday/Menü.pdf"
    head -c 40000000 /dev/urandom >"$dir/Holiday/Videos/ferry.mp4"
    printf 'x' >"$dir/Holiday/invoice"$'\xe2\x80\xae'"fdp.exe"  # a name that reads as another: refused
    printf 'an earlier menu' >"$dir/root/holiday/2026/Holiday/Menü.pdf"
    head -c 1800000 /dev/urandom >"$dir/phone/IMG_2041.jpg"
    head -c 30000000 /dev/urandom >"$dir/phone/VID_2042.mp4"
    "$binary" --headless --bind 127.0.0.1 --port 0 --http 0 --tls off --root "$dir/root" --log "$dir/log.txt" \
        >"$dir/status.txt" 2>&1 &
    local server=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/.*Uploads over HTTPS* - port \([0-9]*\).*/\1/p' "$dir/status.txt" | head -1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        kill "$server" 2>/dev/null || true
        echo "screenshot: the server named no HTTP port:" >&2
        cat "$dir/status.txt" >&2
        exit 1
    fi
    LC_ALL=C.UTF-8 NODE_PATH="$(npm root -g)" node scripts/drop-page-screenshot.js \
        "http://127.0.0.1:$port/holiday/2026/" "$dir/Holiday" \
        "$(dirname "$out")/drop-page.png" "$(dirname "$out")/drop-page-phone.png" \
        "$dir/phone/IMG_2041.jpg,$dir/phone/VID_2042.mp4" || { kill "$server"; exit 1; }
    kill "$server"
    wait "$server" 2>/dev/null || true
    rm -rf "$dir"
    echo "Saved $(dirname "$out")/drop-page.png and drop-page-phone.png"
}

if [ "${1:-}" = "--page" ]; then
    out=docs/window.png
    scripts/install-deps.sh
    [ -n "${KESTRUNEFTP:-}" ] || scripts/build.sh Release
    page_pictures
    exit 0
fi

if [ "${2:-}" != "--on-display" ]; then
    scripts/install-deps.sh screenshot
    [ -n "${KESTRUNEFTP:-}" ] || scripts/build.sh Release
    exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$out" --on-display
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

# Waits for a window titled $1 and for the window manager to finish placing it; its id goes into
# $found.
settle() {
    local before="" now
    # A search stops at a window that goes away while it looks (a menu closing): look again.
    found=""
    for _ in 1 2 3 4 5; do
        found=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null |
                head -1) || true
        [ -n "$found" ] && break
        sleep 0.5
    done
    # Without a window, import would wait for someone to pick one with the mouse.
    [ -n "$found" ] || { echo "screenshot: no window \"$1\"" >&2; exit 1; }
    for _ in $(seq 50); do
        now=$(xdotool getwindowgeometry "$found")
        [ "$now" = "$before" ] && break
        before=$now
        sleep 0.2
    done
}

# Opens the Server menu (the second title of the menu bar) and picks the item $1 places from its
# end, with the keyboard: the menu bar's own geometry differs between fonts, its order does not.
server_menu_item() {
    xdotool windowactivate --sync "$window"
    xdotool mousemove --window "$window" 57 8 click 1
    sleep 0.3
    for _ in $(seq "$1"); do xdotool key Up; done
    xdotool key Return
    xdotool mousemove 0 0  # no hover highlight in the pictures
}

capture() {  # window id, file name beside $out; closes the window afterwards
    sleep 0.5
    import -frame -window "$1" "$work/shot.png"
    cp "$work/shot.png" "$(dirname "$out")/$2"
    echo "Saved $(dirname "$out")/$2"
    xdotool windowactivate --sync "$1" key Escape
}

upload() {  # curl's arguments
    curl -sS --retry 20 --retry-connrefused --retry-delay 1 --max-time 60 --ftp-port 127.0.0.1 "$@"
}

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/uploads"
# A desktop session has a locale, the bare virtual display none; dates then read as they would
# there. The window's settings start empty, whatever this account has kept.
LC_ALL=en_GB.UTF-8 XDG_CONFIG_HOME="$work/config" "$binary" --bind 127.0.0.1 --port "$port" \
    --root "$work/uploads" --log "$work/kesftplog.txt" >"$work/window.log" 2>&1 &
pids+=($!)
settle 'Kftp - Light:'
window=$found

# The switch button spans the window's width, from 69 to 20 pixels above its bottom edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT - 45)) click 1
xdotool mousemove 0 0  # no hover highlight in the picture

printf 'Hello from the screenshot script.\n' >"$work/hello.txt"
upload -T "$work/hello.txt" "ftp://127.0.0.1:$port/"
cmp -s "$work/hello.txt" "$work/uploads/hello.txt" || { echo "screenshot: the upload did not arrive" >&2; exit 1; }
sleep 1

import -frame -window "$window" "$work/window.png"
mkdir -p "$(dirname "$out")"
cp "$work/window.png" "$out"
echo "Saved $out"

# More uploads for the Transfers window: into folders, one replacing a file, one given up by its
# client and then resumed, and one still arriving when the picture is taken.
head -c 2400000 /dev/urandom >"$work/beach.jpg"
head -c 640000 /dev/urandom >"$work/notes.pdf"
head -c 90000000 /dev/urandom >"$work/holiday.mp4"
upload -T "$work/beach.jpg" --ftp-create-dirs "ftp://127.0.0.1:$port/holiday/2026/"
upload -T "$work/notes.pdf" "ftp://127.0.0.1:$port/"
upload -T "$work/hello.txt" "ftp://127.0.0.1:$port/"
curl -sS --limit-rate 300k --max-time 2 --ftp-port 127.0.0.1 -T "$work/holiday.mp4" \
    "ftp://127.0.0.1:$port/" 2>/dev/null || true
upload -C - -T "$work/holiday.mp4" "ftp://127.0.0.1:$port/"
upload -T "$work/holiday.mp4" --limit-rate 400k "ftp://127.0.0.1:$port/holiday/" 2>/dev/null &
pids+=($!)
sleep 3

server_menu_item 1
settle Transfers
capture "$found" transfers.png
server_menu_item 2
settle 'How to connect'
capture "$found" how-to-connect.png
server_menu_item 3
settle Settings
capture "$found" settings.png

page_pictures
