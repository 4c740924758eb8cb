#!/usr/bin/env bash
# The main job: set up, build, and let the reference host import the bundled
# sample through the plug-in: the registered formats, the sample's description,
# and every frame of it decoded into build/tone-stereo-16bit.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/sonolith formats
build/sonolith info samples/tone-stereo-16bit.aiff
build/sonolith decode samples/tone-stereo-16bit.aiff -o build/tone-stereo-16bit.wav
echo "main: decoded samples/tone-stereo-16bit.aiff into build/tone-stereo-16bit.wav"
