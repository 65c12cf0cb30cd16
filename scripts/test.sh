#!/usr/bin/env bash
# Builds everything and runs every test, then the sanitizer builds, the fuzzer and the
# ThreadSanitizer concurrency test. CI runs this.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"

# Compiler cache hits across clones in other folders (CI builds a fresh clone each time).
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

"$root/scripts/build.sh" "$build_dir"

# Editor and host tests draw through JUCE's X11 code: give them a virtual display.
(
    cd "$build_dir"
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
        ctest --output-on-failure --timeout 600 --parallel "$(nproc)"
)

"$root/scripts/test-sanitizers.sh"
