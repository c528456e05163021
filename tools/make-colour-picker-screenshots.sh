#!/usr/bin/env bash
# Takes the screenshot the colour picker's Xvfb test compares its pop-up with: the probe (built
# with the tests) on a private Xvfb of the tests' size, the pop-up opened by a click as the test
# does it. Run it after a change to the pop-up's look, and check the picture in.
#   tools/make-colour-picker-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
probe_start tests/controls/colour_picker_xprobe tests/controls/screenshots "${1:-}"

ask "place 300 1000" placed
read -r _ x y w h <<<"$reply"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
expect popup
ask "shoot $out/colour-popup.png" shot
probe_finish
