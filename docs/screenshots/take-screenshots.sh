#!/usr/bin/env bash
# Takes the screenshots of this folder: the configuration window, the jog window reading a
# simulated telescope (normal, night vision, with a step, a total and a pending step, and on a
# screen scaled by 2), and a notice. Needs a display with a window manager, xdotool and
# ImageMagick's import; run it on a virtual one:
#   xvfb-run -a -s "-screen 0 1600x1200x24" docs/screenshots/take-screenshots.sh [build folder]
# The build folder (default: build) must hold app/skyjogger and sim/zenta-sim.
set -euo pipefail
BUILD=${1:-build}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

start_sim
# The manual configuration, pointed at the simulator.
start_app
sleep 0.5
import -window "$cfg" "$OUT/configuration-window.png"

# OK: the jog window reads the telescope and draws both compasses.
confirm_config
import -window "$jog" "$OUT/jog-window.png"

# Night vision (View > Night Vision, Ctrl+N), then back.
xdotool windowactivate --sync "$jog" 2>/dev/null || true
xdotool key --window "$jog" ctrl+n
sleep 1
import -window "$jog" "$OUT/jog-window-night.png"
xdotool key --window "$jog" ctrl+n
sleep 0.5

# A step of 2 typed in (Alt+S reaches the step field), three moves for a total, then the keyboard
# focus on a direction button (Shift+Tab from the step field): its pending step's arrow shows.
xdotool windowactivate --sync "$jog" 2>/dev/null || true
xdotool key --window "$jog" alt+s
xdotool key --window "$jog" ctrl+a
xdotool type --window "$jog" "2"
xdotool key --window "$jog" Return
sleep 0.5
for k in ctrl+Right ctrl+Up ctrl+Right; do
  xdotool key --window "$jog" "$k"
  sleep 1
done
xdotool key --window "$jog" shift+Tab
sleep 1
import -window "$jog" "$OUT/jog-window-steps.png"

# With the server gone, the next update fails and says so in a notice.
kill "$sim"
wait "$sim" 2>/dev/null || true
xdotool windowactivate --sync "$jog" 2>/dev/null || true
# The window manager's focus follows the pointer.
xdotool mousemove --window "$jog" 150 150
xdotool windowfocus --sync "$jog" 2>/dev/null || true
xdotool key ctrl+u # Update
notice=
for _ in $(seq 1 50); do
  notice=$(xdotool search --onlyvisible --name '^Skyjogger$' | tail -1) && [ -n "$notice" ] && break
  sleep 0.2
done
if [ -n "$notice" ]; then
  sleep 1
  import -window "$notice" "$OUT/notice.png"
  import -window root "$OUT/desktop.png"
else
  echo "no notice appeared; notice.png and desktop.png left as they were" >&2
fi

# The same jog window on a screen scaled by 2: a second run, its configuration already stored,
# confirmed by a click on OK (the bottom-right button of the configuration window).
kill "$app"
wait "$app" 2>/dev/null || true
"$BUILD/sim/zenta-sim" --port "$port" >"$world/sim2.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "listening on" "$world/sim2.out" && break; sleep 0.1; done
QT_SCALE_FACTOR=2 "$BUILD/app/skyjogger" >"$world/app2.out" 2>"$world/app2.err" &
pids+=($!)
sleep 3
cfg=$(xdotool search --onlyvisible --name '^Telescope Configuration$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$cfg")"
xdotool mousemove --window "$cfg" $((WIDTH - 60)) $((HEIGHT - 30)) click 1
sleep 3
jog=$(xdotool search --name '^Skyjogger/' | head -1)
import -window "$jog" "$OUT/jog-window-2x.png"
echo "screenshots in $OUT"
