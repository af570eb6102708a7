#!/usr/bin/env bash
# Takes the acquisition view's screenshots: zenta-sim's guider frame with a star 20" from the
# boresight, clicked for a move (its preview arrow and words), by day and at night. Needs a
# display with a window manager, xdotool and ImageMagick's import; run it on a virtual one:
#   xvfb-run -a -s "-screen 0 1600x1200x24" docs/screenshots/take-acquisition-screenshots.sh [build]
# The build folder (default: build) must hold app/skyjogger, cli/skyjog and sim/zenta-sim.
set -euo pipefail
BUILD=${1:-build}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

frames=$world/frames
start_sim --frames "$frames" --frame-seconds 1 --frame-star 12,-16
# The manual configuration's camera: the simulator's folder (its frames say where the
# boresight is and how large a pixel is on the sky).
"$BUILD/cli/skyjog" config set frames "$frames" >/dev/null
"$BUILD/cli/skyjog" config set maxStep 100 >/dev/null
start_app
confirm_config

# The acquisition window as it is now (found again each time: it may be mapped anew), to FILE;
# tried again while the display is still busy with it.
shot() {
  for _ in $(seq 1 10); do
    acq=$(xdotool search --onlyvisible --name '^Acquisition$' | tail -1)
    import -window "$acq" "$1" 2>/dev/null && return 0
    sleep 0.5
  done
  echo "the acquisition window could not be read; $1 left as it was" >&2
}

# View > Acquisition View (Ctrl+G).
xdotool windowactivate --sync "$jog" 2>/dev/null || true
xdotool key --window "$jog" ctrl+g
acq=$(xdotool search --sync --onlyvisible --name '^Acquisition$' | head -1)
sleep 3
xdotool windowactivate --sync "$acq" 2>/dev/null || true
shot "$OUT/acquisition-view.png"

# A click a little beside the star (12" right and 16" down of the boresight, at the frame's
# place in the window as it first opens): its centroid, the arrow onto the boresight, the words.
xdotool mousemove --window "$acq" 350 375 click 1
sleep 1
shot "$OUT/acquisition-preview.png"

# Night vision (Ctrl+N) with the preview still showing.
xdotool key --window "$acq" ctrl+n
sleep 1
shot "$OUT/acquisition-preview-night.png"
