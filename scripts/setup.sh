#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in in Release and installs Cindermoor.vst3
# into the user's VST3 folder (~/.vst3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CINDERMOOR_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target Cindermoor_VST3 -j "$(nproc)"

bundle="$build/Cindermoor_artefacts/Release/VST3/Cindermoor.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Cindermoor.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Cindermoor.vst3"
