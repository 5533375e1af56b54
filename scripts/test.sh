#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit tests, the
# module in a VST3 host, the validation battery, the page in a browser and the
# editor under Xvfb; then the unit tests and the battery again under the
# sanitizers, in build-asan and build-tsan beside the build directory
# (TAMBERLIN_SANITIZERS=0 skips those).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMBERLIN_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

"$here/scripts/setup.sh"
TAMBERLIN_BUILD_DIR="$build" "$here/scripts/build.sh"

ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"
cat "$build/validation-summary.txt"

if [ "${TAMBERLIN_SANITIZERS:-1}" != 0 ]; then
    TAMBERLIN_ASAN_DIR="$build-asan" TAMBERLIN_TSAN_DIR="$build-tsan" "$here/scripts/sanitizers.sh" "$build"
fi
