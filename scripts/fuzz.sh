#!/usr/bin/env bash
# scripts/fuzz.sh [RUNS]: builds the fuzz targets with clang and runs each for
# RUNS inputs (default 20000) from a seed corpus of small generated files.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOLITH_FUZZ=ON \
  -DSONOLITH_TESTS=OFF -DSONOLITH_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target host_path_fuzzer

corpus=build-fuzz/corpus
rm -rf "$corpus" && mkdir -p "$corpus"
seeds=$(mktemp -d)
sox -n -r 8000 -c 2 -b 16 "$seeds/s16.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -b 24 "$seeds/s24.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 3 -b 8 "$seeds/s8.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 2 -e floating-point -b 32 "$seeds/f32.aifc" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -e u-law "$seeds/ulaw.aifc" synth 0.01 sine 440 2>/dev/null
i=0
for f in "$seeds"/*; do
  for config in 0 1 2; do
    { printf "\\x$(printf %02x $config)\\x01"; cat "$f"; } > "$corpus/seed-$i-$config"
  done
  i=$((i + 1))
done
rm -rf "$seeds"
ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/host_path_fuzzer -runs="$runs" -seed=1 -max_len=4096 \
  -rss_limit_mb=4096 "$corpus"
