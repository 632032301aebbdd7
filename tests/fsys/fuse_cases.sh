#!/bin/sh
# The file fix where users' files live, run by the command-line program:
# exFAT (exfat-fuse), NTFS (ntfs-3g) and FAT (fusefat), each an image mounted
# through FUSE, and a shared folder and an immutable file on the local disk.
#   - another program's save by rename, held to land while our rename waits
#     (strace delays it), is never lost: it stays, and the file is told not
#     fixed;
#   - every new file of fix-dir reaches the daemon's disk: its flushes are
#     counted in the daemon's own log (a flush of the whole file system never
#     gets there);
#   - a replace that the system refuses (a colleague's file in a shared
#     setgid and sticky folder; an immutable file) leaves no backup, no copy.
#
# Usage: sh tests/fsys/fuse_cases.sh CLI
# Needs root (mounts, other users, chattr); exits 77 saying why when it
# cannot run, 1 on a failed case.
set -u
CLI="$(readlink -f "$1")"

skip() {
    echo "fuse-cases: SKIP: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root to mount file systems and to act as other users"
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
for tool in strace mount.exfat-fuse mkfs.exfat ntfs-3g mkntfs fusefat mkfs.vfat losetup mountpoint setpriv chattr; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (sh tools/deps.sh installs it)"
done

WORK="$(mktemp -d /tmp/tkv-fuse.XXXXXX)"
chmod 755 "$WORK"
MOUNTS=""
LOOPS=""
cleanup() {
    for m in $MOUNTS; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
    for l in $LOOPS; do losetup -d "$l" 2>/dev/null; done
    chattr -i "$WORK/locked.g0" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

failed=0
pass() { echo "ok   $*"; }
fail() {
    echo "FAIL $*"
    failed=1
}

# A signal-device configuration whose flag is clear: fixable.
fixable() {
    printf '\100\107\122\127\163\022\025\052\062\053\127\254\052\014\344\015\165\023\220\176\025\065\107\172\344\167\032\114\062\352\300\322\133\271\146\266\045\014\225\153\003\271\220\227\204\026\164\333\222\150\356\010\106\262\145\076\152\354\342\174\004\346\014\355\166' >"$1"
}

# mount_image KIND: an image of KIND mounted through FUSE at $WORK/KIND, its daemon's log in $WORK/KIND.log.
mount_image() {
    kind=$1
    img="$WORK/$kind.img"
    dir="$WORK/$kind"
    log="$WORK/$kind.log"
    mkdir -p "$dir"
    truncate -s 48M "$img"
    case $kind in
    exfat)
        mkfs.exfat "$img" >/dev/null 2>&1 || return 1
        loop="$(losetup -f --show "$img")" || return 1
        LOOPS="$LOOPS $loop"
        mount.exfat-fuse -d "$loop" "$dir" >"$log" 2>&1 &
        ;;
    ntfs)
        mkntfs -F -Q "$img" >/dev/null 2>&1 || return 1
        ntfs-3g -o debug "$img" "$dir" >"$log" 2>&1 &
        ;;
    fat)
        mkfs.vfat "$img" >/dev/null 2>&1 || return 1
        fusefat -d -o rw+ "$img" "$dir" >"$log" 2>&1 &
        ;;
    esac
    for _ in $(seq 50); do
        mountpoint -q "$dir" && break
        sleep 0.1
    done
    mountpoint -q "$dir" || return 1
    MOUNTS="$MOUNTS $dir"
}

# lost_update DIR COMMAND...: another program saves DIR/a.g0 by rename while our rename is held.
lost_update() {
    d=$1
    shift
    mkdir -p "$d"
    fixable "$d/a.g0"
    (
        # Once our new file is written beside the original, the save lands during our rename's delay.
        for _ in $(seq 100); do
            ls -a "$d" | grep -q '^\.tkv-' && break
            sleep 0.05
        done
        sleep 0.3
        printf 'saved by another program\n' >"$d/other.tmp"
        mv "$d/other.tmp" "$d/a.g0"
    ) &
    saver=$!
    out="$(HOME="$WORK/home" strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
        -e inject=rename,renameat,renameat2:delay_enter=1500000 "$@" 2>&1)"
    code=$?
    wait $saver
    if [ "$(cat "$d/a.g0")" != "saved by another program" ]; then
        fail "$d: another program's save was lost (exit $code): $(echo "$out" | tail -n 2 | tr '\n' ' ')"
    elif [ $code -eq 0 ]; then
        fail "$d: the save survived but the run says it fixed the file: $(echo "$out" | tail -n 1)"
    else
        pass "$d: another program's save survives, told: $(echo "$out" | grep -m1 'после чтения' || echo "exit $code")"
    fi
}

# flushes KIND: fix-dir's new files reach the daemon's disk.
flushes() {
    kind=$1
    d="$WORK/$kind/many"
    mkdir -p "$d"
    for i in $(seq 1 12); do fixable "$d/f$i.g0"; done
    sync
    before=$(grep -c 'opcode: FSYNC ' "$WORK/$kind.log")
    HOME="$WORK/home" "$CLI" fix-dir --no-backup "$d" >/dev/null 2>&1
    code=$?
    after=$(grep -c 'opcode: FSYNC ' "$WORK/$kind.log")
    seen=$((after - before))
    # fusefat loses track of a file kept open while names in its folder change (reads give zeros): such a file
    # is refused as changed, and stays as it was; the flushes are what is counted here.
    if [ $code -ne 0 ] && [ "$kind" != fat ]; then
        fail "$kind: fix-dir failed (exit $code)"
    elif [ $seen -lt 12 ]; then
        fail "$kind: the daemon saw $seen flushes for 12 new files"
    else
        pass "$kind: the daemon saw $seen flushes for 12 new files"
    fi
}

mkdir -p "$WORK/home"
for kind in exfat ntfs fat; do
    if ! mount_image $kind; then
        fail "$kind: the image could not be mounted (see $WORK/$kind.log)"
        continue
    fi
    lost_update "$WORK/$kind/fix" "$CLI" fix "$WORK/$kind/fix/a.g0"
    lost_update "$WORK/$kind/dir" "$CLI" fix-dir --no-backup "$WORK/$kind/dir"
    flushes $kind
done

# A colleague's group-writable file in a shared folder (setgid and sticky): only its owner or the folder's may
# replace it, so nothing is made for it, no backup above all.
shared="$WORK/shared"
mkdir -p "$shared"
chown 0:4200 "$shared"
chmod 3777 "$shared"
fixable "$shared/colleague.g0"
chown 4101:4200 "$shared/colleague.g0"
chmod 664 "$shared/colleague.g0"
mkdir -p "$WORK/home4100"
chown 4100:4100 "$WORK/home4100"
out="$(HOME="$WORK/home4100" setpriv --reuid=4100 --regid=4100 --groups=4100,4200 "$CLI" fix --backup "$shared/colleague.g0" 2>&1)"
left="$(ls -A "$shared" | grep -v '^colleague.g0$' | tr '\n' ' ')"
links=$(stat -c %h "$shared/colleague.g0")
if [ -n "$left" ] || [ "$links" != 1 ]; then
    fail "shared folder: left beside the colleague's file: $left(names of the file: $links)"
else
    pass "shared folder: nothing made, told: $(echo "$out" | tail -n 1)"
fi

# An immutable file: refused before anything is made.
fixable "$WORK/locked.g0"
if chattr +i "$WORK/locked.g0" 2>/dev/null; then
    out="$(HOME="$WORK/home" "$CLI" fix --backup "$WORK/locked.g0" 2>&1)"
    left="$(ls -A "$WORK" | grep -E '^locked\.g0\.backup$|^\.tkv-' | tr '\n' ' ')"
    chattr -i "$WORK/locked.g0"
    if [ -n "$left" ]; then
        fail "immutable file: left beside it: $left"
    else
        pass "immutable file: nothing made, told: $(echo "$out" | tail -n 1)"
    fi
else
    echo "skip immutable file: /tmp keeps no immutable flag"
fi

[ $failed -eq 0 ] && echo "fuse-cases: all passed" || echo "fuse-cases: FAILED"
exit $failed
