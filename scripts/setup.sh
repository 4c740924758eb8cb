#!/usr/bin/env bash
# scripts/setup.sh [test]: installs, from Debian 12 packages, whatever this
# machine lacks of what the build needs. Without an argument: what the
# plug-in, the sonolith tool and the main job need (scripts/main.sh). With
# `test`: that and everything the tests, the fuzzing and the packaging test
# need (scripts/test.sh). Safe to run again: it installs nothing that is present.
set -euo pipefail

# The plug-in and the tool: compilers, CMake, and the libraries they link.
packages=(
  build-essential cmake pkg-config
  libboost-dev libboost-thread-dev
  libsndfile1-dev
  nlohmann-json3-dev libcli11-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
)
# The tests and benchmarks: their frameworks, the peers' command-line tools
# that write and decode test files, processors under emulation, real files
# from another writer, clang for fuzzing, python3 for the tests that read
# JSON, and the package checks.
test_packages=(
  git file python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sndfile-programs ffmpeg
  sox libsox-fmt-all
  qemu-user
  libpython3.11-testsuite
  clang libclang-rt-14-dev
  lintian
)
case "${1:-}" in
  "") ;;
  test) packages+=("${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [test]" >&2; exit 1 ;;
esac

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
