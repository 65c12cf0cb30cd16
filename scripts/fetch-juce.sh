#!/usr/bin/env bash
# Fetches JUCE 8.0.6 (Debian trixie's patched source package) into .cache/juce.
# Uses a private apt configuration; the machine's own apt sources stay untouched.
set -euo pipefail

readonly JUCE_PACKAGE_VERSION="8.0.6+ds-2"
readonly JUCE_VERSION="8.0.6"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/.cache"
dest="$cache/juce"
stamp="$dest/.tamsel-package-version"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$JUCE_PACKAGE_VERSION" ]]; then
    echo "JUCE $JUCE_PACKAGE_VERSION already in $dest"
    exit 0
fi

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$cache/download"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    > "$apt_dir/sources.list"

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir"
    -o "Debug::NoLocking=1"
)

apt-get "${apt_opts[@]}" update
(cd "$cache/download" && apt-get "${apt_opts[@]}" source --download-only "juce=$JUCE_PACKAGE_VERSION")

rm -rf "$dest" "$dest.tmp"
dpkg-source -x "$cache/download/juce_${JUCE_PACKAGE_VERSION}.dsc" "$dest.tmp"

if ! grep -q "project(JUCE VERSION $JUCE_VERSION " "$dest.tmp/CMakeLists.txt"; then
    echo "error: the unpacked JUCE is not version $JUCE_VERSION" >&2
    exit 1
fi

echo "$JUCE_PACKAGE_VERSION" > "$dest.tmp/.tamsel-package-version"
mv "$dest.tmp" "$dest"
echo "JUCE $JUCE_PACKAGE_VERSION unpacked into $dest"
