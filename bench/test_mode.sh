#!/bin/sh
# The controller test's figures (see test_mode_bench.cpp).
set -eu
"$BUILD/bench_test_mode"
