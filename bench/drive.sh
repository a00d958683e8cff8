#!/bin/sh
# The normal daemon's figures (see drive_bench.cpp).
set -eu
"$BUILD/bench_drive"
