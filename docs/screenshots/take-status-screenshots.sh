#!/usr/bin/env bash
# Takes the status line's screenshots of this folder: the jog window during a move's hold, after
# the move settled, with stale readouts (by day and with night vision), with the link failing,
# and after a probe refused its drag. Needs what take-screenshots.sh needs; run it on a virtual
# display:
#   xvfb-run -a -s "-screen 0 1600x1200x24" docs/screenshots/take-status-screenshots.sh [build]
set -euo pipefail
BUILD=${1:-build}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

# Readings count as stale after 20 s here (60 s by default), so that the picture comes sooner.
cat >"$XDG_CONFIG_HOME/org.skyjogger.jog.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>dbe_staleSeconds</key><integer>20</integer></dict></plist>
PLIST

# Starts zenta-sim with the given options and the jog window on it; sets $sim and $jog.
start() {
  start_sim "$@"
  start_app
  confirm_config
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
