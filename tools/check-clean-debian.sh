#!/bin/sh
# Proves that the test command passes on a clean minimal Debian 12: runs
# `sh tools/build-and-test.sh` as root in a fresh bookworm chroot that has
# nothing but what tools/deps.sh installs, on a clean clone of one commit.
# Catches packages that only a developer's machine happens to have.
#
#   sh tools/check-clean-debian.sh [COMMIT]     (default: HEAD of this repo)
#
# Run as root; takes a while (the packages, then the whole build and tests).
# Environment:
#   TKV_CLEAN_DEBIAN_CACHE   cache folder (default /var/cache/tkv-clean-debian):
#                            the pristine debootstrap as a tarball, downloaded
#                            .deb files, and the chroot of the last run (kept
#                            for a look afterwards, replaced by the next run)
#   TKV_CLEAN_DEBIAN_MIRROR  Debian mirror (default: the one apt uses here)
#   TKV_CLEAN_DEBIAN_REFRESH=1  debootstrap anew instead of reusing the tarball
#   TKV_CLEAN_DEBIAN_COMMAND test command (default: sh tools/build-and-test.sh)
set -eu

HERE="$(cd "$(dirname "$0")/.." && pwd)"
REPO="$(git -C "$HERE" rev-parse --show-toplevel)"
COMMIT="$(git -C "$REPO" rev-parse --verify "${1:-HEAD}^{commit}")"
CACHE="${TKV_CLEAN_DEBIAN_CACHE:-/var/cache/tkv-clean-debian}"
COMMAND="${TKV_CLEAN_DEBIAN_COMMAND:-sh tools/build-and-test.sh}"
SUITE=bookworm
PRISTINE="$CACHE/$SUITE-minbase.tar"
ROOTFS="$CACHE/root"
DEBS="$CACHE/debs"

say() { echo "check-clean-debian: $*"; }
die() {
    say "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, chroot and mount need it)"

if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

# The mirror this machine's apt uses, so the chroot reaches what the host reaches.
host_mirror() {
    for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
        [ -f "$f" ] || continue
        m="$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)[[:space:]]*$/\1/p' \
            -e 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\/debian\)[[:space:]]\+.*/\2/p' "$f" | head -n1)"
        [ -n "$m" ] && { echo "$m"; return; }
    done
    echo http://deb.debian.org/debian
}
MIRROR="${TKV_CLEAN_DEBIAN_MIRROR:-$(host_mirror)}"

START="$(date +%s)"
MOUNTS=""
cleanup() {
    status=$?
    trap - EXIT INT TERM
    if [ -d "$ROOTFS" ]; then
        # Anything the tests left running inside (Xvfb, wineserver, socat) holds
        # the mounts; end those processes, found by their root folder.
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOTFS" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
        done
    fi
    # Last mounted first.
    for m in $MOUNTS; do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || say "could not unmount $m" >&2
    done
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$CACHE" "$DEBS"

if [ ! -f "$PRISTINE" ] || [ "${TKV_CLEAN_DEBIAN_REFRESH:-0}" = 1 ]; then
    say "debootstrap $SUITE (minbase) from $MIRROR"
    rm -rf "$CACHE/bootstrap"
    debootstrap --variant=minbase "$SUITE" "$CACHE/bootstrap" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1 ||
        die "debootstrap failed, see $CACHE/debootstrap.log"
    # The suites a fresh installation has.
    {
        echo "deb $MIRROR $SUITE main"
        echo "deb $MIRROR $SUITE-updates main"
        echo "deb ${MIRROR%/debian}/debian-security $SUITE-security main"
    } >"$CACHE/bootstrap/etc/apt/sources.list"
    rm -f "$CACHE/bootstrap/var/cache/apt/archives/"*.deb
    tar -C "$CACHE/bootstrap" -cf "$PRISTINE.new" .
    mv "$PRISTINE.new" "$PRISTINE"
    rm -rf "$CACHE/bootstrap"
fi

say "fresh chroot in $ROOTFS"
rm -rf "$ROOTFS"
mkdir -p "$ROOTFS"
tar -C "$ROOTFS" -xf "$PRISTINE"
cp /etc/resolv.conf "$ROOTFS/etc/resolv.conf"
# No services start inside.
printf '#!/bin/sh\nexit 101\n' >"$ROOTFS/usr/sbin/policy-rc.d"
chmod 755 "$ROOTFS/usr/sbin/policy-rc.d"

bind() {
    mount --bind "$1" "$ROOTFS$2"
    MOUNTS="$ROOTFS$2 $MOUNTS"
}
mount -t proc proc "$ROOTFS/proc" && MOUNTS="$ROOTFS/proc $MOUNTS"
mount -t sysfs sysfs "$ROOTFS/sys" && MOUNTS="$ROOTFS/sys $MOUNTS"
bind /dev /dev
bind /dev/pts /dev/pts
[ -d /dev/shm ] && bind /dev/shm /dev/shm
# Only downloaded .deb files are shared between runs, not what they install.
bind "$DEBS" /var/cache/apt/archives

say "clone of $COMMIT"
SRC=/root/tkv-stime
git clone -q --no-checkout --no-hardlinks "$REPO" "$ROOTFS$SRC"
if ! git -C "$ROOTFS$SRC" cat-file -e "$COMMIT^{commit}" 2>/dev/null; then
    git -C "$ROOTFS$SRC" fetch -q "$REPO" "$COMMIT"
fi
git -C "$ROOTFS$SRC" -c advice.detachedHead=false checkout -q --detach "$COMMIT"

say "running '$COMMAND' (log: $CACHE/test.log)"
TEST_START="$(date +%s)"
rm -f "$CACHE/test.rc"
{
    env -i HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        chroot "$ROOTFS" /bin/sh -c "cd $SRC && $COMMAND" </dev/null 2>&1
    echo $? >"$CACHE/test.rc"
} | tee "$CACHE/test.log"
rc="$(cat "$CACHE/test.rc" 2>/dev/null || echo 1)"
END="$(date +%s)"
say "commit $COMMIT: '$COMMAND' exited with $rc after $((END - TEST_START)) s ($((END - START)) s in all)"
exit "$rc"
