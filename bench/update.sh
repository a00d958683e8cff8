#!/bin/sh
# Update download: a 200 MB image from a local HTTPS server (the tests'
# https_server.py, with a throw-away CA), downloaded by the install's client
# and, as the floor, by the `curl` command from the same server into the same
# folder; best of three runs each. Peak resident memory of the client for a
# 200 MB and a 20 MB image shows whether memory stays flat with size.
set -eu
: "${BUILD:?BUILD must point at the Release build folder}"
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisel-bench-update.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
cd "$WORK"

quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Brisel Bench CA" -keyout ca.key -out ca.pem
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=bench" -keyout server.key -out server.csr
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 \
  -extfile server.ext -out server.pem

mkdir served out
head -c 200000000 /dev/urandom >served/big.tar.gz
head -c 20000000 /dev/urandom >served/small.tar.gz

python3 "$SRC/tests/support/https_server.py" --cert server.pem --key server.key \
  --root served >port.txt &
SERVER_PID=$!
i=0
while ! grep -q PORT port.txt 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 200 ] && { echo "update bench: server did not start" >&2; exit 1; }
  sleep 0.1
done
PORT=$(sed -n 's/^PORT //p' port.txt)
URL="https://127.0.0.1:$PORT"

now() { date +%s.%N; }
best() { sort -g | head -n 1; }

ours() {  # prints "<seconds> <peak KiB>"
  rm -f out/image
  "$BUILD/update_download_bench" "$URL/$1" ca.pem out/image
}
theirs() {
  rm -f out/image
  start=$(now)
  curl -sS --fail --cacert ca.pem -o out/image "$URL/$1"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

for run in 1 2 3; do ours big.tar.gz; done >ours.txt
for run in 1 2 3; do theirs big.tar.gz; done >theirs.txt
ours small.tar.gz >small.txt

OURS=$(cut -d' ' -f1 ours.txt | best)
THEIRS=$(best <theirs.txt)
PEAK_BIG=$(cut -d' ' -f2 ours.txt | sort -g | tail -n 1)
PEAK_SMALL=$(cut -d' ' -f2 small.txt)
awk -v ours="$OURS" -v theirs="$THEIRS" -v big="$PEAK_BIG" -v small="$PEAK_SMALL" 'BEGIN {
  printf "update_download_throughput: %.1f MB/s\n", 200 / ours
  printf "update_download_curl_throughput: %.1f MB/s\n", 200 / theirs
  printf "update_download_ratio_to_curl: %.2f x\n", theirs / ours
  printf "update_download_peak_rss_200mb: %.1f MiB\n", big / 1024
  printf "update_download_peak_rss_20mb: %.1f MiB\n", small / 1024
}'
