#!/usr/bin/env bash
# Prints the sample class job to PDF anew, renders every page with poppler at a low resolution and
# writes tests/data/print/sample-job-pdf/page-*.png. Run it after a deliberate change to what the
# job's pages show, look at the pictures, and check them in.
#   tools/make-sample-job-pdf-references.sh [build folder, default build/test]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
tests=$build/tests/print/print_tests
[ -x "$tests" ] || { echo "no $tests: build the target print_tests first" >&2; exit 1; }
BRACKMOOR_WRITE_GOLDEN=1 QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$tests" --gtest_filter='SampleJobPdf.EveryPageShowsAsItsReference' --gtest_brief=1
ls "$here"/tests/data/print/sample-job-pdf | wc -l
du -sh "$here"/tests/data/print/sample-job-pdf
