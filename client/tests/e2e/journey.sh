#!/usr/bin/env bash
# The end-to-end check, inside xvfb-run: the local service and its proxy servers; a new user's journey in the real
# window (journey_test, pictures in OUT/screens); then the real program on the store the journey left (logged in,
# auto-connect on) is killed while connected. The engine runs inside the program, so the kill must take the engine
# with it: 127.0.0.1:7890 is free at once, and the next start connects again. Last, the session ends (SIGTERM) while
# the program is connected with the desktop's proxy settings pointed at it: within 2 s the user's settings are back
# and 127.0.0.1:7890 is free.
# Usage: journey.sh SOURCE_DIR BUILD_DIR JOURNEY_TEST QUORINE OUT
set -euo pipefail
root=$1
export QUORINE_BUILD_DIR=$2
journey=$3
program=$4
out=$5

rm -rf "$out" && mkdir -p "$out/home" "$out/screens"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CONFIG_HOME="$out/home/config"
export XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/home" DBUS_SESSION_BUS_ADDRESS=disabled:

client=""
cleanup() {
    [ -n "$client" ] && kill -9 "$client" 2>/dev/null || true
    "$root/scripts/dev-services" stop >/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$out/client.log" ] && tail -n 20 "$out/client.log"
    exit 1
}
engine_listens() { ss -Hltn 'sport = :7890' | grep -q .; }

engine_listens && fail "127.0.0.1:7890 is in use before the test"
"$root/scripts/dev-services" start
# The proxy servers hold certificates of the development CA; the engine verifies against the system store.
cat /etc/ssl/certs/ca-certificates.crt "$root/dev-ca/ca.pem" >"$out/trust.pem"
export SSL_CERT_FILE="$out/trust.pem"

JOURNEY_OUT="$out/screens" JOURNEY_SERVERS="$QUORINE_BUILD_DIR/dev-services" QT_QPA_PLATFORM=xcb "$journey"

# Starts the real program and waits until its engine listens (it connects at start).
start_connected() {
    "$program" >>"$out/client.log" 2>&1 &
    client=$!
    for _ in $(seq 1 150); do
        engine_listens && return 0
        kill -0 "$client" 2>/dev/null || fail "the program ended at start"
        sleep 0.2
    done
    fail "the program did not connect at start"
}

start_connected
echo "connected at start (pid $client); killing it"
kill -9 "$client"
wait "$client" 2>/dev/null || true
client=""
engine_listens && fail "127.0.0.1:7890 is still held after the program was killed"
start_connected
echo "the next start connected again"
kill "$client"
wait "$client" 2>/dev/null || true
client=""

# The session ends while the engine holds the desktop's proxy settings (GNOME's, in a key file of this test).
export GSETTINGS_BACKEND=keyfile VESKEL_SYSTEM_PROXY=1
gsettings set org.gnome.system.proxy mode auto
gsettings set org.gnome.system.proxy.http host 'proxy.corp.example'
proxy_mode() { gsettings get org.gnome.system.proxy mode; }
start_connected
for _ in $(seq 1 50); do
    [ "$(proxy_mode)" = "'manual'" ] && break
    sleep 0.1
done
[ "$(gsettings get org.gnome.system.proxy.http port)" = "7890" ] || fail "the engine did not point the desktop at itself"
kill -TERM "$client"
ended=""
for _ in $(seq 1 20); do
    if ! kill -0 "$client" 2>/dev/null; then
        ended=yes
        break
    fi
    sleep 0.1
done
[ -n "$ended" ] || fail "the program was still running 2 s after SIGTERM"
wait "$client" 2>/dev/null || true
client=""
engine_listens && fail "127.0.0.1:7890 is still held after the session ended"
[ "$(proxy_mode)" = "'auto'" ] || fail "the desktop's proxy mode is $(proxy_mode) after the session ended, not the user's"
[ "$(gsettings get org.gnome.system.proxy.http host)" = "'proxy.corp.example'" ] ||
    fail "the user's proxy host was not put back"
echo "the session ended: the user's proxy settings are back and 127.0.0.1:7890 is free"
echo "PASS"
