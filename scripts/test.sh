#!/usr/bin/env bash
# Every test: set up, run the fuzz targets over a fixed number of inputs, then
# build and run the whole suite in the release build and in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the threaded tests
# in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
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

# ThreadSanitizer: only the threaded tests and what they load are built. A
# target named here that the tree does not have (renamed by another change)
# fails the run, so that no threaded test silently drops out of it.
# The install test among host_cli_test's cases runs cpack, whose preinstall
# step would build the whole tree (one job at a time): the tree skips that
# step, and the targets the install rules install are built here instead.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOLITH_TSAN=ON -DSONOLITH_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
known_targets=$(cmake --build build-tsan --target help)
# host_cli_test runs the host's folder check, several threads on one plug-in;
# sonolith_tool and sonolith_kit are what its install test installs.
tsan_targets=(plugin_concurrency_test conversion_kernels_concurrency_test services_test host_cli_test sonolith_tool sonolith_kit)
for target in "${tsan_targets[@]}"; do
  if ! grep -qw -- "$target" <<<"$known_targets"; then
    echo "test.sh: the ThreadSanitizer tree has no target $target" >&2
    exit 1
  fi
done
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
tsan_tests="^($(IFS='|'; echo "${tsan_targets[*]}"))(_.*)?\$"
# This ThreadSanitizer cannot always map its shadow memory beside a randomised
# address space: with more than 28 bits of mmap randomisation it never can, and
# with 28 some runs fail at random ("failed to allocate ... (errno: 12)"). The
# tests run without randomisation wherever setarch can turn it off.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
elif [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
  echo "test.sh: setarch cannot turn off address randomisation, which this ThreadSanitizer needs" >&2
  exit 1
fi
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=0 exitcode=66 history_size=7" \
   "${no_aslr[@]}" ctest --output-on-failure -j"$jobs" -R "$tsan_tests")
