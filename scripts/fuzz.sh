#!/usr/bin/env bash
# scripts/fuzz.sh [RUNS]: builds the fuzz targets with clang and runs each for
# RUNS inputs (default 20000) from a seed corpus of small files that sox,
# libsndfile and FFmpeg write here. A disagreement between the two in-process
# readers aborts the fuzzer like a crash, and so does a random read that
# strays from a straight decode (random_access_fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOLITH_FUZZ=ON \
  -DSONOLITH_TESTS=OFF -DSONOLITH_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target host_path_fuzzer random_access_fuzzer

corpus=build-fuzz/corpus
rm -rf "$corpus" && mkdir -p "$corpus"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
# Small files from each peer writer: sox, libsndfile and FFmpeg, PCM in every
# width and byte order, floats, the companded and compressed forms, and CHAN
# chunks (libsndfile's from a channel map, FFmpeg's for more than two channels).
sox -n -r 8000 -c 2 -b 16 "$seeds/s16.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -b 24 "$seeds/s24.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 3 -b 8 "$seeds/s8.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 2 -e floating-point -b 32 "$seeds/f32.aifc" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -e u-law "$seeds/ulaw.aifc" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -b 32 "$seeds/sox-s32.aiff" synth 0.01 sine 440 2>/dev/null
sox -n -r 8000 -c 1 -e floating-point -b 64 "$seeds/sox-f64.aifc" synth 0.01 sine 440 2>/dev/null
mono="$seeds/mono.wav" stereo="$seeds/stereo.wav"
sox -n -r 8000 -c 1 -b 16 "$mono" synth 0.02 sine 440 2>/dev/null
sox -n -r 8000 -c 2 -b 16 "$stereo" synth 0.01 sine 440 sine 660 2>/dev/null
sndfile-convert -endian=little -pcm16 "$stereo" "$seeds/sf-le16.aiff"
sndfile-convert -pcms8 "$mono" "$seeds/sf-s8.aiff"
sndfile-convert -pcm24 "$stereo" "$seeds/sf-s24.aiff"
sndfile-convert -float32 "$stereo" "$seeds/sf-f32.aifc"
sndfile-convert -alaw "$mono" "$seeds/sf-alaw.aifc"
sndfile-convert -ima-adpcm "$stereo" "$seeds/sf-ima.aifc"
sndfile-convert -gsm610 "$mono" "$seeds/sf-gsm.aifc"
sndfile-convert -dwvw16 "$mono" "$seeds/sf-dwvw.aifc"
cc -O1 -o "$seeds/write_chan_aiff" fuzz/seeds/write_chan_aiff.c -lsndfile -lm
for channels in 3 4 6; do "$seeds/write_chan_aiff" "$seeds/sf-chan$channels.aiff" "$channels"; done
rm "$seeds/write_chan_aiff"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -i "$stereo" -c:a pcm_s16le -f aiff "$seeds/ff-sowt.aifc"
ff -i "$stereo" -c:a pcm_f64be -f aiff "$seeds/ff-fl64.aifc"
ff -i "$stereo" -c:a adpcm_ima_qt -f aiff "$seeds/ff-ima4.aifc"
ff -i "$mono" -c:a pcm_alaw -f aiff "$seeds/ff-alaw.aifc"
ff -i "$mono" -c:a pcm_mulaw -f aiff "$seeds/ff-ulaw.aifc"
ff -i "$mono" -c:a pcm_s8 -f aiff "$seeds/ff-s8.aiff"
ff -i "$mono" -c:a pcm_s24be -f aiff "$seeds/ff-s24.aiff"
ff -i "$stereo" -c:a pcm_s24be -tag:a in24 -f aiff "$seeds/ff-in24.aifc"
ff -i "$mono" -c:a pcm_s16be -metadata title=odd -metadata artist=abcd -write_id3v2 1 -f aiff "$seeds/ff-meta.aiff"
ff -f lavfi -i "sine=f=440:r=8000:d=0.005" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" \
  -c:a pcm_s16be -f aiff "$seeds/ff-chan51.aiff"
# The random-access fuzzer's inputs: a codec byte, a read plan (eight reads,
# some on fresh opens) and the sound data of a writer's file.
plan='\x10\x00\x00\x20\x80\x00\x00\x40\x40\x00\x00\x10\xf0\x00\x00\x80'
plan+='\x08\x00\x00\x08\x60\x00\x00\xff\xc0\x00\x00\x30\x20\x00\x00\x05'
random_corpus=build-fuzz/random-access-corpus
rm -rf "$random_corpus" && mkdir -p "$random_corpus"
sound_data() { # the bytes after SSND's header (its offset is 0 in these files)
  local at
  at=$(grep -obUa SSND "$1" | head -1 | cut -d: -f1)
  tail -c +$((at + 17)) "$1"
}
sox -n -r 44100 -c 2 -b 16 "$seeds/ima-source.wav" synth 0.2 sine 440 sine 661 2>/dev/null
sox "$seeds/ima-source.wav" -c 1 "$seeds/ima-mono.wav"
ff -i "$seeds/ima-mono.wav" -c:a adpcm_ima_qt -f aiff "$seeds/ra-ff-mono.aifc"
ff -i "$seeds/ima-source.wav" -c:a adpcm_ima_qt -f aiff "$seeds/ra-ff-stereo.aifc"
sndfile-convert -ima-adpcm "$seeds/ima-mono.wav" "$seeds/ra-sf-mono.aifc"
sndfile-convert -ima-adpcm "$seeds/ima-source.wav" "$seeds/ra-sf-stereo.aifc"
sox "$seeds/ima-mono.wav" -r 8000 "$seeds/ima-gsm.wav"
sndfile-convert -gsm610 "$seeds/ima-gsm.wav" "$seeds/ra-sf-gsm.aifc"
# No peer writes MACE: its entries take the GSM data as codes.
for entry in 00:ra-ff-mono 00:ra-sf-mono 01:ra-ff-stereo 01:ra-sf-stereo 02:ra-sf-gsm 03:ra-sf-gsm \
  04:ra-sf-gsm; do
  for reads in 07 3f f7; do
    { printf "\\x${entry%%:*}\\x$reads$plan"; sound_data "$seeds/${entry#*:}.aifc"; } \
      > "$random_corpus/${entry#*:}-${entry%%:*}-$reads"
  done
done
rm "$seeds"/ima-*.wav "$seeds"/ra-*.aifc
rm "$mono" "$stereo"
i=0
for f in "$seeds"/*; do
  for config in 0 1 2; do
    { printf "\\x$(printf %02x $config)\\x01"; cat "$f"; } > "$corpus/seed-$i-$config"
  done
  i=$((i + 1))
done
ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/host_path_fuzzer -runs="$runs" -seed=1 -max_len=4096 \
  -rss_limit_mb=4096 "$corpus"
build-fuzz/fuzz/random_access_fuzzer -runs="$runs" -seed=1 -max_len=20000 -timeout=10 \
  -rss_limit_mb=4096 "$random_corpus"
