#!/usr/bin/env bash
# Takes the screenshot the text dialog's Xvfb test compares the dialog with: the probe (built with
# the tests) on a private Xvfb of the tests' size, typed into and made bold through X as the test
# does it. Run it after a change to the dialog's look, and check the picture in.
#   tools/make-text-dialog-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
probe_start tests/designer/text_dialog_xprobe tests/designer/screenshots "${1:-}"

ask "place 40 40" placed
IFS='|' read -r _ frame bold _ <<<"${reply#placed }"
read -r fx fy fw fh <<<"$frame"
read -r bx by bw bh <<<"$bold"
xdotool mousemove $((fx + fw - 5)) $((fy + fh / 2)) click 1
expect "selection 11 11"
xdotool type --delay 30 " day 2026"
expect "selection 20 20"
xdotool key --delay 30 shift+Left shift+Left shift+Left shift+Left
expect "selection 16 20"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
ask "shoot $out/text-dialog.png" shot
probe_finish
