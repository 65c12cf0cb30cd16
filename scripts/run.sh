#!/usr/bin/env bash
# Builds Tamsel and tells where the VST3 plug-in is.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"

"$root/scripts/build.sh" "$build_dir" Tamsel_VST3

echo "Tamsel.vst3: $build_dir/Tamsel_artefacts/RelWithDebInfo/VST3/Tamsel.vst3"
