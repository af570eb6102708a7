#!/usr/bin/env bash
# Takes the status line's screenshots of this folder: the jog window during a move's hold, after
# the move settled, with stale readouts (by day and with night vision), with the link failing,
# and after a probe refused its drag. Needs
# what take-screenshots.sh needs; run it on a virtual display:
#   xvfb-run -a -s "-screen 0 1600x1200x24" docs/screenshots/take-status-screenshots.sh [build]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
OUT=docs/screenshots

world=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

export HOME=$world/home XDG_CONFIG_HOME=$world/home/.config XDG_DATA_HOME=$world/home/.local/share
export XDG_STATE_HOME=$world/home/.local/state SKYJOGGER_SHARED_ROOT=$world/shared/Library
mkdir -p "$XDG_CONFIG_HOME"
# Readings count as stale after 20 s here (60 s by default), so that the picture comes sooner.
cat >"$XDG_CONFIG_HOME/org.skyjogger.jog.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>dbe_staleSeconds</key><integer>20</integer></dict></plist>
PLIST

if command -v twm >/dev/null; then
  printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n' >"$world/twmrc"
  twm -f "$world/twmrc" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

# Starts zenta-sim with the given options and the jog window on it; sets $sim and $jog.
start() {
  "$BUILD/sim/zenta-sim" --port 0 "$@" >"$world/sim.out" 2>&1 &
  sim=$!
  pids+=($sim)
  for _ in $(seq 1 100); do grep -q "listening on" "$world/sim.out" && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$world/sim.out" | head -1)
  echo "simulator on port $port ($*)"

  "$BUILD/app/skyjogger" >"$world/app.out" 2>"$world/app.err" &
  app=$!
  pids+=($app)
  cfg=$(xdotool search --sync --name '^Telescope Configuration$' | head -1)
  sleep 1
  xdotool windowactivate --sync "$cfg" 2>/dev/null || true
  xdotool windowfocus --sync "$cfg"
  for _ in 1 2; do xdotool key --window "$cfg" Tab; done # popup -> host -> port
  xdotool key --window "$cfg" ctrl+a
  xdotool type --window "$cfg" "$port"
  xdotool key --window "$cfg" Return
  sleep 2
  jog=$(xdotool search --name '^Skyjogger/' | head -1)
}
focus() {
  xdotool windowactivate --sync "$jog" 2>/dev/null || true
  xdotool mousemove --window "$jog" 150 150
  xdotool windowfocus --sync "$jog" 2>/dev/null || true
}

start
focus
xdotool key ctrl+Right
sleep 1.5
import -window "$jog" "$OUT/status-during-hold.png"
sleep 6
import -window "$jog" "$OUT/status-after-move.png"
sleep 16
import -window "$jog" "$OUT/status-stale-readouts.png"
focus
xdotool key ctrl+n
sleep 1
import -window "$jog" "$OUT/status-stale-night.png"
xdotool key ctrl+n
sleep 0.5

# With the server gone, the next update fails: the link says since when and why.
kill "$sim"
wait "$sim" 2>/dev/null || true
focus
xdotool key ctrl+u
sleep 2
import -window "$jog" "$OUT/status-link-failing.png"
kill "$app"
wait "$app" 2>/dev/null || true

# A simulator whose probe 1 refuses every drag: the move's offset is taken, its confirmation
# tells the refusal on the status line and in a notice (the whole screen, to show both).
start --fault refuse:probe1
focus
xdotool key ctrl+Right
sleep 3
import -window root "$OUT/status-probe-refused.png"
echo "screenshots in $OUT"
