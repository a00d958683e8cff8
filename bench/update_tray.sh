#!/bin/sh
# The tray app while a 200 MB update downloads and installs: an installed
# app whose resources carry 200 MB of random data, its signed image made by
# tools/make-update-image and served by the tests' https_server.py with a
# throw-away CA; the install runs from the update flow under a virtual
# display and a private session bus (update_tray_bench prints the figures).
set -eu
: "${BUILD:?BUILD must point at the Release build folder}"
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisel-bench-tray.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  chmod -R u+w "$WORK" 2>/dev/null || true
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
quiet minisign -G -W -p release.pub -s release.key
PUBLIC_KEY=$(sed -n 2p release.pub)
TEAM=BENCHTEAM1

bundle() {  # bundle <folder> <version>
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
  printf '#!/bin/sh\n' >"$1/Contents/MacOS/brisel"
  chmod 755 "$1/Contents/MacOS/brisel"
  cp "$SRC/resources/menubar-on.png" "$SRC/resources/menubar-off.png" "$1/Contents/Resources/"
  cat >"$1/Contents/Info.plist" <<FACTS
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>brisel</string>
<key>CFBundleIdentifier</key><string>fr.brisel.Brisel</string>
<key>CFBundleShortVersionString</key><string>$2</string>
</dict></plist>
FACTS
}
mkdir installed stage served
bundle installed/Brisel.app 1.0.0
bundle stage/Brisel.app 1.1.0
head -c 200000000 /dev/urandom >stage/Brisel.app/Contents/Resources/payload
quiet python3 "$SRC/tools/make-update-image" --bundle stage/Brisel.app --key release.key \
  --team "$TEAM" --out served --name Brisel-1.1.0.tar.gz

python3 "$SRC/tests/support/https_server.py" --cert server.pem --key server.key \
  --root served >port.txt &
SERVER_PID=$!
i=0
while ! grep -q PORT port.txt 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 200 ] && { echo "update_tray bench: server did not start" >&2; exit 1; }
  sleep 0.1
done
PORT=$(sed -n 's/^PORT //p' port.txt)

NO_AT_BRIDGE=1 xvfb-run -a dbus-run-session -- "$BUILD/update_tray_bench" \
  "$WORK/installed/Brisel.app" "https://127.0.0.1:$PORT/latest.json" "$WORK/ca.pem" \
  "$PUBLIC_KEY" "$TEAM" 2>bench.err || { cat bench.err >&2; exit 1; }
