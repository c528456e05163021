#!/usr/bin/env bash
# Takes the screenshots the shell's Xvfb tests compare with: each mode, and the designer with the
# sample template open. The probe (built with the tests) runs on a private Xvfb of the tests'
# size; each picture is the root window at a quarter of its size.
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
