#!/bin/sh
# The Windows stage: cross-builds the toolkit-free part with mingw-w64 into
# build-win, runs its test programs under Wine, then runs the Windows command
# line program against the Linux device simulator (build/bin/tkv-devsim, made
# by the Linux stage) through a pty that Wine sees as COM5, and fixes files in
# folders with Cyrillic names. Then the window program tkv-stime.exe: its size
# and imports, its cable page against the simulator (the window's other tests
# run with the test programs, on a virtual X server), and its picture
# (docs/window-win32.png). Exits non-zero on any failure.
#
# Environment: TKV_WINE_DIR keeps the Wine prefix and scratch files there
# (default: a fresh temporary folder, removed at the end); JOBS as for make.
set -eu

cd "$(dirname "$0")/.."
ROOT="$(pwd)"
JOBS="${JOBS:-$(nproc)}"
DEVSIM="${TKV_DEVSIM:-$ROOT/build/bin/tkv-devsim}"

fail() {
    echo "wine-test: $*" >&2
    echo "wine-test: FAILED" >&2
    exit 1
}

WINE64="$(command -v wine64 || true)"
[ -n "$WINE64" ] || WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || fail "wine64 not found"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "x86_64-w64-mingw32-g++-posix not found"
command -v socat >/dev/null || fail "socat not found"
command -v Xvfb >/dev/null || fail "Xvfb not found"
command -v x86_64-w64-mingw32-objdump >/dev/null || fail "x86_64-w64-mingw32-objdump not found"
[ -x "$DEVSIM" ] || fail "$DEVSIM not found: build the Linux tree in build/ first"

START="$(date +%s)"
if [ -n "${TKV_WINE_DIR:-}" ]; then
    WORK="$TKV_WINE_DIR"
    mkdir -p "$WORK"
    KEEP=1
else
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/tkv-wine.XXXXXX")"
    KEEP=0
fi
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
unset WAYLAND_DISPLAY || true

PIDS=""
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    "$WINESERVER" -k 2>/dev/null || true
    if [ "$KEEP" = 0 ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT INT TERM

# One virtual X server for the whole stage: Wine picks its display driver
# when the prefix's first program starts, and the window's tests need X.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS="$PIDS $!"
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ]; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$n"

echo "== cross build (build-win)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_BUILD_GUI=OFF -DTKV_BUILD_BENCH=OFF >/dev/null
cmake --build build-win -j"$JOBS"
BIN="$ROOT/build-win/bin"
CLI="$BIN/tkv-stime-cli.exe"

echo "== Wine prefix ($WINEPREFIX)"
"$WINE64" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -w 2>/dev/null || true
[ -d "$WINEPREFIX/dosdevices" ] || fail "wineboot did not make the prefix"

# Two ports joined back to back for the serial port tests.
mkdir -p "$WORK/pty"
socat pty,raw,echo=0,link="$WORK/pty/a" pty,raw,echo=0,link="$WORK/pty/b" 2>"$WORK/pty/socat.log" &
PIDS="$PIDS $!"
i=0
while [ ! -e "$WORK/pty/a" ] || [ ! -e "$WORK/pty/b" ]; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "socat made no ptys"; sleep 0.1
done
ln -sfn "$WORK/pty/a" "$WINEPREFIX/dosdevices/com7"
ln -sfn "$WORK/pty/b" "$WINEPREFIX/dosdevices/com8"

echo "== test programs under Wine"
TKV_WIN32_COM_PAIR=COM7,COM8 ctest --test-dir build-win --output-on-failure -j"$JOBS" ||
    fail "test programs failed"

# Windows path of a file below $WORK (Wine shows / as drive Z:).
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# Runs the program; expects exit code $1.
cli() {
    want="$1"; shift
    set +e
    "$WINE64" "$CLI" "$@" >"$WORK/cli.out" 2>&1
    got=$?
    set -e
    if [ "$got" != "$want" ]; then
        cat "$WORK/cli.out" >&2
        fail "tkv-stime-cli $* exited with $got, expected $want"
    fi
}

# Byte $2 of file $1 as a number.
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }

echo "== ports --all (SetupAPI of Wine knows the linked ports)"
cli 0 ports --all
# The C runtime writes text with CR LF.
tr -d '\r' <"$WORK/cli.out" | grep -qx "COM7" || { cat "$WORK/cli.out" >&2; fail "ports --all does not list COM7"; }

DATA="$WORK/Конфигурации"
mkdir -p "$DATA/Станция 1/Вложенная"

echo "== device COM5 (controller, then signal device) against tkv-devsim"
for family in controller signal; do
    case $family in
        controller) ext=t0; flag_byte=35; flag_mask=8 ;;
        signal) ext=g0; flag_byte=5; flag_mask=1 ;;
    esac
    rm -f "$WINEPREFIX/dosdevices/com5"
    "$DEVSIM" --family "$family" --dump "$WORK/$family.mem" --link "$WINEPREFIX/dosdevices/com5" \
        --exit-after-ms 120000 >"$WORK/devsim-$family.out" 2>"$WORK/devsim-$family.log" &
    SIM=$!
    PIDS="$PIDS $SIM"
    i=0
    while [ ! -e "$WINEPREFIX/dosdevices/com5" ]; do
        i=$((i + 1)); [ "$i" -lt 100 ] || fail "tkv-devsim made no port"; sleep 0.1
    done
    cli 0 device --save-previous "$(winpath "$DATA/прежняя.$ext")" COM5
    grep -q "Конфигурация записана и проверена." "$WORK/cli.out" || fail "device ($family): no \"Конфигурация записана и проверена.\""
    kill "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
    [ -s "$DATA/прежняя.$ext" ] || fail "device ($family): the previous configuration was not saved"
    [ $(( $(byte_at "$WORK/$family.mem" "$flag_byte") & flag_mask )) -ne 0 ] ||
        fail "device ($family): the flag is not set in the device's memory"
done

echo "== fix and fix-dir on Cyrillic paths"
# The saved previous configurations still have the clock change on.
cp "$DATA/прежняя.t0" "$DATA/Станция 1/пульт.t0"
cp "$DATA/прежняя.g0" "$DATA/Станция 1/Вложенная/табло.g0"
cp "$DATA/прежняя.t0" "$DATA/Станция 1/Вложенная/резерв.t1"
cp "$DATA/прежняя.t0" "$DATA/одна.t0"

cli 0 fix --backup "$(winpath "$DATA/одна.t0")"
[ -f "$DATA/одна.t0.backup" ] || fail "fix: no .backup copy"
cmp -s "$DATA/одна.t0.backup" "$DATA/прежняя.t0" || fail "fix: the .backup copy differs from the original"
[ $(( $(byte_at "$DATA/одна.t0" $((1024 + 35))) & 8 )) -ne 0 ] || fail "fix: the flag is not set"
cli 3 fix "$(winpath "$DATA/одна.t0")"

cli 0 fix-dir --recursive "$(winpath "$DATA/Станция 1")"
grep -q "Исправлено 3 из 3 найденных." "$WORK/cli.out" || fail "fix-dir: not 3 of 3 fixed"
for f in "Станция 1/пульт.t0" "Станция 1/Вложенная/табло.g0" "Станция 1/Вложенная/резерв.t1"; do
    [ -f "$DATA/$f.backup" ] || fail "fix-dir: no .backup of $f"
done
cli 3 fix-dir --recursive "$(winpath "$DATA/Станция 1")"

echo "== the window program: one file, no DLL of its own, at most 3 MB"
EXE="$BIN/tkv-stime.exe"
[ -f "$EXE" ] || fail "no $EXE"
size=$(stat -c %s "$EXE")
[ "$size" -le $((3 * 1024 * 1024)) ] || fail "tkv-stime.exe is $size bytes, more than 3 MB"
# Only libraries every Windows has.
x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' >"$WORK/imports"
bad="$(grep -vxE 'kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|comdlg32.dll|ole32.dll|oleaut32.dll|shell32.dll|advapi32.dll|setupapi.dll|version.dll|msvcrt.dll|ntdll.dll' "$WORK/imports" || true)"
[ -z "$bad" ] || fail "tkv-stime.exe needs libraries that do not come with Windows: $bad"
echo "tkv-stime.exe: $size bytes, imports: $(tr '\n' ' ' <"$WORK/imports")"

echo "== window: the cable page and the port chooser against tkv-devsim on COM5"
rm -f "$WINEPREFIX/dosdevices/com5" "$WORK/window.mem"
"$DEVSIM" --family controller --dump "$WORK/window.mem" --link "$WINEPREFIX/dosdevices/com5" \
    --exit-after-ms 180000 >"$WORK/devsim-window.out" 2>"$WORK/devsim-window.log" &
SIM=$!
PIDS="$PIDS $SIM"
i=0
while [ ! -e "$WINEPREFIX/dosdevices/com5" ]; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "tkv-devsim made no port"; sleep 0.1
done
TKV_WINUI_DEVSIM_DUMP="$(winpath "$WORK/window.mem")" TKV_WIN32_COM_PAIR=COM7,COM8 \
    "$WINE64" "$BIN/tkv_winui_window_tests.exe" --gtest_filter='Cable.*' \
    >"$WORK/window-cable.out" 2>&1 || { cat "$WORK/window-cable.out" >&2; fail "the window's cable page failed"; }
kill "$SIM" 2>/dev/null || true
wait "$SIM" 2>/dev/null || true
[ $(( $(byte_at "$WORK/window.mem" 35) & 8 )) -ne 0 ] || fail "window: the flag is not set in the device's memory"

echo "== window: picture under Wine and a virtual X server"
WINEPREFIX="$WINEPREFIX" sh tools/screenshot-win.sh build-win 1 || fail "the window did not come up"

echo "wine-test: PASSED (tests, device, fix, fix-dir, window) in $(( $(date +%s) - START )) s"
