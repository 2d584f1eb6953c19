#!/usr/bin/env bash
# Starts the local service with its proxy servers (scripts/dev-services) and fetches the test page through each
# of them with the independent trojan and v2ray clients, using the node secrets and the development CA.
# Usage: local_nodes_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

root="$1"
export QUORINE_BUILD_DIR="$2"
work="$(mktemp -d)"
client_pids=()
cleanup() {
    for pid in "${client_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$root/scripts/dev-services" stop >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/dev-services" start >/dev/null
secrets="$root/dev-ca/node-secrets.json"
password="$(sed -n 's/.*"trojanPassword": *"\([^"]*\)".*/\1/p' "$secrets")"
uuid="$(sed -n 's/.*"vmessId": *"\([^"]*\)".*/\1/p' "$secrets")"
ws_path="$(sed -n 's/.*"webSocketPath": *"\([^"]*\)".*/\1/p' "$root/deploy/dev.json")"
ca="$root/dev-ca/ca.pem"

cat >"$work/trojan-client.json" <<JSON
{ "run_type": "client", "local_addr": "127.0.0.1", "local_port": 28430,
  "remote_addr": "127.0.0.1", "remote_port": 18444, "password": ["$password"], "log_level": 1,
  "ssl": { "verify": true, "verify_hostname": true, "cert": "$ca", "sni": "localhost", "alpn": ["http/1.1"] } }
JSON
cat >"$work/v2ray-client.json" <<JSON
{ "log": {"loglevel": "warning"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": 28431, "protocol": "socks", "settings": {"auth": "noauth"}, "tag": "vmess-in"},
    {"listen": "127.0.0.1", "port": 28432, "protocol": "socks", "settings": {"auth": "noauth"}, "tag": "trojan-ws-in"} ],
  "outbounds": [
    {"tag": "vmess", "protocol": "vmess",
     "settings": {"vnext": [{"address": "127.0.0.1", "port": 8443,
                             "users": [{"id": "$uuid", "alterId": 0, "security": "aes-128-gcm"}]}]},
     "streamSettings": {"network": "ws", "wsSettings": {"path": "$ws_path"}}},
    {"tag": "trojan-ws", "protocol": "trojan",
     "settings": {"servers": [{"address": "127.0.0.1", "port": 2083, "password": "$password"}]},
     "streamSettings": {"network": "ws", "security": "tls", "wsSettings": {"path": "$ws_path"},
       "tlsSettings": {"serverName": "localhost", "alpn": ["http/1.1"], "disableSystemRoot": true,
                       "certificates": [{"usage": "verify", "certificateFile": "$ca"}]}}} ],
  "routing": {"rules": [
    {"type": "field", "inboundTag": ["vmess-in"], "outboundTag": "vmess"},
    {"type": "field", "inboundTag": ["trojan-ws-in"], "outboundTag": "trojan-ws"} ]} }
JSON
trojan -c "$work/trojan-client.json" >"$work/trojan-client.log" 2>&1 &
client_pids+=($!)
v2ray -config "$work/v2ray-client.json" >"$work/v2ray-client.log" 2>&1 &
client_pids+=($!)

passed=0
failed=0
for entry in "trojan-tls:28430" "vmess-ws:28431" "trojan-tls-ws:28432"; do
    name="${entry%%:*}"
    port="${entry##*:}"
    body=""
    for _ in $(seq 1 25); do
        body="$(curl -s -m 5 --socks5-hostname "127.0.0.1:$port" http://127.0.0.1:18080/ || true)"
        [ -n "$body" ] && break
        sleep 0.2
    done
    if [[ "$body" == *"connection test: ok"* ]]; then
        echo "ok: $name"
        passed=$((passed + 1))
    else
        echo "FAILED: $name answered '$body'"
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
