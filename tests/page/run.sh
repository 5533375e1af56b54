#!/usr/bin/env bash
# Runs the page tests in headless Chromium against a flat folder of the module's page files.
#   tests/page/run.sh <folder>   serve that folder (for example the resources dumped from the module)
#   tests/page/run.sh            draw the art into build/page-art, then stage it with ui/ and
#                                node_modules into build/page-stage
# Screenshots go to $QUILL_ARTEFACTS (default build/artefacts).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cd "$repo"

if [ ! -x /usr/bin/chromium ]; then
    echo "page tests: /usr/bin/chromium is missing (Debian package chromium)" >&2
    exit 1
fi

if [ ! -d node_modules/playwright-core ]; then
    echo "page tests: node_modules is missing; run scripts/setup.sh (npm ci)" >&2
    exit 1
fi

if [ $# -ge 1 ]; then
    folder="$(cd "$1" && pwd)"
else
    folder="$repo/build/page-stage"
    /usr/bin/python3 tools/art/make_art.py "$repo/build/page-art"
    node "$here/stage.mjs" "$folder" --art "$repo/build/page-art"
fi

export QUILL_PAGE_DIR="$folder"
export QUILL_ARTEFACTS="${QUILL_ARTEFACTS:-$repo/build/artefacts}"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

exec node --test "$here"/*.test.mjs
