#!/usr/bin/env bash
# Takes the screenshots the controls' Xvfb test compares with: the probe (built with the tests)
# on a private Xvfb of the tests' size, each pop-up as the screen shows it. Run it after a change
# to a control's look, and check the pictures in.
#   tools/make-controls-screenshots.sh [build folder, default build/test]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
probe=$build/tests/controls/controls_xprobe
out=$here/tests/controls/screenshots
[ -x "$probe" ] || { echo "no $probe: build the target controls_xprobe first" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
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
export DISPLAY=":$number"

# The probe reads its commands from a pipe and answers on its standard output.
coproc PROBE { QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" ASAN_OPTIONS=detect_leaks=0 "$probe"; }
reply=
expect() { while read -r -t 60 reply <&"${PROBE[0]}"; do [[ $reply == "$1"* ]] && return 0; done; echo "no \"$1\"" >&2; exit 1; }
ask() { echo "$1" >&"${PROBE[1]}"; expect "${2:-${1%% *}}"; }
expect ready

# The slider's pop-up, opened by a click on the arrow at the value 0, as the test opens it.
ask slider
read -r _ _ _ _ _ ax ay <<<"$reply"
ask "set 0"
xdotool mousemove --sync "$ax" "$ay" click 1
for _ in $(seq 200); do ask popup; [[ $reply == "popup 1 "*" 1" ]] && break; sleep 0.05; done
[[ $reply == "popup 1 "*" 1" ]] || { echo "the slider's pop-up did not open" >&2; exit 1; }
ask "shoot slider-popup $out/slider-popup.png" shot
xdotool mousemove --sync 900 900 click 1

echo quit >&"${PROBE[1]}"
wait "$PROBE_PID" || true
ls -l "$out"
