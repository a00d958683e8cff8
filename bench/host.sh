#!/bin/sh
# The terminal host's figures (see host_bench.cpp).
set -eu
"$BUILD/bench_host"
