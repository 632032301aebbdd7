#!/bin/sh
# The release stage: makes the release files (tools/make-release.sh, which
# reuses build/ and build-win/) and checks them as a user would, each in a
# throw-away place:
#   the .deb installed with apt-get (and removed again): --version, a cable fix
#     against the installed simulator, a file fix, the desktop entry, the manual;
#   the installer under Wine with /S: the programs, the shortcut and the entry in
#     the list of installed programs, a file fix by the installed program, then
#     the uninstaller, which leaves the user's settings files;
#   the portable archive: its files, and its program runs from the folder.
# Run as root (or with sudo at hand): it installs and removes the package.
# Exits non-zero on any failure.
set -eu

cd "$(dirname "$0")/.."
ROOT="$(pwd)"

fail() {
    echo "release-test: $*" >&2
    echo "release-test: FAILED" >&2
    exit 1
}

sh tools/make-release.sh
START="$(date +%s)"
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
DEB="$ROOT/dist/tkv-stime_${VERSION}_$(dpkg --print-architecture).deb"
SETUP="$ROOT/dist/tkv-stime-$VERSION-setup.exe"
ZIP="$ROOT/dist/tkv-stime-$VERSION-windows-portable.zip"
for f in "$DEB" "$SETUP" "$ZIP"; do [ -s "$f" ] || fail "$f was not made"; done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
WINE64="$(command -v wine64 || true)"
[ -n "$WINE64" ] || WINE64=/usr/lib/wine/wine64
# Debian's wine64 alone puts neither program on the PATH.
WINESERVER="$(command -v wineserver || true)"
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || fail "wineserver not found"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tkv-release.XXXXXX")"
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY || true
# The programs must not touch the settings of whoever runs the tests.
export XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$XDG_CONFIG_HOME"

SIM=""
INSTALLED=0
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null
    "$WINESERVER" -k 2>/dev/null || true
    if [ "$INSTALLED" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tkv-stime >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Byte $2 of file $1 as a number.
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
# The clock-change flag of a controller configuration file: bit 3 of byte 35 after the 1024-byte header.
flag_set() { [ $(($(byte_at "$1" $((1024 + 35))) & 8)) -ne 0 ]; }

# Windows path of a file (Wine shows / as drive Z:).
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# Runs a command; expects exit code $1.
expect() {
    want="$1"; shift
    set +e
    "$@" >"$WORK/out" 2>&1
    got=$?
    set -e
    if [ "$got" != "$want" ]; then
        cat "$WORK/out" >&2
        fail "$* exited with $got, expected $want"
    fi
}

echo "== Debian package: apt-get install $(basename "$DEB")"
# Not installed from anywhere else, or the checks below would test that copy.
if dpkg-query -W -f='${Status}' tkv-stime 2>/dev/null | grep -q "install ok installed"; then
    fail "tkv-stime is installed already: remove it first (apt-get purge tkv-stime)"
fi
INSTALLED=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$DEB" >"$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log" >&2; fail "apt-get install failed"; }
for p in tkv-stime tkv-stime-cli tkv-devsim; do
    [ "$(command -v $p)" = "/usr/bin/$p" ] || fail "$p is not on the PATH as /usr/bin/$p"
done
expect 0 tkv-stime-cli --version
[ "$(cat "$WORK/out")" = "tkv-stime-cli $VERSION" ] || fail "tkv-stime-cli --version: $(cat "$WORK/out")"
expect 0 tkv-devsim --version
[ "$(cat "$WORK/out")" = "tkv-devsim $VERSION" ] || fail "tkv-devsim --version: $(cat "$WORK/out")"

# A configuration with the clock change on, as a device gives it: the cable fix
# against the installed simulator saves it.
mkdir -p "$WORK/ports" "$WORK/data"
tkv-devsim --family controller --link "$WORK/ports/com5" --dump "$WORK/device.mem" --exit-after-ms 60000 \
    >"$WORK/devsim.out" 2>&1 &
SIM=$!
i=0
while [ ! -e "$WORK/ports/com5" ]; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "tkv-devsim made no port"; sleep 0.1
done
expect 0 env TKV_STIME_PORT_DIR="$WORK/ports" tkv-stime-cli device --save-previous "$WORK/previous.t0" COM5
kill "$SIM" 2>/dev/null || true
wait "$SIM" 2>/dev/null || true
SIM=""
[ -s "$WORK/previous.t0" ] && ! flag_set "$WORK/previous.t0" || fail "device: no previous configuration saved"

cp "$WORK/previous.t0" "$WORK/data/Перекрёсток 1.t0"
expect 0 tkv-stime-cli fix --backup "$WORK/data/Перекрёсток 1.t0"
flag_set "$WORK/data/Перекрёсток 1.t0" || fail "fix: the flag is not set"
cmp -s "$WORK/data/Перекрёсток 1.t0.backup" "$WORK/previous.t0" || fail "fix: the backup differs from the original"

desktop-file-validate /usr/share/applications/tkv-stime.desktop || fail "the installed desktop entry is not valid"
grep -qx "Name=Отключение перевода часов" /usr/share/applications/tkv-stime.desktop ||
    fail "the desktop entry has not the Russian name"
for icon in scalable/apps/tkv-stime.svg 48x48/apps/tkv-stime.png 256x256/apps/tkv-stime.png; do
    [ -s "/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
MANWIDTH=80 man tkv-stime-cli 2>"$WORK/man.err" >"$WORK/man.txt" || { cat "$WORK/man.err" >&2; fail "man tkv-stime-cli failed"; }
[ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err" >&2; fail "man tkv-stime-cli warns"; }
grep -q "EXIT STATUS" "$WORK/man.txt" || fail "man tkv-stime-cli shows no exit status section"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tkv-stime >"$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log" >&2; fail "apt-get purge failed"; }
INSTALLED=0
for f in /usr/bin/tkv-stime /usr/bin/tkv-stime-cli /usr/bin/tkv-devsim /usr/share/applications/tkv-stime.desktop; do
    [ ! -e "$f" ] || fail "$f is still there after apt-get purge"
done

echo "== Windows installer under Wine: $(basename "$SETUP") /S"
"$WINE64" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -w 2>/dev/null || true
[ -d "$WINEPREFIX/drive_c" ] || fail "wineboot did not make the prefix"
expect 0 "$WINE64" "$SETUP" /S
"$WINESERVER" -w 2>/dev/null || true
DIR="$WINEPREFIX/drive_c/Program Files/tkv-stime"
LNK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Отключение перевода часов.lnk"
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tkv-stime'
PROGRAMS="tkv-stime-cli.exe"
unzip -Z1 "$ZIP" | grep -q "/tkv-stime.exe$" && PROGRAMS="$PROGRAMS tkv-stime.exe"
unzip -Z1 "$ZIP" | grep -q "/tkv-devsim.exe$" && PROGRAMS="$PROGRAMS tkv-devsim.exe"
for p in $PROGRAMS uninstall.exe; do
    [ -f "$DIR/$p" ] || fail "installer: no $p in Program Files\\tkv-stime"
done
case " $PROGRAMS " in
    *" tkv-stime.exe "*) [ -f "$LNK" ] || fail "installer: no Start-menu shortcut" ;;
    *) echo "release-test: no Windows window in this release: no shortcut to check" ;;
esac
# Exported rather than queried: reg.exe prints in the console's code page.
expect 0 "$WINE64" reg export "$KEY" "$(winpath "$WORK/uninstall.reg")"
iconv -f UTF-16 -t UTF-8 "$WORK/uninstall.reg" | tr -d '\r' >"$WORK/uninstall.txt"
for line in '"DisplayName"="Отключение перевода часов"' "\"DisplayVersion\"=\"$VERSION\"" \
    '"Publisher"="Velmorit LTD"' '"EstimatedSize"=dword:0*[1-9a-f][0-9a-f]*' \
    '"UninstallString"=.*Program Files.*tkv-stime.*uninstall\.exe.*' \
    '"QuietUninstallString"=.*uninstall\.exe.* /S"'; do
    grep -qx "$line" "$WORK/uninstall.txt" || { cat "$WORK/uninstall.txt" >&2; fail "uninstall entry: no $line"; }
done

CLI_EXE='C:\Program Files\tkv-stime\tkv-stime-cli.exe'
expect 0 "$WINE64" "$CLI_EXE" --version
[ "$(tr -d '\r' <"$WORK/out")" = "tkv-stime-cli $VERSION" ] || fail "tkv-stime-cli.exe --version: $(cat "$WORK/out")"
cp "$WORK/previous.t0" "$WORK/data/Станция.t0"
expect 0 "$WINE64" "$CLI_EXE" fix "$(winpath "$WORK/data/Станция.t0")"
flag_set "$WORK/data/Станция.t0" || fail "installed tkv-stime-cli.exe fix: the flag is not set"

# Settings that the program keeps beside itself and in the user's folder.
APPDATA_TKV="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Velmorit LTD/TKV"
mkdir -p "$APPDATA_TKV"
printf '[Connect]\r\nPort=COM5\r\n' >"$APPDATA_TKV/tkv_stime.ini"
printf '[Connect]\r\nPort=COM5\r\n' >"$DIR/tkv_stime.ini"
expect 0 "$WINE64" "$DIR/uninstall.exe" /S
"$WINESERVER" -w 2>/dev/null || true
for p in $PROGRAMS uninstall.exe README.md; do
    [ ! -e "$DIR/$p" ] || fail "uninstaller: $p is still there"
done
[ ! -e "$LNK" ] || fail "uninstaller: the shortcut is still there"
expect 1 "$WINE64" reg query "$KEY"
[ -f "$DIR/tkv_stime.ini" ] && [ -f "$APPDATA_TKV/tkv_stime.ini" ] ||
    fail "uninstaller: the user's settings files were removed"

echo "== portable archive: $(basename "$ZIP")"
mkdir -p "$WORK/usb"
unzip -q "$ZIP" -d "$WORK/usb"
for p in $PROGRAMS README.md; do
    [ -f "$WORK/usb/tkv-stime-$VERSION/$p" ] || fail "portable archive: no $p"
done
expect 0 "$WINE64" "$WORK/usb/tkv-stime-$VERSION/tkv-stime-cli.exe" --version

echo "release-test: PASSED (Debian package, installer, portable archive) in $(($(date +%s) - START)) s"
