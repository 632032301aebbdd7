#!/bin/sh
# Each window's folder run against the command line's fix-dir over the same
# tree, side by side in one loop: the Qt window and tkv-stime-cli on Linux,
# tkv-stime.exe and tkv-stime-cli.exe under Wine, all on one virtual X
# server and one fresh Wine prefix (bench_window_folder does the timing).
# Usage: bench/winui/bench_window_folder.sh [build-dir] [build-win-dir] [files] [runs]
#        (default build build-win 216 5)
set -eu
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
BUILD_WIN="${2:-build-win}"
FILES="${3:-216}"
RUNS="${4:-5}"
BENCH="$BUILD/bin/bench_window_folder"
[ -x "$BENCH" ] || { echo "no $BENCH: build with -DTKV_BUILD_BENCH=ON first" >&2; exit 1; }
[ -f "$BUILD_WIN/bin/tkv-stime.exe" ] || { echo "no $BUILD_WIN/bin/tkv-stime.exe: cross-build first" >&2; exit 1; }
WINE64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/tkv-bench-folder.XXXXXX")"
trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$TMP"' EXIT INT TERM
export WINEPREFIX="$TMP/prefix" WINEDEBUG=-all WINEARCH=win64 TKV_WINE64="$WINE64"
unset WAYLAND_DISPLAY || true
"$WINE64" wineboot -i >/dev/null 2>&1 || true
# One wineserver for the whole loop: each program then starts as warm as the next.
"$WINESERVER" -p 2>/dev/null || true
xvfb-run -a -s "-screen 0 1280x1024x24" "$BENCH" --wine "$(cd "$BUILD_WIN/bin" && pwd)" "$FILES" "$RUNS"
