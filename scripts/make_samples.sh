#!/usr/bin/env bash
# Regenerates the bundled samples in samples/ with sox. The output is the same
# on every run: no dither, no comment chunk (it would carry a time stamp).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p samples

# Stereo, 16-bit, 44.1 kHz AIFF: two tones, half a second.
sox -D -n -r 44100 -b 16 -c 2 --comment "" -t aiff samples/tone-stereo-16bit.aiff \
  synth 0.5 sine 440 sine 660 gain -6

# Mono, 24-bit, 48 kHz AIFF-C (compression type NONE): a falling sweep.
sox -D -n -r 48000 -b 24 -c 1 --comment "" -t aifc samples/sweep-mono-24bit.aifc \
  synth 0.5 sine 2000-200 gain -6

# Six channels, 16-bit, 8 kHz AIFF: one tone per channel, a quarter second.
# With KAV_MULTIPLE_SEQUENCES=true (or sonolith --mono-streams) the plug-in
# offers it as six single-channel streams.
sox -D -n -r 8000 -b 16 -c 6 --comment "" -t aiff samples/tones-6ch-16bit.aiff \
  synth 0.25 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 gain -6
