#!/usr/bin/env bash
# Installs, from Debian 12 packages, whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs nothing that is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libboost-dev libboost-thread-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev sndfile-programs
  nlohmann-json3-dev libcli11-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  sox libsox-fmt-all
  qemu-user
  libpython3.11-testsuite
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
