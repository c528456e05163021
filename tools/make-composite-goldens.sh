#!/usr/bin/env bash
# Draws the class photo of the composite golden test anew (plain and with a subject featured, at
# 300 dpi, kept at a quarter of the size) and writes tests/data/pages/golden/composite-*.png. Run
# it after a deliberate change to how composite pages draw, look at the pictures, and check them in.
#   tools/make-composite-goldens.sh [build folder, default build/test]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
tests=$build/tests/pages/pages_tests
[ -x "$tests" ] || { echo "no $tests: build the target pages_tests first" >&2; exit 1; }
BRACKMOOR_WRITE_GOLDEN=1 QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$tests" --gtest_filter='CompositeGolden.*' --gtest_brief=1
ls -l "$here"/tests/data/pages/golden/composite-*.png
