#!/usr/bin/env bash
# The accumulator sink when memory runs out, tried wide: a scan of 24 files to the loopback test accumulator with one
# failed allocation of the program's main thread at POINTS spread points of the run (default 600), each walker
# (the test AccumulatorRunWithoutMemory of scanner_whole_run_tests, which runs a few dozen points under CTest).
# Prints, per walker, the runs, how many ended with exit 0, how many had every record received exactly once, and
# how many gave a record's out-of-memory line or made the registration or the report twice.
#
#   bench/run_accumulator_memory_sweep.sh                 # Release build in build/release, 600 points
#   POINTS=200 BUILD=build/test SKIP_BUILD=1 bench/run_accumulator_memory_sweep.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$repo/build/release}
if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target scanner_whole_run_tests tessaval-fs-scanner >/dev/null
fi
SPREAD_POINTS=${POINTS:-600} "$build/fs-scanner/bin/scanner-main/tests/scanner_whole_run_tests" \
  --gtest_filter='AccumulatorRunWithoutMemory.*'
