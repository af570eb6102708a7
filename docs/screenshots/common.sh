# Shared by the screenshot scripts of this folder (sourced, not run): a world of its own, so that
# no saved frame or preference of the user shows, a window manager when there is one, and the
# steps that start zenta-sim and the jog window on it. Expects BUILD and leaves OUT set.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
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
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

if command -v twm >/dev/null; then
  printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n' >"$world/twmrc"
  twm -f "$world/twmrc" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi

# zenta-sim with the given options on a free port; sets $sim and $port.
start_sim() {
  "$BUILD/sim/zenta-sim" --port 0 "$@" >"$world/sim.out" 2>&1 &
  sim=$!
  pids+=($sim)
  for _ in $(seq 1 100); do grep -q "listening on" "$world/sim.out" && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$world/sim.out" | head -1)
  echo "simulator on port $port ($*)"
}

# The jog window, with its configuration window showing and the simulator's port typed into it
# (not yet confirmed); sets $app and $cfg.
start_app() {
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
}

# OK in the configuration window: the jog window reads the telescope; sets $jog.
confirm_config() {
  xdotool key --window "$cfg" Return
  sleep 2
  jog=$(xdotool search --name '^Skyjogger/' | head -1)
}
