#!/usr/bin/env bash
# Takes the screenshots the shell's Xvfb test compares each mode with: the probe (built with the
# tests) on a private Xvfb of the tests' size, each mode's root window at a quarter of its size.
# Run it after a change to the main window's look, and check the pictures in.
#   tools/make-shell-screenshots.sh [build folder, default build/test]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
probe=$build/tests/app/shell_xprobe
out=$here/tests/app/screenshots
[ -x "$probe" ] || { echo "no $probe: build the target shell_xprobe first" >&2; exit 1; }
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

# The probe reads its commands from a pipe and answers on its standard output.
coproc PROBE { DISPLAY=":$number" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" \
               ASAN_OPTIONS=detect_leaks=0 "$probe"; }
expect() { local line; while read -r -t 60 line <&"${PROBE[0]}"; do [[ $line == "$1"* ]] && return 0; done; echo "no \"$1\"" >&2; exit 1; }
expect ready
for mode in 1 2; do
    echo "mode $mode" >&"${PROBE[1]}"; expect "mode $mode"
    echo "shoot $out/mode$mode.png" >&"${PROBE[1]}"; expect shot
done
echo quit >&"${PROBE[1]}"
wait "$PROBE_PID" || true
ls -l "$out"
