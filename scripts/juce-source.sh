#!/usr/bin/env bash
# Prints the JUCE source tree to build against, given a tree or a .tar.gz of one:
#   scripts/juce-source.sh <dir or .tar.gz> <folder to unpack a tarball into>
# A tarball is unpacked once; it is unpacked again only when the tarball changes.
set -euo pipefail

source="$1"
unpack_to="$2"

is_juce_tree() { [ -f "$1/CMakeLists.txt" ] && [ -d "$1/modules/juce_core" ]; }

if [ -d "$source" ]; then
    if ! is_juce_tree "$source"; then
        echo "error: $source holds no JUCE source tree (CMakeLists.txt and modules/)" >&2
        exit 1
    fi
    cd "$source" && pwd
    exit 0
fi

if [ ! -f "$source" ]; then
    echo "error: no JUCE source at $source" >&2
    exit 1
fi

case "$source" in
    *.tar.gz | *.tgz) ;;
    *)
        echo "error: $source is neither a folder nor a .tar.gz" >&2
        exit 1
        ;;
esac

stamp="$unpack_to/.unpacked-from"
fingerprint="$(cd "$(dirname "$source")" && pwd)/$(basename "$source") $(stat -c '%s %Y' "$source")"

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$fingerprint" ]; then
    rm -rf "$unpack_to"
    mkdir -p "$unpack_to"
    tar -xzf "$source" -C "$unpack_to"
    echo "$fingerprint" > "$stamp"
fi

# The tarball holds the tree at its top, or in one folder.
if is_juce_tree "$unpack_to"; then
    echo "$unpack_to"
    exit 0
fi

for candidate in "$unpack_to"/*/; do
    if is_juce_tree "$candidate"; then
        cd "$candidate" && pwd
        exit 0
    fi
done

echo "error: $source holds no JUCE source tree (CMakeLists.txt and modules/)" >&2
exit 1
