#!/usr/bin/env bash
# Takes the screenshot the designer canvas's Xvfb test compares with: the probe (built with the
# tests) on a private Xvfb of the tests' size, its red object dragged by xdotool as the test does
# it, then the canvas with rulers, grid, cut marks and the selection. Run it after a change to
# the canvas's look, and check the picture in.
#   tools/make-canvas-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
probe_start tests/designer/canvas_xprobe tests/designer/screenshots "${1:-}"

ask place placed
xdotool mousemove --sync 136 132 mousedown 1
expect selection
xdotool mousemove --sync 186 157 mousemove --sync 236 182 mouseup 1
for _ in $(seq 200); do ask "frame 1" frame; [[ $reply == "frame 3 2 2 1" ]] && break; sleep 0.05; done
[[ $reply == "frame 3 2 2 1" ]] || { echo "the drag did not land: $reply" >&2; exit 1; }
ask "shoot $out/canvas.png" shot
probe_finish
