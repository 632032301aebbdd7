#!/bin/sh
# Each folder may include headers of its own layer and of the layers below it,
# never above. The order, bottom first:
#   base fsys formats link ports logic {qt winui} cli tools
# The two windows are one layer and do not include each other.
set -eu
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
        base) echo 0 ;;
        fsys) echo 1 ;;
        formats) echo 2 ;;
        link) echo 3 ;;
        ports) echo 4 ;;
        logic) echo 5 ;;
        qt | winui) echo 6 ;;
        cli) echo 7 ;;
        tools) echo 8 ;;
        *) echo "" ;;
    esac
}

bad=0
for dir in base fsys formats link ports logic qt winui cli tools; do
    [ -d "$dir" ] || continue
    own="$(rank "$dir")"
    # Lines like: path:#include "layer/Header.h"
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/' "$dir" \
        --include='*.h' --include='*.cpp' --include='*.rc' 2>/dev/null |
        while IFS= read -r hit; do
            target="$(printf '%s\n' "$hit" | sed -E 's/^[^"]*"([A-Za-z0-9_]+)\/.*/\1/')"
            other="$(rank "$target")"
            [ -n "$other" ] || continue
            if [ "$other" -gt "$own" ] || { [ "$other" -eq "$own" ] && [ "$target" != "$dir" ]; }; then
                echo "layer: $hit (from $dir up to $target)"
            fi
        done
done >/tmp/tkv-layers.$$ || true
if [ -s /tmp/tkv-layers.$$ ]; then
    cat /tmp/tkv-layers.$$ >&2
    bad=1
fi
rm -f /tmp/tkv-layers.$$
# The Windows build's thread_local storage is freed before its destructor runs
# when a thread ends (a heap corruption in the folder batch's threads): none.
if grep -rn --include='*.cpp' --include='*.h' 'thread_local' base formats fsys link ports logic qt winui cli tools >&2; then
    echo "thread_local: not in this tree (its storage is freed before its destructor on Windows threads)" >&2
    bad=1
fi
if [ "$bad" -ne 0 ]; then
    echo "check-layers: FAILED" >&2
    exit 1
fi
echo "check-layers: every include points down"
