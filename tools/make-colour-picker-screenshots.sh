#!/usr/bin/env bash
# Takes the screenshot the colour picker's Xvfb test compares its pop-up with: the probe (built
# with the tests) on a private Xvfb of the tests' size, the pop-up opened by a click as the test
# does it. Run it after a change to the pop-up's look, and check the picture in.
#   tools/make-colour-picker-screenshots.sh [build folder, default build/test]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
probe=$build/tests/controls/colour_picker_xprobe
out=$here/tests/controls/screenshots
[ -x "$probe" ] || { echo "no $probe: build the target colour_picker_xprobe first" >&2; exit 1; }
mkdir -p "$out"

number=93
while [ -e /tmp/.X11-unix/X$number ] || [ -e /tmp/.X$number-lock ]; do number=$((number + 1)); done
home=$(mktemp -d)
chmod 700 "$home"
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$number ] && break; sleep 0.05; done

coproc PROBE { DISPLAY=":$number" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" \
               ASAN_OPTIONS=detect_leaks=0 "$probe"; }
expect() { local line; while read -r -t 60 line <&"${PROBE[0]}"; do [[ $line == "$1"* ]] && { REPLY=$line; return 0; }; done; echo "no \"$1\"" >&2; exit 1; }
expect ready
echo "place 300 1000" >&"${PROBE[1]}"; expect placed
read -r _ x y w h <<<"$REPLY"
DISPLAY=":$number" xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
expect popup
echo "shoot $out/colour-popup.png" >&"${PROBE[1]}"; expect shot
echo quit >&"${PROBE[1]}"
wait "$PROBE_PID" || true
ls -l "$out"
