#!/usr/bin/env bash
# Takes the screenshots of this folder: the configuration window, the jog window reading a
# simulated telescope, and a notice. Needs a display with a window manager, xdotool and
# ImageMagick's import; run it on a virtual one:
#   xvfb-run -a -s "-screen 0 1280x800x24" docs/screenshots/take-screenshots.sh [build folder]
# The build folder (default: build) must hold app/skyjogger and sim/zenta-sim.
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

# A world of its own, so that no saved frame or preference of the user shows.
export HOME=$world/home XDG_CONFIG_HOME=$world/home/.config XDG_DATA_HOME=$world/home/.local/share
export XDG_STATE_HOME=$world/home/.local/state SKYJOGGER_SHARED_ROOT=$world/shared/Library
mkdir -p "$HOME"

if command -v twm >/dev/null; then
  printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n' >"$world/twmrc"
  twm -f "$world/twmrc" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

"$BUILD/sim/zenta-sim" --port 0 >"$world/sim.out" 2>&1 &
sim=$!
pids+=($sim)
for _ in $(seq 1 100); do grep -q "listening on" "$world/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$world/sim.out" | head -1)
echo "simulator on port $port"

"$BUILD/app/skyjogger" >"$world/app.out" 2>"$world/app.err" &
pids+=($!)
cfg=$(xdotool search --sync --name '^Telescope Configuration$' | head -1)
jog=$(xdotool search --sync --name '^Skyjogger$' | head -1)
sleep 1

# The manual configuration, pointed at the simulator.
xdotool windowactivate --sync "$cfg" 2>/dev/null || true
xdotool windowfocus --sync "$cfg"
for _ in 1 2; do xdotool key --window "$cfg" Tab; done # popup -> host -> port
xdotool key --window "$cfg" ctrl+a
xdotool type --window "$cfg" "$port"
sleep 0.5
import -window "$cfg" "$OUT/configuration-window.png"

# OK: the jog window reads the telescope and draws both compasses.
xdotool key --window "$cfg" Return
sleep 2
jog=$(xdotool search --name '^Skyjogger/' | head -1)
import -window "$jog" "$OUT/jog-window.png"

# With the server gone, the next update fails and says so in a notice.
kill "$sim"
wait "$sim" 2>/dev/null || true
# The Update button, in the middle of the four direction buttons.
read -r ux uy < <(xdotool getwindowgeometry "$jog" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
xdotool mousemove $((ux + 146)) $((uy + 281)) click 1
notice=$(xdotool search --sync --onlyvisible --name '^Skyjogger$' | tail -1)
sleep 1
import -window "$notice" "$OUT/notice.png"
import -window root "$OUT/desktop.png"
echo "screenshots in $OUT"
