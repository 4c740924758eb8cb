#!/usr/bin/env bash
# Every test: set up, run the fuzz targets over a fixed number of inputs, then
# build and run the whole suite in the release build and in the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

fuzzlog=$(mktemp)
if ! scripts/fuzz.sh 20000 >"$fuzzlog" 2>&1; then
  tail -n 80 "$fuzzlog"
  echo "fuzzing found a failure" >&2
  exit 1
fi
tail -n 1 "$fuzzlog"
rm -f "$fuzzlog"

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

scripts/build.sh build-sanitize -DSONOLITH_SANITIZE=ON -DSONOLITH_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")
