#!/usr/bin/env bash
# Runs the client in a real X window (inside xvfb-run) with a fresh user folder: the window must be 420 x 700 and
# centred, a second start must hand over and end without a second window, and a screenshot of the first screen is
# kept in the output folder.
set -euo pipefail
program=$1
out=$2
rm -rf "$out" && mkdir -p "$out/home"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CONFIG_HOME="$out/home/config" TMPDIR="$out/home"
export DBUS_SESSION_BUS_ADDRESS=disabled:

"$program" >"$out/client.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window_lines() { xwininfo -root -tree | grep '"Quorine": ("quorine"' || true; }
for _ in $(seq 1 100); do
    [ -n "$(window_lines)" ] && break
    sleep 0.1
done
line=$(window_lines)
echo "window: $line"
[ -n "$line" ] || { echo "FAIL: no Quorine window"; cat "$out/client.log"; exit 1; }
echo "$line" | grep -q ' 420x700+430+50 ' || { echo "FAIL: window is not 420x700 centred on 1280x800"; exit 1; }

sleep 1 # let the first screen paint
id=$(echo "$line" | awk '{print $1}')
import -window "$id" "$out/first-screen.png"
echo "screenshot: $out/first-screen.png"

timeout 10 "$program" >>"$out/client.log" 2>&1 || { echo "FAIL: second start did not end cleanly"; exit 1; }
[ "$(window_lines | wc -l)" -eq 1 ] || { echo "FAIL: a second window appeared"; exit 1; }
kill -0 $pid || { echo "FAIL: the first instance ended"; exit 1; }
echo "PASS"
