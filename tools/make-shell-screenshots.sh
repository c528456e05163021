#!/usr/bin/env bash
# Takes the screenshots the shell's Xvfb test compares each mode with: the probe (built with the
# tests) on a private Xvfb of the tests' size, each mode's root window at a quarter of its size.
# Run it after a change to the main window's look, and check the pictures in.
#   tools/make-shell-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
probe_start tests/app/shell_xprobe tests/app/screenshots "${1:-}"

for mode in 1 2; do
    ask "mode $mode" "mode $mode"
    ask "shoot $out/mode$mode.png" shot
done
probe_finish
