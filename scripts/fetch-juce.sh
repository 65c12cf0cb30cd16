#!/usr/bin/env bash
# Fetches JUCE 8.0.6 (Debian's patched source package, its newest Debian revision) into
# <cache-dir>/juce, through a private apt configuration from the Debian mirror that the
# machine's own apt sources already use; the machine's apt sources stay untouched. A second
# run reuses what the first unpacked.
#
# Usage: scripts/fetch-juce.sh [cache-dir]     (default: .cache in the project)
#   TAMSEL_DEBIAN_MIRROR  a Debian archive to fetch from instead of the machine's
#   TAMSEL_JUCE_DIR       an existing JUCE 8.0.6 tree to build with: it is checked, nothing
#                         is fetched
set -euo pipefail

readonly JUCE_VERSION="8.0.6"
# The Debian release that carries JUCE 8.0.6.
readonly DEBIAN_SUITE="trixie"

# Whether the tree given is JUCE of the wanted version.
is_juce_tree()
{
    grep -q "project(JUCE VERSION $JUCE_VERSION " "$1/CMakeLists.txt" 2>/dev/null
}

# Prints "type|uri|suites|components" for every entry of a one-line style sources file.
one_line_entries()
{
    awk '{
        sub(/#.*/, "")
        if ($1 != "deb" && $1 != "deb-src")
            next
        type = $1
        rest = substr($0, index($0, type) + length(type))
        sub(/^[ \t]+/, "", rest)
        if (rest ~ /^\[/)
            rest = substr(rest, index(rest, "]") + 1)
        n = split(rest, field, /[ \t]+/)
        first = field[1] == "" ? 2 : 1
        if (n < first + 1)
            next
        components = ""
        for (i = first + 2; i <= n; ++i)
            components = components " " field[i]
        print type "|" field[first] "|" field[first + 1] "|" substr(components, 2)
    }' "$1"
}

# The same for a deb822 style sources file: one line per URI of every enabled stanza.
deb822_entries()
{
    awk '
    function flush(   n, uri, i) {
        if (uris != "" && tolower(enabled) != "no") {
            n = split(uris, uri, /[ \t]+/)
            for (i = 1; i <= n; ++i)
                if (uri[i] != "")
                    print types "|" uri[i] "|" suites "|" components
        }
        types = uris = suites = components = enabled = ""; key = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { value = $0; sub(/^[ \t]+/, "", value); field[key] = field[key] " " value; assign(); next }
    {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
        sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
        field[key] = value
        assign()
    }
    function assign() {
        if (key == "types") types = field[key]
        else if (key == "uris") uris = field[key]
        else if (key == "suites") suites = field[key]
        else if (key == "components") components = field[key]
        else if (key == "enabled") enabled = field[key]
    }
    END { flush() }' "$1"
}

# The machine's apt sources that may be a Debian archive, in apt's order, each URI once: a
# release suite (not -security, -updates or -backports) with the "main" component.
debian_mirror_candidates()
{
    local list parts file
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"

    {
        [[ -f "$list" ]] && one_line_entries "$list"

        for file in "$parts"/*; do
            case "$file" in
                *.list) one_line_entries "$file" ;;
                *.sources) deb822_entries "$file" ;;
            esac
        done
    } | awk -F'|' '
        $2 ~ /^cdrom:/ { next }
        {
            release = 0
            n = split($3, suite, / +/)
            for (i = 1; i <= n; ++i)
                if (suite[i] != "" && suite[i] !~ /-/)
                    release = 1
            if (release && (" " $4 " ") ~ / main /)
                print $2
        }' | awk '!seen[$0]++'
}

# Reads Debian versions of the source package, one a line, and prints the newest one of
# upstream JUCE_VERSION (any repack suffix, any Debian revision; no pre-release).
newest_juce_version()
{
    local version newest=""
    local pattern="^([0-9]+:)?${JUCE_VERSION//./\\.}(\\+[A-Za-z0-9.+~]*)?-[A-Za-z0-9.+~]+$"

    while read -r version; do
        [[ "$version" =~ $pattern ]] || continue

        if [[ -z "$newest" ]] || dpkg --compare-versions "$version" gt "$newest"; then
            newest="$version"
        fi
    done

    [[ -n "$newest" ]] && echo "$newest"
}

main()
{
    if [[ -n "${TAMSEL_JUCE_DIR:-}" ]]; then
        if ! is_juce_tree "$TAMSEL_JUCE_DIR"; then
            echo "error: TAMSEL_JUCE_DIR=$TAMSEL_JUCE_DIR is not a JUCE $JUCE_VERSION source tree" >&2
            exit 1
        fi

        echo "Using JUCE $JUCE_VERSION in $TAMSEL_JUCE_DIR"
        exit 0
    fi

    local root cache dest stamp
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    cache="$(mkdir -p "${1:-$root/.cache}" && cd "${1:-$root/.cache}" && pwd)"
    dest="$cache/juce"
    stamp="$dest/.tamsel-package-version"

    if [[ -f "$stamp" ]] && newest_juce_version < "$stamp" >/dev/null && is_juce_tree "$dest"; then
        echo "JUCE $(cat "$stamp") already in $dest"
        exit 0
    fi

    local mirrors=()

    if [[ -n "${TAMSEL_DEBIAN_MIRROR:-}" ]]; then
        mirrors=("$TAMSEL_DEBIAN_MIRROR")
    else
        mapfile -t mirrors < <(debian_mirror_candidates)
    fi

    if (( ${#mirrors[@]} == 0 )); then
        echo "error: no Debian archive among the machine's apt sources; set TAMSEL_DEBIAN_MIRROR to one" >&2
        exit 1
    fi

    local apt_dir="$cache/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$cache/download"

    local apt_opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir"
        -o "Debug::NoLocking=1"
    )

    # The first of the machine's candidates that offers the source package is its Debian mirror.
    local mirror version=""

    for mirror in "${mirrors[@]}"; do
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $DEBIAN_SUITE main" \
            > "$apt_dir/sources.list"

        if apt-get "${apt_opts[@]}" update \
            && version="$(apt-cache "${apt_opts[@]}" showsrc --only-source juce 2>/dev/null \
                              | sed -n 's/^Version: //p' | newest_juce_version)"; then
            break
        fi

        echo "No JUCE $JUCE_VERSION source from $mirror" >&2
        version=""
    done

    if [[ -z "$version" ]]; then
        echo "error: no mirror offered Debian's JUCE $JUCE_VERSION source ($DEBIAN_SUITE); set TAMSEL_DEBIAN_MIRROR" >&2
        exit 1
    fi

    (cd "$cache/download" && apt-get "${apt_opts[@]}" source --download-only "juce=$version")

    rm -rf "$dest" "$dest.tmp"
    dpkg-source -x "$cache/download/juce_${version#*:}.dsc" "$dest.tmp"

    if ! is_juce_tree "$dest.tmp"; then
        echo "error: the unpacked JUCE $version is not version $JUCE_VERSION" >&2
        exit 1
    fi

    echo "$version" > "$dest.tmp/.tamsel-package-version"
    mv "$dest.tmp" "$dest"
    echo "JUCE $version from $mirror unpacked into $dest"
}

# Sourced by the tests for its functions; run, it fetches.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    main "$@"
fi
