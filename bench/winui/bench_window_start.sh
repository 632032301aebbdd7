#!/bin/sh
# Start-up of tkv-stime.exe under Wine on a virtual X server: from starting
# wine64 to the "painted" line the program prints once its window and
# controls are drawn (TKV_STIME_QUIT_AFTER_PAINT), and to its exit. The first
# run is the cold one (fresh wineserver); the median of the rest is the warm
# figure. For scale, the same for the console program's --help (what any Wine
# process costs on this machine now), measured in the same loop. Prints the
# size of the program too.
# Usage: bench/winui/bench_window_start.sh [build-win-dir] [runs]   (default build-win 11)
set -eu
cd "$(dirname "$0")/../.."
BUILD="${1:-build-win}"
RUNS="${2:-11}"
EXE="$BUILD/bin/tkv-stime.exe"
[ -f "$EXE" ] || { echo "no $EXE: cross-build first" >&2; exit 1; }
WINE64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/tkv-bench-win.XXXXXX")"
export WINEPREFIX="$TMP/prefix" WINEDEBUG=-all WINEARCH=win64
"$WINE64" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -k 2>/dev/null || true


xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    for i in $(seq 1 "$1"); do
        t0=$(date +%s%N | cut -c1-13)
        TKV_STIME_QUIT_AFTER_PAINT=1 "$2" "$3" | while read -r line; do
            case "$line" in painted*) echo "paint $(( $(date +%s%N | cut -c1-13) - t0 ))" ;; esac
        done
        echo "exit $(( $(date +%s%N | cut -c1-13) - t0 ))"
        t0=$(date +%s%N | cut -c1-13)
        "$2" "$4" --help >/dev/null 2>&1 || true
        echo "console $(( $(date +%s%N | cut -c1-13) - t0 ))"
    done
' bench "$RUNS" "$WINE64" "$EXE" "$BUILD/bin/tkv-stime-cli.exe" >"$TMP/runs"
"$WINESERVER" -k 2>/dev/null || true

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print -1}'; }
cold_paint=$(grep '^paint' "$TMP/runs" | head -n1 | cut -d' ' -f2)
warm_paint=$(grep '^paint' "$TMP/runs" | tail -n +2 | cut -d' ' -f2 | median)
cold_exit=$(grep '^exit' "$TMP/runs" | head -n1 | cut -d' ' -f2)
warm_exit=$(grep '^exit' "$TMP/runs" | tail -n +2 | cut -d' ' -f2 | median)
echo "tkv-stime.exe size:        $(stat -c %s "$EXE") bytes (budget 3145728)"
echo "painted, cold:             ${cold_paint:--1} ms"
echo "painted, warm (median):    $warm_paint ms (budget 1000)"
echo "exit, cold / warm median:  ${cold_exit:--1} / $warm_exit ms"
echo "console --help, warm:      $(grep '^console' "$TMP/runs" | tail -n +2 | cut -d' ' -f2 | median) ms (any Wine process, same runs)"
rm -rf "$TMP"
