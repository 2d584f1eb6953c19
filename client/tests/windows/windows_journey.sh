#!/usr/bin/env bash
# The client on Windows, end to end, under Wine in Xvfb against the local service and its proxy servers: a user's
# journey in the program's window (windows_journey_test.exe, pictures in OUT/screens), the user's WinINet settings
# read with `reg query` before and after; then the real quorine.exe on the store the journey left (logged in,
# auto-connect on): killed while connected, its next start shows its window and connects at once; a second start
# hands over to the first and ends; a start with --hidden connects without a window.
# Usage: windows_journey.sh WINE SOURCE_DIR BUILD_DIR WINDOWS_BIN_DIR OUT
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
wine=$1
root=$2
export QUORINE_BUILD_DIR=$3
bin=$4
out=$5
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine_prefix.sh"

rm -rf "$out" && mkdir -p "$out/screens"
client=""
cleanup() {
    [ -n "$client" ] && kill -9 "$client" 2>/dev/null || true
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    "$root/scripts/dev-services" stop >/dev/null || true
}
fail() {
    echo "FAIL: $*"
    [ -f "$out/client.log" ] && tail -n 20 "$out/client.log"
    exit 1
}
window_shows() { xwininfo -name Quorine 2>/dev/null | grep -q IsViewable; }
setting() { reg_value "$internet_settings" "$1"; }

engine_listens && fail "127.0.0.1:7890 is in use before the test"
make_prefix "$out/prefix"
trap cleanup EXIT
# The proxy servers hold certificates of the development authority; the engine verifies through the ROOT store.
"$wine" "$bin/veskel_windows_runner.exe" trust "$root/dev-ca/ca.pem" >/dev/null
set_users_proxy_settings
"$root/scripts/dev-services" start

JOURNEY_OUT="Z:$out/screens" JOURNEY_SERVERS="Z:$QUORINE_BUILD_DIR/dev-services" \
    "$wine" "$bin/windows_journey_test.exe" || fail "the journey failed"
[ "$(setting ProxyEnable)" = 0x0 ] || fail "ProxyEnable is $(setting ProxyEnable) after the exit"
[ "$(setting ProxyServer)" = proxy.corp.example:3128 ] || fail "ProxyServer is $(setting ProxyServer) after the exit"
echo "the journey passed; the user's WinINet settings are back"

# Starts quorine.exe (with ARGS) and waits until its engine listens: it connects at start.
start_connected() {
    "$wine" "$bin/quorine.exe" "$@" >>"$out/client.log" 2>&1 &
    client=$!
    for _ in $(seq 1 300); do
        engine_listens && return 0
        kill -0 "$client" 2>/dev/null || fail "the program ended at start"
        sleep 0.2
    done
    fail "the program did not connect at start"
}

start_connected
for _ in $(seq 1 50); do window_shows && break; sleep 0.2; done
window_shows || fail "the first start shows no window"
[ "$(setting ProxyServer)" = 127.0.0.1:7890 ] || fail "WinINet is not pointed at the engine: $(setting ProxyServer)"
kill -9 "$client"
wait "$client" 2>/dev/null || true
client=""
engine_listens && fail "127.0.0.1:7890 is still held after the program was killed"
for _ in $(seq 1 25); do window_shows || break; sleep 0.2; done

started=$(date +%s%N)
start_connected
for _ in $(seq 1 50); do window_shows && break; sleep 0.2; done
window_shows || fail "the start after a killed run shows no window"
echo "the start after a killed run showed its window and connected in $(( ($(date +%s%N) - started) / 1000000 )) ms"

second_status=0
timeout 30 "$wine" "$bin/quorine.exe" >>"$out/client.log" 2>&1 || second_status=$?
[ "$second_status" = 0 ] || fail "the second start did not hand over and end (status $second_status)"
kill -0 "$client" 2>/dev/null || fail "the first instance ended when the second started"
echo "a second start handed over to the first and ended"
kill -9 "$client"
wait "$client" 2>/dev/null || true
client=""
for _ in $(seq 1 25); do window_shows || break; sleep 0.2; done

start_connected --hidden
sleep 2
window_shows && fail "a start with --hidden shows the window"
echo "a start with --hidden connected in the tray"
