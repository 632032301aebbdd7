#!/bin/sh
# The release stage: makes the release files (tools/make-release.sh, which
# reuses build/ and build-win/) and checks them as a user would, each in a
# throw-away place:
#   the .deb installed with apt-get (and purged again): --version and --help
#     without a display, a cable fix against the installed simulator, a file
#     fix, the window started and closed, the desktop entry, AppStream
#     metadata, the manual pages (English and Russian) and the user guide;
#   the installer under Wine with /S: the programs, the shortcuts and the entry
#     in the list of installed programs, a file fix and the window run by the
#     installed programs, then the uninstaller, which leaves files that a user
#     put into the program's folder;
#   the portable archive: its files, and its programs run from the folder.
# Each route leaves files only in the user's folders (the portable copy: in
# its own folder): the whole file system (for Wine, its drive C:) is listed
# before the install and after the purge or uninstall, and anything new
# outside those folders fails the test.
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
# The programs must not touch the files of whoever runs the tests: a home of
# their own, where they find their folders as a user's programs do.
export HOME="$WORK/home"
unset XDG_CONFIG_HOME || true
mkdir -p "$HOME"
USER_TKV="$HOME/.config/Velmorit LTD/TKV"
USER_PD="$HOME/.config/Velmorit LTD/PD"

SIM=""
XVFB=""
INSTALLED=0
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null
    "$WINESERVER" -k 2>/dev/null || true
    [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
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

# Every path of the file system that a package or a program could leave
# behind, sorted. Left out: what the kernel shows, scratch folders, the work
# trees, package-manager state and logs.
list_system() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
        -o -path /work -o -path /mnt -o -path /old_root -o -path /farm -o -path /var/lib/dpkg \
        -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/man -o -path /var/cache/debconf \
        -o -path /var/log -o -path "$WORK" \) -prune -o -print 2>/dev/null | LC_ALL=C sort
}

# Paths in list $2 that list $1 lacks, less: caches that the package
# triggers rebuild (they outlive any package), files of packages that apt
# brought in (still installed), and, in home folders where other programs
# of this machine keep busy, everything not named like ours.
left_behind() {
    LC_ALL=C comm -13 "$1" "$2" | while IFS= read -r path; do
        case "$path" in
            /usr/share/icons/*/icon-theme.cache | /usr/share/applications/mimeinfo.cache) continue ;;
            /root/* | /home/*)
                printf '%s\n' "$path" | grep -qiE 'tkv|velmorit' || continue ;;
        esac
        dpkg -S "$path" >/dev/null 2>&1 && continue
        printf '%s\n' "$path"
    done
}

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
list_system >"$WORK/system-before.txt"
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
# The window answers these without a display and without opening.
expect 0 tkv-stime --version
[ "$(cat "$WORK/out")" = "tkv-stime $VERSION" ] || fail "tkv-stime --version: $(cat "$WORK/out")"
expect 0 tkv-stime --help
head -n1 "$WORK/out" | grep -qx "Использование: tkv-stime \[--help | --version | ФАЙЛ | ПАПКА\]" ||
    fail "tkv-stime --help: $(cat "$WORK/out")"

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
# Run from / as root, where an older version put its record beside itself.
expect 0 env -C / TKV_STIME_PORT_DIR="$WORK/ports" tkv-stime-cli device --save-previous "$WORK/previous.t0" COM5
kill "$SIM" 2>/dev/null || true
wait "$SIM" 2>/dev/null || true
SIM=""
[ -s "$WORK/previous.t0" ] && ! flag_set "$WORK/previous.t0" || fail "device: no previous configuration saved"

cp "$WORK/previous.t0" "$WORK/data/Перекрёсток 1.t0"
expect 0 tkv-stime-cli fix --backup "$WORK/data/Перекрёсток 1.t0"
flag_set "$WORK/data/Перекрёсток 1.t0" || fail "fix: the flag is not set"
cmp -s "$WORK/data/Перекрёсток 1.t0.backup" "$WORK/previous.t0" || fail "fix: the backup differs from the original"

[ -s "$USER_TKV/tkv_stime_record.csv" ] || fail "the record of fixes is not in $USER_TKV"
expect 0 env QT_QPA_PLATFORM=offscreen TKV_STIME_QUIT_AFTER_PAINT=1 tkv-stime
[ -s "$USER_TKV/tkv_stime.ini" ] && [ -s "$USER_PD/tkv_pd.ini" ] ||
    fail "the window did not save its settings into $USER_TKV and $USER_PD"

desktop-file-validate /usr/share/applications/tkv-stime.desktop || fail "the installed desktop entry is not valid"
appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml >"$WORK/appstream.txt" 2>&1 ||
    { cat "$WORK/appstream.txt" >&2; fail "the installed AppStream metadata is not valid"; }
grep -q "<launchable type=\"desktop-id\">tkv-stime.desktop</launchable>" /usr/share/metainfo/*.metainfo.xml ||
    fail "the AppStream metadata does not launch the desktop entry"
# What F1 opens: share/doc/tkv-stime beside the programs' bin/.
grep -q "Прерванная запись" /usr/share/doc/tkv-stime/guide.html || fail "no user guide in /usr/share/doc/tkv-stime"
grep -qx "Name=Отключение перевода часов" /usr/share/applications/tkv-stime.desktop ||
    fail "the desktop entry has not the Russian name"
for icon in scalable/apps/tkv-stime.svg 48x48/apps/tkv-stime.png 256x256/apps/tkv-stime.png; do
    [ -s "/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
MANWIDTH=80 man tkv-stime-cli 2>"$WORK/man.err" >"$WORK/man.txt" || { cat "$WORK/man.err" >&2; fail "man tkv-stime-cli failed"; }
[ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err" >&2; fail "man tkv-stime-cli warns"; }
grep -q "EXIT STATUS" "$WORK/man.txt" || fail "man tkv-stime-cli shows no exit status section"
for page in tkv-stime tkv-stime-cli; do
    LANG=C.UTF-8 MANWIDTH=80 man -L ru "$page" 2>"$WORK/man.err" >"$WORK/man.txt" ||
        { cat "$WORK/man.err" >&2; fail "man -L ru $page failed"; }
    [ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err" >&2; fail "man -L ru $page warns"; }
    grep -q "ФАЙЛЫ" "$WORK/man.txt" || fail "man -L ru $page is not the Russian page"
done
MANWIDTH=80 man tkv-devsim 2>/dev/null | grep -q "^SYNOPSIS" || fail "man tkv-devsim has no SYNOPSIS"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tkv-stime >"$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log" >&2; fail "apt-get purge failed"; }
INSTALLED=0
for f in /usr/bin/tkv-stime /usr/bin/tkv-stime-cli /usr/bin/tkv-devsim /usr/share/applications/tkv-stime.desktop; do
    [ ! -e "$f" ] || fail "$f is still there after apt-get purge"
done
list_system >"$WORK/system-after.txt"
left_behind "$WORK/system-before.txt" "$WORK/system-after.txt" >"$WORK/left.txt"
[ ! -s "$WORK/left.txt" ] || { cat "$WORK/left.txt" >&2; fail "apt-get purge left these behind"; }
# The user's folders keep their files.
[ -s "$USER_TKV/tkv_stime_record.csv" ] || fail "apt-get purge took the user's record of fixes"
rm -rf "$HOME/.config"

echo "== Windows installer under Wine: $(basename "$SETUP") /S"
# A virtual X server for the windows, before Wine's first program picks its
# display driver.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ]; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$n"
"$WINE64" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -w 2>/dev/null || true
[ -d "$WINEPREFIX/drive_c" ] || fail "wineboot did not make the prefix"
# Drive C: as Windows programs see it, sorted.
list_drive_c() { (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort); }
list_drive_c >"$WORK/drive-c-before.txt"
# As the maker's tool leaves it: .t0 files are its own.
expect 0 "$WINE64" reg add 'HKLM\Software\Classes\.t0' /ve /d MakerTool.Config /f
expect 0 "$WINE64" "$SETUP" /S
"$WINESERVER" -w 2>/dev/null || true
DIR="$WINEPREFIX/drive_c/Program Files/tkv-stime"
LNK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Отключение перевода часов.lnk"
GUIDE_LNK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Отключение перевода часов — руководство пользователя.lnk"
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tkv-stime'
PROGRAMS="tkv-stime-cli.exe"
unzip -Z1 "$ZIP" | grep -q "/tkv-stime.exe$" && PROGRAMS="$PROGRAMS tkv-stime.exe"
unzip -Z1 "$ZIP" | grep -q "/tkv-devsim.exe$" && PROGRAMS="$PROGRAMS tkv-devsim.exe"
for p in $PROGRAMS uninstall.exe README.md guide.html; do
    [ -f "$DIR/$p" ] || fail "installer: no $p in Program Files\\tkv-stime"
done
[ ! -e "$DIR/tkv_stime_portable.txt" ] || fail "installer: the installed copy says it is portable"
[ -f "$GUIDE_LNK" ] || fail "installer: no Start-menu shortcut to the user guide"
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

# "Open with": offered for the files, the default left as it was (the maker's
# tool set .t0 to itself before the install and keeps it).
case " $PROGRAMS " in
    *" tkv-stime.exe "*)
        for ext in .t0 .tkv .g0 .grw; do
            # reg export asks before it overwrites a file.
            rm -f "$WORK/ext.reg"
            expect 0 "$WINE64" reg export "HKLM\\Software\\Classes\\$ext" "$(winpath "$WORK/ext.reg")"
            iconv -f UTF-16 -t UTF-8 "$WORK/ext.reg" | tr -d '\r' >"$WORK/ext.txt"
            grep -qx '"Velmorit.TkvStime.File"=""' "$WORK/ext.txt" ||
                { cat "$WORK/ext.txt" >&2; fail "installer: tkv-stime.exe is not offered to open $ext files"; }
        done
        expect 0 "$WINE64" reg query 'HKLM\Software\Classes\.t0' /ve
        tr -d '\r' <"$WORK/out" | grep -q "MakerTool.Config" ||
            fail "installer: the default program of .t0 files changed" ;;
esac

CLI_EXE='C:\Program Files\tkv-stime\tkv-stime-cli.exe'
expect 0 "$WINE64" "$CLI_EXE" --version
[ "$(tr -d '\r' <"$WORK/out")" = "tkv-stime-cli $VERSION" ] || fail "tkv-stime-cli.exe --version: $(cat "$WORK/out")"
cp "$WORK/previous.t0" "$WORK/data/Станция.t0"
expect 0 "$WINE64" "$CLI_EXE" fix "$(winpath "$WORK/data/Станция.t0")"
flag_set "$WORK/data/Станция.t0" || fail "installed tkv-stime-cli.exe fix: the flag is not set"

case " $PROGRAMS " in
    *" tkv-stime.exe "*)
        expect 0 "$WINE64" "$DIR/tkv-stime.exe" --version
        [ "$(tr -d '\r' <"$WORK/out")" = "tkv-stime $VERSION" ] || fail "tkv-stime.exe --version: $(cat "$WORK/out")"
        expect 0 env TKV_STIME_QUIT_AFTER_PAINT=1 "$WINE64" "$DIR/tkv-stime.exe"
        grep -q painted "$WORK/out" || fail "the installed window did not come up" ;;
esac
"$WINESERVER" -w 2>/dev/null || true

# The installed programs keep their files in the user's folder only.
APPDATA_VELMORIT="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Velmorit LTD"
[ -s "$APPDATA_VELMORIT/TKV/tkv_stime_record.csv" ] || fail "installed: the record of fixes is not in %APPDATA%"
case " $PROGRAMS " in
    *" tkv-stime.exe "*)
        [ -s "$APPDATA_VELMORIT/TKV/tkv_stime.ini" ] && [ -s "$APPDATA_VELMORIT/PD/tkv_pd.ini" ] ||
            fail "installed: the window's settings are not in %APPDATA%" ;;
esac
expect 0 "$WINE64" "$DIR/uninstall.exe" /S
"$WINESERVER" -w 2>/dev/null || true
for p in $PROGRAMS uninstall.exe README.md guide.html; do
    [ ! -e "$DIR/$p" ] || fail "uninstaller: $p is still there"
done
[ ! -e "$LNK" ] && [ ! -e "$GUIDE_LNK" ] || fail "uninstaller: a shortcut is still there"
expect 1 "$WINE64" reg query "$KEY"
expect 0 "$WINE64" reg query 'HKLM\Software\Classes\.t0' /ve
tr -d '\r' <"$WORK/out" | grep -q "MakerTool.Config" || fail "uninstaller: the default program of .t0 files changed"
expect 1 "$WINE64" reg query 'HKLM\Software\Classes\.tkv\OpenWithProgids' /v Velmorit.TkvStime.File
expect 1 "$WINE64" reg query 'HKLM\Software\Classes\Applications\tkv-stime.exe'
list_drive_c >"$WORK/drive-c-after.txt"
# Besides the user's folder: the empty folder in %TEMP% that the uninstaller
# ran its own copy from (NSIS leaves it to the system's cleaning of %TEMP%).
LC_ALL=C comm -13 "$WORK/drive-c-before.txt" "$WORK/drive-c-after.txt" |
    grep -v -e "^\./users/$(id -un)/AppData/Roaming/Velmorit LTD" \
        -e "^\./users/$(id -un)/Temp/~nsu[0-9]*\.tmp\$" >"$WORK/left.txt" || true
[ ! -s "$WORK/left.txt" ] || { cat "$WORK/left.txt" >&2; fail "install and uninstall left these on drive C:"; }

# What a user put into the program's folder outlives the uninstall.
expect 0 "$WINE64" "$SETUP" /S
"$WINESERVER" -w 2>/dev/null || true
printf '[Connect]\r\nPort=COM5\r\n' >"$DIR/tkv_stime.ini"
expect 0 "$WINE64" "$DIR/uninstall.exe" /S
"$WINESERVER" -w 2>/dev/null || true
[ -f "$DIR/tkv_stime.ini" ] && [ ! -e "$DIR/tkv-stime-cli.exe" ] ||
    fail "uninstaller: a file the user put beside the program was removed, or the program stayed"
rm -rf "$DIR" "$APPDATA_VELMORIT"

echo "== portable archive: $(basename "$ZIP")"
mkdir -p "$WORK/usb"
unzip -q "$ZIP" -d "$WORK/usb"
USB="$WORK/usb/tkv-stime-$VERSION"
for p in $PROGRAMS README.md guide.html tkv_stime_portable.txt; do
    [ -f "$USB/$p" ] || fail "portable archive: no $p"
done
list_drive_c >"$WORK/drive-c-before.txt"
expect 0 "$WINE64" "$USB/tkv-stime-cli.exe" --version
cp "$WORK/previous.t0" "$WORK/data/Флешка.t0"
expect 0 "$WINE64" "$USB/tkv-stime-cli.exe" fix "$(winpath "$WORK/data/Флешка.t0")"
flag_set "$WORK/data/Флешка.t0" || fail "portable tkv-stime-cli.exe fix: the flag is not set"
[ -s "$USB/tkv_stime_record.csv" ] || fail "portable: the record of fixes is not beside the program"
case " $PROGRAMS " in
    *" tkv-stime.exe "*)
        expect 0 env TKV_STIME_QUIT_AFTER_PAINT=1 "$WINE64" "$USB/tkv-stime.exe"
        [ -s "$USB/tkv_stime.ini" ] && [ -s "$USB/tkv_pd.ini" ] ||
            fail "portable: the window's settings are not beside the program" ;;
esac
"$WINESERVER" -w 2>/dev/null || true
list_drive_c >"$WORK/drive-c-after.txt"
LC_ALL=C comm -13 "$WORK/drive-c-before.txt" "$WORK/drive-c-after.txt" >"$WORK/left.txt"
[ ! -s "$WORK/left.txt" ] || { cat "$WORK/left.txt" >&2; fail "the portable copy left these on drive C:"; }

echo "release-test: PASSED (Debian package, installer, portable archive) in $(($(date +%s) - START)) s"
