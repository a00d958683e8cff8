#!/bin/sh
# The tray app's resident memory and CPU while idle with its daemon running,
# each next to its floor: a bare GTK main loop (menubar_floor). Runs both
# under a virtual display and a private session bus, with a fresh HOME.
set -eu
: "${BUILD:?BUILD must point at the Release build folder}"
SECONDS_IDLE=${MENUBAR_BENCH_SECONDS:-10}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A later run: the guide is done, so the daemon starts at once.
mkdir -p "$home/.config/velkor" && : >"$home/.config/velkor/.onboarded"
# The session bus and the display talk on standard error; shown on failure.
errors="$home/errors"

HOME="$home" NO_AT_BRIDGE=1 BUILD="$BUILD" SECONDS_IDLE="$SECONDS_IDLE" \
  xvfb-run -a dbus-run-session -- sh -eu -c '
    tick=$(getconf CLK_TCK)
    cpu_ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }
    rss_kb() { awk "/^VmRSS:/ { print \$2 }" "/proc/$1/status"; }
    # measure NAME PID: resident memory and CPU over SECONDS_IDLE seconds.
    measure() {
      before=$(cpu_ticks "$2")
      sleep "$SECONDS_IDLE"
      after=$(cpu_ticks "$2")
      echo "$1_rss: $(rss_kb "$2") kB"
      awk -v d=$((after - before)) -v t="$tick" -v s="$SECONDS_IDLE" \
        "BEGIN { printf \"$1_cpu: %.3f %% of a core\n\", 100 * d / t / s }"
    }

    "$BUILD/brisel" >/dev/null 2>&1 &
    app=$!
    i=0
    until pgrep -P "$app" -f -- "--daemon" >/dev/null; do
      i=$((i + 1)); [ $i -lt 200 ] || { echo "menubar: no daemon started" >&2; exit 1; }
      sleep 0.1
    done
    sleep 2
    app_figures=$(measure menubar_idle "$app")
    kill "$app"; wait "$app" 2>/dev/null || true

    "$BUILD/menubar_floor" >/dev/null 2>&1 &
    floor=$!
    sleep 2
    floor_figures=$(measure menubar_floor_idle "$floor")
    kill "$floor"; wait "$floor" 2>/dev/null || true

    echo "$app_figures" | sed -n 1p
    echo "$floor_figures" | sed -n 1p
    echo "$app_figures" | sed -n 2p
    echo "$floor_figures" | sed -n 2p
  ' 2>"$errors" || { cat "$errors" >&2; exit 1; }

# The flood: the app's own log and state go to the fresh HOME.
HOME="$home" NO_AT_BRIDGE=1 xvfb-run -a dbus-run-session -- "$BUILD/menubar_flood" \
  2>"$errors" || { cat "$errors" >&2; exit 1; }
