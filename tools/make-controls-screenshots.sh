#!/usr/bin/env bash
# Takes the screenshots the controls' Xvfb test compares with: the probe (built with the tests)
# on a private Xvfb of the tests' size, each pop-up as the screen shows it. Run it after a change
# to a control's look, and check the pictures in.
#   tools/make-controls-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
probe_start tests/controls/controls_xprobe tests/controls/screenshots "${1:-}"

# The slider's pop-up, opened by a click on the arrow at the value 0, as the test opens it.
ask slider
read -r _ _ _ _ _ ax ay <<<"$reply"
ask "set 0"
xdotool mousemove --sync "$ax" "$ay" click 1
for _ in $(seq 200); do ask popup; [[ $reply == "popup 1 "*" 1" ]] && break; sleep 0.05; done
[[ $reply == "popup 1 "*" 1" ]] || { echo "the slider's pop-up did not open" >&2; exit 1; }
ask "shoot slider-popup $out/slider-popup.png" shot
xdotool mousemove --sync 900 900 click 1

# The grid as the probe shows it, with the pointer away from it.
ask grid
xdotool mousemove --sync 1200 1000
ask "shoot grid $out/grid.png" shot

# The tall grid after a drag of its scroll thumb, in the test's steps, the pointer away from it.
ask tall
read -r _ _ _ _ _ _ _ tx ty <<<"$reply"
xdotool mousemove --sync "$tx" "$ty" mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove --sync "$tx" $((ty + step * 17)); done
xdotool mouseup 1 mousemove --sync 1200 1000
last=
for _ in $(seq 200); do ask scroll; [[ $reply != "scroll 0" && $reply == "$last" ]] && break; last=$reply; sleep 0.05; done
[[ $reply != "scroll 0" && $reply == "$last" ]] || { echo "the thumb drag did not scroll the grid" >&2; exit 1; }
ask "shoot tall $out/grid-thumb-drag.png" shot

probe_finish
