#!/bin/sh
# The setup guide's figures (see guide_bench.cpp), under a virtual display
# and a private session bus. Services that the bus starts for the web view
# talk on standard output: only the figures' lines are kept.
set -eu
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
NO_AT_BRIDGE=1 GTK_A11Y=none xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
  "$BUILD/bench_guide" 2>"$errors" >"$errors.out" || { cat "$errors" >&2; rm -f "$errors.out"; exit 1; }
grep -E '^[a-z0-9_]+: ' "$errors.out" || true
rm -f "$errors.out"
