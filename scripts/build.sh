#!/usr/bin/env bash
# Configures and builds the project (Release) into build/ or $TAMBERLIN_BUILD_DIR.
# Arguments are passed to the build as targets.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMBERLIN_BUILD_DIR:-$here/build}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${TAMBERLIN_CMAKE_ARGS:-} > /dev/null
if [ $# -gt 0 ]; then
    cmake --build "$build" --target "$@"
else
    cmake --build "$build"
fi
