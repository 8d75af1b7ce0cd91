#!/usr/bin/env bash
# Compiles the Windows build's sources of src/platform (the .Windows.cpp twins and the units without a twin) with
# the MinGW-w64 cross compiler and the Windows SDK headers it ships. Qt's and libcurl's headers of this machine
# serve as they are: the objects are only compiled, never linked. Exits 77 (skipped) without the cross compiler.
# Usage: compile-windows-sources.sh SOURCE_DIR CURL_INCLUDE_DIR QT_INCLUDE_DIR...
set -euo pipefail

source_dir=$1
curl_include=$2
shift 2

compiler=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [[ -z "$compiler" ]]; then
    echo "x86_64-w64-mingw32-g++ is not installed (scripts/install-deps.sh --test installs it): skipped"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Only curl's own folder: the rest of the Linux include tree must not shadow the Windows headers.
mkdir -p "$scratch/include"
ln -s "$curl_include/curl" "$scratch/include/curl"

flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE
    -DKIVO_VERSION_MAJOR=1 -DKIVO_VERSION_MINOR=0 -DKIVO_VERSION_PATCH=0 -DKIVO_VERSION_TWEAK=1
    -I"$source_dir/src" -isystem "$scratch/include")
for folder in "$@"; do
    flags+=(-isystem "$folder")
done

failed=0
count=0
for file in "$source_dir"/src/platform/*.cpp; do
    [[ "$file" == *.Posix.cpp ]] && continue
    count=$((count + 1))
    if "$compiler" "${flags[@]}" -c "$file" -o "$scratch/$(basename "$file").o"; then
        echo "ok      $(basename "$file")"
    else
        echo "FAILED  $(basename "$file")"
        failed=1
    fi
done
if ((count == 0)); then
    echo "no sources found under $source_dir/src/platform"
    exit 1
fi
exit $failed
