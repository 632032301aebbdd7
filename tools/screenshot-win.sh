#!/bin/sh
# Takes a picture of the Windows program under Wine and a virtual X server:
# docs/window-win32.png. Fails only when the window does not come up.
# Usage: tools/screenshot-win.sh [build-win-dir] [page 0|1|2] [width height]
# Environment: WINEPREFIX (default: a temporary one), SHOT_OUT (the picture).
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build-win}"
PAGE="${2:-1}"
W="${3:-608}"
H="${4:-391}"
OUT="${SHOT_OUT:-docs/window-win32.png}"
EXE="$BUILD/bin/tkv-stime.exe"
[ -f "$EXE" ] || { echo "screenshot-win: no $EXE: cross-build first" >&2; exit 1; }
WINE64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
for tool in xvfb-run import xdotool; do
    command -v "$tool" >/dev/null || { echo "screenshot-win: $tool not found (sh tools/deps.sh)" >&2; exit 1; }
done

# Without a display, on a virtual X server of its own; with one (the test
# command's), there: the picture is taken of the window alone.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$(pwd)/tools/screenshot-win.sh" "$BUILD" "$PAGE" "$W" "$H"
fi

TMP="$(mktemp -d "${TMPDIR:-/tmp}/tkv-shot.XXXXXX")"
OWN_PREFIX=0
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$TMP/prefix"
    OWN_PREFIX=1
fi
export WINEDEBUG=-all WINEARCH=win64
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
cleanup() {
    [ "$OWN_PREFIX" = 0 ] || "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT INT TERM
[ -d "$WINEPREFIX/drive_c" ] || { "$WINE64" wineboot -i >/dev/null 2>&1 || true; }
# No window manager runs on the virtual X server: Wine draws the title bar.
"$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1 || true

# The settings of the shot live in the prefix's application-data folder; a
# stored file there is put back afterwards.
USERS="$WINEPREFIX/drive_c/users"
INI_DIR="$USERS/$(ls "$USERS" | grep -v '^Public$' | head -n1)/AppData/Roaming/Velmorit LTD/TKV"
mkdir -p "$INI_DIR"
[ ! -f "$INI_DIR/tkv_stime.ini" ] || cp "$INI_DIR/tkv_stime.ini" "$TMP/saved.ini"
printf '[Connect]\r\nActiveTab=%s\r\nLeft=0\r\nTop=0\r\nWidth=%s\r\nHeight=%s\r\nMaximized=0\r\n' \
    "$PAGE" "$W" "$H" >"$INI_DIR/tkv_stime.ini"

mkdir -p "$(dirname "$OUT")"
rm -f "$TMP/shot.png"
# Start the program, wait for its window by its caption, let it settle, take
# the picture of that window, close it.
"$WINE64" "$EXE" >/dev/null 2>&1 &
pid=$!
CAPTION="Отключение автоматического перевода часов"
i=0
while ! wid="$(xdotool search --name "$CAPTION" 2>/dev/null | head -n1)" || [ -z "$wid" ]; do
    i=$((i + 1))
    if [ "$i" -ge 300 ]; then
        kill "$pid" 2>/dev/null || true
        echo "screenshot-win: the window did not come up" >&2
        exit 1
    fi
    sleep 0.1
done
sleep 2.5
import -window "$wid" +repage -define png:exclude-chunks=date,time -strip "$TMP/shot.png" || true
xdotool key --window "$wid" alt+F4 2>/dev/null || true
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

if [ -f "$TMP/saved.ini" ]; then cp "$TMP/saved.ini" "$INI_DIR/tkv_stime.ini"; else rm -f "$INI_DIR/tkv_stime.ini"; fi
[ -s "$TMP/shot.png" ] || { echo "screenshot-win: no picture taken" >&2; exit 1; }
cp "$TMP/shot.png" "$OUT"
echo "$OUT"
