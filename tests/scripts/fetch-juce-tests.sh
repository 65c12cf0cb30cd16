#!/usr/bin/env bash
# Usage: fetch-juce-tests.sh <path of fetch-juce.sh> <case>
set -euo pipefail

script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
check()
{
    local name="$1" actual="$2" expected="$3"

    if [[ "$actual" != "$expected" ]]; then
        printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$name" "$expected" "$actual" >&2
        failures=$((failures + 1))
    fi
}

# A fresh apt configuration with the given sources files ("name" then content, in pairs);
# "sources.list" is the one-line main list, anything else goes into sources.list.d.
use_sources()
{
    local etc="$scratch/etc-$RANDOM$RANDOM/apt"
    mkdir -p "$etc/sources.list.d" "$etc/apt.conf.d"

    while (( $# )); do
        if [[ "$1" == sources.list ]]; then
            printf '%s\n' "$2" > "$etc/sources.list"
        else
            printf '%s\n' "$2" > "$etc/sources.list.d/$1"
        fi
        shift 2
    done

    printf 'Dir::Etc "%s/";\n' "$etc" > "$etc/apt.conf"
    export APT_CONFIG="$etc/apt.conf"
}

run_function()
{
    bash -c 'source "$1"; shift; "$@"' _ "$script" "$@"
}

# Which of the machine's sources may be its Debian archive, in apt's order.
test_MirrorCandidates()
{
    use_sources debian.sources "$(printf '%s\n' \
        'Types: deb' \
        '# a comment inside the stanza' \
        'URIs: file:/srv/debian' \
        'Suites: bookworm bookworm-updates' \
        'Components: main' \
        'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
        '' \
        'Types: deb' \
        'URIs: file:/srv/debian-security' \
        'Suites: bookworm-security' \
        'Components: main')"
    check "deb822 archive and security archive" "$(run_function debian_mirror_candidates)" "file:/srv/debian"

    use_sources sources.list "$(printf '%s\n' \
        '# deb file:/srv/commented bookworm main' \
        'deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:/srv/mirror/debian/ trixie main contrib # pinned' \
        'deb-src file:/srv/mirror/debian/ trixie main' \
        'deb file:/srv/mirror/debian-security trixie-security main' \
        'deb file:/srv/mirror/debian trixie-backports main' \
        'deb cdrom:[Debian GNU/Linux 13]/ trixie main' \
        'deb file:/srv/vendor stable products')"
    check "one-line list with options, comments, other archives" "$(run_function debian_mirror_candidates)" "file:/srv/mirror/debian/"

    use_sources \
        sources.list 'deb file:/srv/first sid main' \
        zz-site.sources "$(printf '%s\n' \
            'Types: deb deb-src' \
            'URIs: mirror+file:/etc/apt/mirrors/debian.list' \
            '  file:/srv/second' \
            'Suites: bookworm' \
            'Components: main non-free-firmware')" \
        aa-disabled.sources "$(printf '%s\n' 'Enabled: no' 'Types: deb' 'URIs: file:/srv/disabled' 'Suites: bookworm' 'Components: main')" \
        old.list.disabled 'deb file:/srv/not-read bookworm main'
    check "order, several URIs, disabled entries" "$(run_function debian_mirror_candidates)" \
        "$(printf '%s\n' file:/srv/first mirror+file:/etc/apt/mirrors/debian.list file:/srv/second)"

    use_sources vendor.list 'deb file:/srv/vendor bookworm-extras main'
    check "no Debian archive" "$(run_function debian_mirror_candidates)" ""
}

# Which Debian revision of upstream 8.0.6 is taken.
test_NewestRevision()
{
    local -a cases=(
        "8.0.6+ds-2"                           "8.0.6+ds-2"
        "8.0.6+ds-2 8.0.6+ds-10 8.0.6+ds-3"    "8.0.6+ds-10"
        "8.0.6+ds-2 8.0.6+ds-2+deb13u1"        "8.0.6+ds-2+deb13u1"
        "8.0.6-1 8.0.6+ds-1"                   "8.0.6+ds-1"
        "8.0.7+ds-1 8.0.6+ds-2 8.0.60-1"       "8.0.6+ds-2"
        "8.0.6~rc1-1 8.0.5+ds-3"               ""
        "8.0.6"                                ""
    )

    for (( i = 0; i < ${#cases[@]}; i += 2 )); do
        check "newest of: ${cases[i]}" "$(tr ' ' '\n' <<< "${cases[i]}" | run_function newest_juce_version || true)" "${cases[i + 1]}"
    done
}

# When the script must not reach for a mirror at all, and what it says when it has none.
test_NothingFetched()
{
    use_sources vendor.list 'deb file:/srv/vendor nodistro extras'
    unset TAMSEL_DEBIAN_MIRROR TAMSEL_JUCE_DIR

    local tree="$scratch/tree" cache="$scratch/cache" output status
    mkdir -p "$tree" "$cache/juce"
    echo 'project(JUCE VERSION 8.0.6 LANGUAGES C CXX)' > "$tree/CMakeLists.txt"
    cp "$tree/CMakeLists.txt" "$cache/juce/"

    status=0; output="$(TAMSEL_JUCE_DIR="$tree" bash "$script" "$cache" 2>&1)" || status=$?
    check "given JUCE tree: status" "$status" 0
    check "given JUCE tree: message" "$output" "Using JUCE 8.0.6 in $tree"

    echo 'project(JUCE VERSION 8.0.7 LANGUAGES C CXX)' > "$tree/CMakeLists.txt"
    status=0; TAMSEL_JUCE_DIR="$tree" bash "$script" "$cache" >/dev/null 2>&1 || status=$?
    check "given tree of another version: status" "$status" 1

    echo "8.0.6+ds-3" > "$cache/juce/.tamsel-package-version"
    status=0; output="$(bash "$script" "$cache" 2>&1)" || status=$?
    check "unpacked before: status" "$status" 0
    check "unpacked before: message" "$output" "JUCE 8.0.6+ds-3 already in $cache/juce"

    # Neither a stamp of another version nor a tree of another version is reused; with no
    # Debian archive to fetch from, the script says how to name one.
    local -a stale=(
        "8.0.5+ds-1" "project(JUCE VERSION 8.0.6 LANGUAGES C CXX)"
        "8.0.6+ds-3" "project(JUCE VERSION 8.0.7 LANGUAGES C CXX)"
    )

    for (( i = 0; i < ${#stale[@]}; i += 2 )); do
        echo "${stale[i]}" > "$cache/juce/.tamsel-package-version"
        echo "${stale[i + 1]}" > "$cache/juce/CMakeLists.txt"
        status=0; output="$(bash "$script" "$cache" 2>&1)" || status=$?
        check "stale ${stale[i]}: status" "$status" 1
        check "stale ${stale[i]}: message" "$output" \
            "error: no Debian archive among the machine's apt sources; set TAMSEL_DEBIAN_MIRROR to one"
    done
}

"test_$2"

if (( failures )); then
    exit 1
fi
echo "passed"
