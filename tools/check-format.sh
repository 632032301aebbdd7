#!/bin/sh
# Every C++ source follows .clang-format. With file names, checks just those.
set -eu
cd "$(dirname "$0")/.."
if [ "$#" -gt 0 ]; then
    files="$*"
else
    files="$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | grep -v '^./build')"
fi
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo "check-format: run clang-format -i on the files above" >&2
    exit 1
fi
echo "check-format: formatted"
