#!/usr/bin/env bash
# The main job: set up, build, and let the reference host import the bundled
# sample through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/sonolith formats
