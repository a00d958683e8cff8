#!/bin/sh
# The real-pad figures, measured inside the kernel tier's QEMU guest (see
# kernel_bench.cpp); the guest's console lands in $BUILD/kernel-bench.
set -eu
python3 "$(dirname "$0")/../tests/kernel/guest.py" --work "$BUILD/kernel-bench" --timeout 1200 \
  -- "$BUILD/bench_kernel"
