#!/bin/sh
# Takes a picture of the window under a virtual X server: docs/window.png.
# Usage: tools/screenshot.sh [build-dir] [page 0|1|2] [width height]
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PAGE="${2:-1}"
W="${3:-608}"
H="${4:-391}"
OUT="${SHOT_OUT:-docs/window.png}"
BIN="$BUILD/bin/tkv-stime"
[ -x "$BIN" ] || { echo "no $BIN: build first" >&2; exit 1; }

# Settings of the shot live in a temporary folder, never the user's.
CFG="$(mktemp -d)"
trap 'rm -rf "$CFG"' EXIT
mkdir -p "$CFG/Velmorit LTD/TKV" "$CFG/Velmorit LTD/PD"
cat >"$CFG/Velmorit LTD/TKV/tkv_stime.ini" <<INI
[Connect]
ActiveTab=$PAGE
Left=0
Top=0
Width=$W
Height=$H
INI

mkdir -p "$(dirname "$OUT")"
XDG_CONFIG_HOME="$CFG" xvfb-run -a -s "-screen 0 800x500x24" sh -c "
  \"$BIN\" & pid=\$!
  sleep 2
  import -window root -crop ${W}x${H}+0+0 \"$OUT\"
  kill \$pid; wait \$pid 2>/dev/null || true
"
echo "$OUT"
