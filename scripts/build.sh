#!/usr/bin/env bash
# Installs what is missing, fetches JUCE, configures and builds Tamsel.
# Usage: scripts/build.sh [build-dir] [cmake targets...]
#   TAMSEL_JUCE_DIR  build with an existing JUCE 8.0.6 tree instead of fetching one
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
shift || true

# Compiler cache hits across clones in other folders (CI builds a fresh clone each time).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1

"$root/scripts/install-deps.sh"
"$root/scripts/fetch-juce.sh"

# An existing JUCE tree named by TAMSEL_JUCE_DIR replaces the fetched one.
juce_args=()
[[ -z "${TAMSEL_JUCE_DIR:-}" ]] || juce_args=("-DTAMSEL_JUCE_DIR=$(cd "$TAMSEL_JUCE_DIR" && pwd)")

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${juce_args[@]}" ${TAMSEL_CMAKE_ARGS:-}

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
