#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Safe to run again.
# One line per stage here; apt's and npm's own output goes to a log, shown in full
# when a stage fails.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
logs="${TAMBERLIN_BUILD_DIR:-$here/build}"
log="$logs/setup.log"

apt_packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick
    chromium
    python3 python3-pil python3-numpy librsvg2-bin webp
    sox
)

say () {
    echo "setup: $*"
}

# run <what> <command...>: the command's output goes to the log; all of it is shown if it fails.
run () {
    local what="$1"
    shift
    echo "== $what: $*" >> "$log"
    if ! "$@" >> "$log" 2>&1; then
        say "$what failed; the whole log ($log):"
        cat "$log"
        say "$what failed (log: $log)"
        exit 1
    fi
}

mkdir -p "$logs"
: > "$log"

missing=()
for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The machine's own Node.js (often NodeSource's, which bundles npm) is used when present.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -eq 0 ]; then
    say "all ${#apt_packages[@]} Debian packages are installed"
else
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            say "these Debian packages are missing: ${missing[*]}"
            say "this is not root and sudo is not installed: install them as root with"
            say "  apt-get install --no-install-recommends ${missing[*]}"
            say "(or install sudo), then run this again"
            exit 1
        fi
        sudo_cmd=(sudo)
    fi
    apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)

    say "updating the package lists (log: $log)"
    run "apt-get update" "${apt[@]}" update
    count="$(apt-get install --simulate --no-install-recommends "${missing[@]}" 2>> "$log" | grep -c '^Inst ' || true)"
    [ "${count:-0}" -gt 0 ] || count=${#missing[@]}
    say "installing $count Debian packages (${#missing[@]} that the project names, and what they need), this takes several minutes"
    run "apt-get install" "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# Page library, typeface and browser-test tools (versions pinned by the lockfile).
if [ -f "$here/package.json" ]; then
    cd "$here"
    say "checking Node.js $(node --version) against the lockfile's engines"
    if ! node "$here/scripts/check-node.js" package-lock.json; then
        say "install a Node.js that the packages above accept, then run this again"
        exit 1
    fi
    if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        say "installing the locked npm packages (npm ci; log: $log)"
        run "npm ci" npm ci --no-audit --no-fund
        # npm's warnings (an engine mismatch, a deprecation) stay in sight.
        grep -i '^npm warn' "$log" || true
    fi
fi

say "done"
