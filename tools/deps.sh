#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build and test the program
# and to make and check the release files.
set -e
PKGS="cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libudev-dev libgtest-dev libgmock-dev
      clang-format xvfb xauth x11-utils xdotool imagemagick socat fonts-dejavu-core qt6-translations-l10n
      g++-mingw-w64-x86-64 wine64
      dpkg-dev file help2man librsvg2-bin lintian desktop-file-utils appstream cmark-gfm man-db nsis zip unzip
      strace fuse3 exfat-fuse exfatprogs ntfs-3g fusefat dosfstools"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
