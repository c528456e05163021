#!/usr/bin/env bash
# Installs what is needed, builds the release build into build/release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKMOOR_TESTS=OFF -DBRACKMOOR_BENCHMARKS=ON
cmake --build build/release -j "$(nproc)"
exec build/release/src/brackmoor "$@"
