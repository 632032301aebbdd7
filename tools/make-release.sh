#!/bin/sh
# Makes the release files in dist/:
#   tkv-stime_<version>_<arch>.deb              the Debian package (CPack)
#   tkv-stime-<version>-setup.exe               the Windows installer (NSIS)
#   tkv-stime-<version>-windows-portable.zip    the Windows programs in a folder
# from the Linux build in build/ and the Windows cross build in build-win/
# (configured as the test command and tools/wine-test.sh configure them, so
# that after a test run only the packing is left). Lints the Debian package
# with lintian (pedantic: no warning, no hardening tag), its desktop entry
# with desktop-file-validate and its AppStream metadata with appstreamcli.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
JOBS="${JOBS:-$(nproc)}"

say() { echo "make-release: $*"; }
fail() {
    echo "make-release: $*" >&2
    echo "make-release: FAILED" >&2
    exit 1
}

sh tools/deps.sh

say "Linux build (build)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_BUILD_GUI=ON -DTKV_BUILD_TESTS=ON -DTKV_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$JOBS" --target tkv-stime tkv-stime-cli tkv-devsim tkv_release_files
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
[ -n "$VERSION" ] || fail "no project version in build/CMakeCache.txt"

say "Windows build (build-win)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_BUILD_GUI=OFF -DTKV_BUILD_BENCH=OFF >/dev/null
# Each program that has a Windows target; the window and the simulator may have none.
WIN_TARGETS=""
HELP="$(cmake --build build-win --target help)"
for t in tkv-stime tkv-stime-cli tkv-devsim; do
    printf '%s\n' "$HELP" | grep -x "\.\.\. $t" >/dev/null && WIN_TARGETS="$WIN_TARGETS $t"
done
# shellcheck disable=SC2086
cmake --build build-win -j"$JOBS" --target $WIN_TARGETS

mkdir -p dist
DEB="dist/tkv-stime_${VERSION}_$(dpkg --print-architecture).deb"
SETUP="dist/tkv-stime-$VERSION-setup.exe"
ZIP="dist/tkv-stime-$VERSION-windows-portable.zip"
rm -f "$DEB" "$SETUP" "$ZIP"

say "Debian package"
rm -rf build/cpack
(cd build && cpack -G DEB >/dev/null) || fail "cpack failed"
cp "build/cpack/$(basename "$DEB")" "$DEB"
desktop-file-validate packaging/linux/tkv-stime.desktop || fail "the desktop entry is not valid"
appstreamcli validate --no-net --pedantic packaging/linux/*.metainfo.xml || fail "the AppStream metadata is not valid"
# Warnings count as failures, and so does any hardening tag (those are only
# informational, but mean the programs were built without Debian's flags).
lintian --pedantic --fail-on error,warning "$DEB" >build/lintian.txt 2>&1 ||
    { cat build/lintian.txt >&2; fail "lintian found faults in $DEB"; }
cat build/lintian.txt
! grep -q "hardening-" build/lintian.txt || fail "lintian: $DEB was built without hardening"

say "Windows programs"
BIN=build-win/bin
NSIS_DEFS=""
STAGE="build-win/release/tkv-stime-$VERSION"
rm -rf build-win/release
mkdir -p "$STAGE"
[ -f "$BIN/tkv-stime-cli.exe" ] || fail "$BIN/tkv-stime-cli.exe was not built"
cp "$BIN/tkv-stime-cli.exe" "$STAGE/"
if [ -f "$BIN/tkv-stime.exe" ]; then
    cp "$BIN/tkv-stime.exe" "$STAGE/"
    NSIS_DEFS="$NSIS_DEFS -DHAVE_WINDOW"
else
    echo "make-release: *** $BIN/tkv-stime.exe (the Windows window) is MISSING:" >&2
    echo "make-release: *** the installer and the portable archive carry the command line only" >&2
fi
if [ -f "$BIN/tkv-devsim.exe" ]; then
    cp "$BIN/tkv-devsim.exe" "$STAGE/"
    NSIS_DEFS="$NSIS_DEFS -DHAVE_DEVSIM"
else
    say "tkv-devsim.exe is not built for Windows (it plays a device on a pseudo-terminal): left out"
fi
[ -f winui/tkv-stime.ico ] && NSIS_DEFS="$NSIS_DEFS -DICON=$ROOT/winui/tkv-stime.ico"
GUIDE=build/share/doc/tkv-stime/guide.html
[ -s "$GUIDE" ] || fail "$GUIDE (the user guide) was not made"
cp README.md "$GUIDE" "$STAGE/"
# The build keeps debug information; the shipped programs do not need it.
for exe in "$STAGE"/*.exe; do x86_64-w64-mingw32-strip "$exe"; done

say "portable archive"
# Only the portable copy keeps its files beside itself; this file says so.
{
    printf '\357\273\277'
    printf '%s\r\n' \
        "Этот файл говорит программе, что она переносная: настройки (tkv_stime.ini, tkv_pd.ini)," \
        "журнал исправлений и сохранённые прерванные записи хранятся в этой папке, рядом с программой" \
        "(если на компьютере нет папки %APPDATA%\\Velmorit LTD)." \
        "Удалите этот файл, чтобы программа хранила их в папке пользователя, как установленная."
} >"$STAGE/tkv_stime_portable.txt"
(cd build-win/release && zip -q -r -X "$ROOT/$ZIP" "tkv-stime-$VERSION")

say "installer"
# shellcheck disable=SC2086
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DBINDIR="$ROOT/$STAGE" -DREADME="$ROOT/README.md" \
    -DGUIDE="$ROOT/$GUIDE" -DOUTFILE="$ROOT/$SETUP" $NSIS_DEFS packaging/windows/tkv-stime.nsi || fail "makensis failed"

say "done:"
for f in "$DEB" "$SETUP" "$ZIP"; do
    printf '  %s  %s bytes\n' "$f" "$(stat -c %s "$f")"
done
