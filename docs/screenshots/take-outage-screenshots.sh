#!/usr/bin/env bash
# Takes the screenshots of the total in the observer's terms, of a long outage with Live Refresh
# on (one notice however many updates fail, the cause in words on the status line) and of the
# transcript in the program's own window, each by day and with night vision. Needs what
# take-screenshots.sh needs; run it on a virtual display:
#   xvfb-run -a -s "-screen 0 1600x1200x24" docs/screenshots/take-outage-screenshots.sh [build]
set -euo pipefail
BUILD=${1:-build}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

# Live Refresh on, every 5 s, so that a long outage comes soon.
cat >"$XDG_CONFIG_HOME/org.skyjogger.jog.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>dbe_liveRefresh</key><true/>
<key>dbe_refreshSeconds</key><integer>5</integer></dict></plist>
PLIST

focus() {
  xdotool windowactivate --sync "$jog" 2>/dev/null || true
  xdotool mousemove --window "$jog" 150 150
  xdotool windowfocus --sync "$jog" 2>/dev/null || true
}
# The jog window by day, then with night vision ($1: the name without .png).
day_and_night() {
  import -window "${2:-$jog}" "$OUT/$1.png"
  focus
  xdotool key ctrl+n
  sleep 1
  import -window "${2:-$jog}" "$OUT/$1-night.png"
  xdotool key ctrl+n
  sleep 0.5
}

start_sim
start_app
confirm_config
focus
# Right, then Up, with the default step: the total says how far right and up.
xdotool key ctrl+Right
sleep 1
xdotool key ctrl+Up
sleep 7
day_and_night total-observer-terms

# The server goes away and stays away: the updates fail every 5 s, one notice tells of them.
kill "$sim"
wait "$sim" 2>/dev/null || true
sleep 22
import -window root "$OUT/outage-notices.png"
# The notices leave the keyboard with the jog window.
echo "active window during the outage: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)"
day_and_night status-longest-cause
focus
xdotool key ctrl+n
sleep 1
import -window root "$OUT/outage-notices-night.png"
xdotool key ctrl+n
sleep 0.5

# The transcript in a window of the program's own (Ctrl+T), by day and at night.
focus
xdotool key ctrl+t
sleep 2
transcript=$(xdotool search --name '^Skyjogger Transcript$' | head -1)
import -window "$transcript" "$OUT/transcript-window.png"
focus
xdotool key ctrl+n
sleep 1
import -window "$transcript" "$OUT/transcript-window-night.png"
echo "screenshots in $OUT"
