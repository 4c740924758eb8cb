#!/usr/bin/env bash
# The main job: install what the plug-in and the tool need, build those two
# alone (no tests, no benchmarks) in build-main/, and let the tool import the
# bundled sample through the plug-in: the registered formats, the sample's
# description, and every frame of it decoded into build-main/tone-stereo-16bit.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-main -DSONOLITH_TESTS=OFF -DSONOLITH_BENCH=OFF
build-main/sonolith formats
build-main/sonolith info samples/tone-stereo-16bit.aiff
build-main/sonolith decode samples/tone-stereo-16bit.aiff -o build-main/tone-stereo-16bit.wav
echo "main: decoded samples/tone-stereo-16bit.aiff into build-main/tone-stereo-16bit.wav"
