#!/usr/bin/env bash
# Takes the screenshots the shell's Xvfb tests compare with: the probe (built with the tests) on a
# private Xvfb of the tests' size, each mode's root window at a quarter of its size, and the
# designer with the sample template open; then the newcomer's sample job (make_sample_job
# --newcomer) with its second folder chosen and that folder's second subject selected.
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
# The designer with the sample template open, as the designer's Xvfb test opens it.
sample=$(mktemp -d)
ask "sample $sample/sample.vdt" "sample 1"
ask "opendesign $sample/sample.vdt" "opened 1"
ask "shoot $out/designer.png" shot
rm -rf "$sample"
probe_finish

# The newcomer's path: the sample opened, a click on the second folder's name, a click on its
# second subject's row, the preview done.
build=${1:-$here/build/test}
probe_cleanup
sample=$(mktemp -d)
ASAN_OPTIONS=detect_leaks=0 "$build/tools/sample-job/make_sample_job" --newcomer "$sample" >/dev/null
chmod 700 "$sample/config"
probe_start tests/app/shell_xprobe tests/app/screenshots "${1:-}" "$sample/config" "$sample/Newcomer.qrx"
trap 'probe_cleanup; rm -rf "$sample"' EXIT
ask "rect folder 2" rect
read -r _ x y w h <<<"$reply"
window=$(xdotool search --onlyvisible --name '^Vintrel' | head -n 1)
xdotool windowfocus --sync "$window"
xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
# The queue view lists the chosen folder's three subjects alone once the click is handled.
until ask subjects && [ "$(wc -w <<<"$reply")" -eq 4 ]; do :; done
read -r _ _ wanted _ <<<"$reply"
ask "rect subject 2" rect
read -r _ x y w h <<<"$reply"
xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
until ask selected && [ "$reply" = "selected $wanted" ]; do :; done
until ask preview && [ "$reply" = "preview done" ]; do :; done
ask "shoot $out/newcomer.png" shot
probe_finish
