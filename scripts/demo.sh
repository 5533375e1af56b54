#!/usr/bin/env bash
# Sets up the machine, builds the module, installs it into ~/.vst3 and renders a
# short demo through the installed module with the project's host tool.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMBERLIN_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"
TAMBERLIN_BUILD_DIR="$build" "$here/scripts/build.sh" Tamberlin_VST3 tamberlin_host

bundle="$build/Tamberlin_artefacts/Release/VST3/Tamberlin.vst3"
installed="$HOME/.vst3/Tamberlin.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -r "$bundle" "$installed"
echo "Installed $installed"

host="$build/tools/host/tamberlin_host_artefacts/Release/tamberlin-host"
demo="$build/demo"
mkdir -p "$demo"

# The same few bars twice: untouched (bypassed), and through the "Rainforest Glue" preset.
"$host" render "$installed" --signal demo --seconds 8 --set bypass=On --no-tail --out "$demo/tamberlin-demo-dry.wav" > /dev/null
"$host" render "$installed" --signal demo --seconds 8 --program 18 --out "$demo/tamberlin-demo.wav" > /dev/null

echo "Rendered demo (24-bit WAV): $demo/tamberlin-demo.wav"
echo "(the same bars untouched: $demo/tamberlin-demo-dry.wav)"
