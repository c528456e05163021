#!/usr/bin/env bash
# Takes the screenshot the bitmap mask dialog's Xvfb test compares its preview with: the probe
# (built with the tests) on a private Xvfb of the tests' size, the background clicked as the test
# does it, the preview shot at a quarter of its size. Run it after a change to the preview's look,
# and check the picture in.
#   tools/make-picture-dialog-screenshots.sh [build folder, default build/test]
set -euo pipefail
# shellcheck source=tools/xvfb-probe-lib.sh
. "$(dirname "$0")/xvfb-probe-lib.sh"
probe_start tests/controls/pictures/pictures_xprobe tests/controls/pictures/screenshots "${1:-}"

ask where preview
expect background
read -r _ x y <<<"$reply"
xdotool mousemove "$x" "$y" click 1
# The click reaches the dialog through the server: ask until it has taken it.
for _ in $(seq 100); do
    ask state
    [ "$reply" = "state 1" ] && break
done
[ "$reply" = "state 1" ] || { echo "the click picked no colour" >&2; exit 1; }
ask "shoot $out/bitmap-mask-preview.png" shot
probe_finish
