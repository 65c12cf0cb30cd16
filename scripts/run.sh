#!/usr/bin/env bash
# Builds the standalone application and starts it on the current X display.
# Usage: scripts/run.sh [build-dir]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
app="$build_dir/standalone/TamselStandalone_artefacts/RelWithDebInfo/Tamsel"

"$root/scripts/build.sh" "$build_dir" TamselStandalone

if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
    echo "Tamsel is built ($app) but cannot start: no X display is reachable (DISPLAY='${DISPLAY:-}')." >&2
    echo "Run it from a desktop session, or under a virtual display: xvfb-run -a $app" >&2
    exit 1
fi

exec "$app"
