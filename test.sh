#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan into build/test, runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# A clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
# -O1 with line tables only: quick to build, and sanitizer reports still name file and line.
# Unity batches (BRACKMOOR_UNITY): a cold build, as in CI, parses the Qt and GoogleTest headers
# once per batch of files rather than once per file. BRACKMOOR_UNITY=OFF ./test.sh builds file by
# file, for many small edits in a row.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRACKMOOR_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DBRACKMOOR_TESTS=ON -DBRACKMOOR_BENCHMARKS=OFF -DBRACKMOOR_UNITY="${BRACKMOOR_UNITY:-ON}" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build/test -j "$jobs"
# A file that compiles only inside its unity batch (an include or using-declaration another file
# of the batch brings) stops the build file by file: the files changed on this branch, or by the
# last commit, are compiled once more, each alone.
if [ "${BRACKMOOR_UNITY:-ON}" = ON ]; then
  python3 tools/compile-alone.py build/test
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each test executable leaves its results (what it skipped, and why) in test-results/.
rm -rf build/test/test-results
GTEST_OUTPUT="xml:$PWD/build/test/test-results/" \
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 900 "$@"

# The heap's own paths, which a sanitizer's allocator stands in for: the huge-page advice, the
# large blocks mapped on their own, the warm-ups, the memory kept after a close and the peak memory
# of a print held against another's in the same run. Their tests
# skip in the sanitizer builds, so a plain optimised build of the executables that hold them runs
# them here: the foundation's tests whole, and the print and shell tests that follow the heap.
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DBRACKMOOR_TESTS=ON -DBRACKMOOR_BENCHMARKS=OFF \
      -DBRACKMOOR_UNITY="${BRACKMOOR_UNITY:-ON}" > build/plain-configure.log
cmake --build build/plain --target foundation_tests print_tests app_tests -j "$jobs"
rm -rf build/plain/test-results
ctest --test-dir build/plain --output-on-failure -j "$jobs" --timeout 900 -R '^foundation'
GTEST_FILTER='PrintWarmUp*:HeapWarmUp*:FreedMemoryRelease*:LongNamePrint*' \
  ctest --test-dir build/plain --output-on-failure -j "$jobs" --timeout 900 -R '^(print|app):'

# The arrangement jobs' worker threads and the open's section parsers under ThreadSanitizer: a
# small clang build of only the libraries and tests they need, run on the job tests, on the
# section parsing's own tests (its kept workers among them) and on the open that parses a job's
# sections on worker threads.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRACKMOOR_TSAN=ON \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DBRACKMOOR_TESTS=ON -DBRACKMOOR_BENCHMARKS=OFF -DBRACKMOOR_UNITY="${BRACKMOOR_UNITY:-ON}" > build/tsan-configure.log
  cmake --build build/tsan --target pages_arrangement_tests foundation_tests document_open_tests -j "$jobs"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    build/tsan/tests/pages/arrangement/pages_arrangement_tests --gtest_filter='ArrangementJob*' --gtest_brief=1
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    build/tsan/tests/foundation/foundation_tests --gtest_filter='SectionParsing*' --gtest_brief=1
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    build/tsan/tests/document/open/document_open_tests --gtest_brief=1
else
  echo "clang++ not found: the ThreadSanitizer run of the arrangement job tests is skipped"
fi

# The fuzz targets' coverage hooks: a small clang libFuzzer build of the storage reader's target,
# whose seed corpus is replayed once (no fuzzing) and its coverage reported library by library.
# It fails when a library object lacks the coverage counters, which leaves libFuzzer blind.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRACKMOOR_LIBFUZZER=ON \
        -DBRACKMOOR_SANITIZE=ON -DBRACKMOOR_TESTS=ON -DBRACKMOOR_BENCHMARKS=OFF \
        -DBRACKMOOR_UNITY="${BRACKMOOR_UNITY:-ON}" > build/fuzz-configure.log
  cmake --build build/fuzz --target storage_reader_fuzzer -j "$jobs"
  tools/fuzz-coverage.py build/fuzz storage_reader_fuzzer
fi

# CTest counts an executable whose tests skipped as passed: say which skipped, and why (the
# printer tests, for one, need root for their private CUPS queue).
python3 tools/skipped-tests.py build/test "Sanitizer build"
python3 tools/skipped-tests.py build/plain "Plain build"
