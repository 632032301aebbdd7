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

TMP="$(mktemp -d "${TMPDIR:-/tmp}/tkv-shot.XXXXXX")"
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$TMP/prefix"
fi
export WINEDEBUG=-all WINEARCH=win64
cleanup() { rm -rf "$TMP"; }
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
# Inside the X server: start the program, wait for its window by its
# caption, let it settle, take the picture, close the window.
xvfb-run -a -s "-screen 0 800x500x24" sh -c '
    "$0" "$1" >/dev/null 2>&1 & pid=$!
    i=0
    while ! xdotool search --name "Отключение автоматического перевода часов" >/dev/null 2>&1; do
        i=$((i + 1)); [ "$i" -lt 300 ] || { kill $pid; exit 3; }
        sleep 0.1
    done
    sleep 2.5
    import -window root -crop "$2x$3+0+0" +repage -define png:exclude-chunks=date,time -strip "$4"
    xdotool search --name "Отключение автоматического перевода часов" key --window %1 alt+F4 2>/dev/null || kill $pid
    wait $pid 2>/dev/null || true
' "$WINE64" "$EXE" "$W" "$H" "$TMP/shot.png" || { echo "screenshot-win: the window did not come up" >&2; exit 1; }

if [ -f "$TMP/saved.ini" ]; then cp "$TMP/saved.ini" "$INI_DIR/tkv_stime.ini"; else rm -f "$INI_DIR/tkv_stime.ini"; fi
[ -s "$TMP/shot.png" ] || { echo "screenshot-win: no picture taken" >&2; exit 1; }
cp "$TMP/shot.png" "$OUT"
echo "$OUT"
