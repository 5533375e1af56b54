#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit tests, the
# module in a VST3 host, the page in a browser and the editor under Xvfb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMBERLIN_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

"$here/scripts/setup.sh"
TAMBERLIN_BUILD_DIR="$build" "$here/scripts/build.sh"

ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"
