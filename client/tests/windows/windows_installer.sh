#!/usr/bin/env bash
# The Windows installer under Wine, in Xvfb, in a fresh prefix that trusts the development CA, against the local
# service and its proxy servers:
#   1. a journey logs the user in (windows_journey_test.exe), leaving a store that connects at start;
#   2. the build's installer, silent (/S): files, Start-menu shortcut and uninstall entry; the program starts from
#      the shortcut and connects;
#   3. a newer installer, silent, over the running, connected program: it ends, the new one starts and connects
#      (login and preferences kept); ended with --exit, the user's proxy settings are back;
#   4. the upgrade chain: the service offers a newer installer, the program (windows_upgrade_test.exe) downloads it,
#      accepts the publisher's signature, hands it over and ends; the installer finishes and starts the new program.
#      Installers signed by another publisher, or not at all, are refused;
#   5. a run killed while connected, then a silent uninstall: the user's proxy settings are put back; files,
#      shortcut, uninstall, Run and RunOnce entries are gone; the preferences stay.
# Usage: windows_installer.sh WINE SOURCE_DIR BUILD_DIR WINDOWS_BIN_DIR INSTALLER OUT
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
wine=$1
root=$2
export QUORINE_BUILD_DIR=$3
bin=$4
installer=$5
out=$6
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine_prefix.sh"

rm -rf "$out" && mkdir -p "$out/screens" "$out/installers" "$out/pki"
# The installed program's processes: Wine shows a process's path, Windows' or Unix', in its command line.
installed='Programs[/\\]Quorine[/\\]quorine\.exe'
cleanup() {
    pkill -9 -f "$installed" 2>/dev/null || true
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    "$root/scripts/dev-services" stop >/dev/null || true
}
fail() {
    echo "FAIL: $*"
    exit 1
}
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
installed_pid() { pgrep -f "$installed" | head -n 1; }
wait_for() {  # SECONDS COMMAND...: true once COMMAND succeeds
    local tries=$(($1 * 5))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
not() { ! "$@"; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorine'
version_is() { [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$1" ]; }

engine_listens && fail "127.0.0.1:7890 is in use before the test"
make_prefix "$out/prefix"
trap cleanup EXIT
"$wine" "$bin/veskel_windows_runner.exe" trust "$root/dev-ca/ca.pem" >/dev/null
set_users_proxy_settings
"$root/scripts/dev-services" start

# Newer installers from the same programs: the publisher's, another publisher's (from the same trusted CA) and an
# unsigned one.
make_installer() {  # VERSION
    "$root/windows/installer/make-installer" --fast --version "$1" --publisher "Quorine Development" --bin "$bin" \
        --out "$out/installers/Quorine-Setup-$1.exe" --cert "$root/dev-ca/code-signing.pem" \
        --key "$root/dev-ca/code-signing.key" >/dev/null
}
openssl req -new -nodes -newkey rsa:2048 -sha256 -keyout "$out/pki/other.key" -out "$out/pki/other.csr" \
    -subj "/O=Another Publisher/CN=Another Publisher" 2>/dev/null
printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' 'extendedKeyUsage=codeSigning' \
    >"$out/pki/other.ext"
openssl x509 -req -sha256 -days 30 -in "$out/pki/other.csr" -CA "$root/dev-ca/ca.pem" -CAkey "$root/dev-ca/ca.key" \
    -CAcreateserial -CAserial "$out/pki/ca.srl" -extfile "$out/pki/other.ext" -out "$out/pki/other.pem" 2>/dev/null
cat "$out/pki/other.pem" "$root/dev-ca/ca.pem" >"$out/pki/other.chain.pem"
make_installer 1.0.1
make_installer 1.0.2
osslsigncode remove-signature -in "$out/installers/Quorine-Setup-1.0.2.exe" \
    -out "$out/installers/Quorine-Setup-unsigned.exe" >/dev/null
osslsigncode sign -certs "$out/pki/other.chain.pem" -key "$out/pki/other.key" -h sha256 \
    -in "$out/installers/Quorine-Setup-unsigned.exe" -out "$out/installers/Quorine-Setup-other-publisher.exe" >/dev/null

# 1. Logged in, connecting at start.
JOURNEY_OUT="Z:$out/screens" JOURNEY_SERVERS="Z:$QUORINE_BUILD_DIR/dev-services" \
    "$wine" "$bin/windows_journey_test.exe" >"$out/journey.log" 2>&1 || fail "the journey failed"
users_proxy_settings || fail "the journey left the proxy settings changed"

# 2. Silent install.
started=$(date +%s%N)
"$wine" "$installer" /S || fail "the silent install failed"
echo "installer: $(($(stat -c %s "$installer") / 1024)) KiB; silent install: $(ms_since "$started") ms"
appdata="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData"
[ -d "$appdata" ] || fail "no user profile at $appdata"
folder="$appdata/Local/Programs/Quorine"
shortcut="$appdata/Roaming/Microsoft/Windows/Start Menu/Programs/Quorine.lnk"
for file in quorine.exe veskel.dll uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file is not installed in $folder"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
installed_windows="$("$wine" winepath -w "$folder" | tr -d '\r')"
version_is 1.0.0 || fail "DisplayVersion is $(reg_value "$uninstall_key" DisplayVersion)"
[ "$(reg_value "$uninstall_key" DisplayName)" = Quorine ] || fail "no DisplayName"
[ "$(reg_value "$uninstall_key" Publisher)" = "Quorine Development" ] || fail "no Publisher"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$installed_windows" ] || fail "InstallLocation is wrong"
[ "$(reg_value "$uninstall_key" DisplayIcon)" = "$installed_windows\\quorine.exe,0" ] || fail "DisplayIcon is wrong"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$installed_windows\\uninstall.exe\"" ] ||
    fail "UninstallString is wrong"

"$wine" start "$("$wine" winepath -w "$shortcut" | tr -d '\r')" >/dev/null 2>&1
wait_for 60 engine_listens || fail "the program started from the shortcut did not connect"
[ -n "$(installed_pid)" ] || fail "the program that runs is not the installed one"
echo "installed silently; the shortcut's program connected"

# 3. Silent upgrade over the running, connected program.
old=$(installed_pid)
started=$(date +%s%N)
"$wine" "$out/installers/Quorine-Setup-1.0.1.exe" /S || fail "the silent upgrade failed"
wait_for 5 not kill -0 "$old" 2>/dev/null || fail "the old program still runs after the upgrade"
version_is 1.0.1 || fail "DisplayVersion is $(reg_value "$uninstall_key" DisplayVersion) after the upgrade"
wait_for 60 engine_listens || fail "the new program did not start and connect (login or preferences lost)"
new=$(installed_pid)
[ -n "$new" ] && [ "$new" != "$old" ] || fail "no new program runs after the upgrade"
echo "upgraded silently over the running program in $(ms_since "$started") ms; the new one connected"
status=0
"$wine" "$folder/quorine.exe" --exit || status=$?
[ "$status" = 0 ] || fail "--exit answered $status"
not engine_listens || fail "the engine still listens after --exit"
users_proxy_settings || fail "the proxy settings are not the user's after the program ended"

# 4. The upgrade chain, from the service's offer to the new program.
offer() {  # VERSION INSTALLER
    "$root/scripts/dev-services" stop >/dev/null
    "$root/scripts/dev-services" start --offer-upgrade "$1" --upgrade-installer "$2" >/dev/null
}
upgrade_run() {  # EXPECT NAME
    UPGRADE_EXPECT=$1 "$wine" "$bin/windows_upgrade_test.exe" -o "Z:$out/$2.txt,txt" >/dev/null 2>&1 || {
        cat "$out/$2.txt"
        fail "the upgrade run ($2) failed"
    }
}
offer 1.0.2 "$out/installers/Quorine-Setup-1.0.2.exe"
upgrade_run opened chain
wait_for 60 version_is 1.0.2 || fail "the installer the program opened did not finish the upgrade"
wait_for 60 engine_listens || fail "the upgraded program did not start and connect"
[ -n "$(installed_pid)" ] || fail "the program that runs after the upgrade is not the installed one"
"$wine" "$folder/quorine.exe" --exit || fail "the upgraded program did not end on --exit"
users_proxy_settings || fail "the proxy settings are not the user's after the chain"
echo "the program downloaded the offered installer, checked it, handed it over and ended; the upgrade finished"
offer 1.0.3 "$out/installers/Quorine-Setup-other-publisher.exe"
upgrade_run refused other-publisher
offer 1.0.3 "$out/installers/Quorine-Setup-unsigned.exe"
upgrade_run refused unsigned
version_is 1.0.2 || fail "a refused installer changed the installed version"
echo "installers of another publisher and without a signature were refused"

# 5. A run killed while connected leaves its repair; the uninstaller puts the settings back.
"$wine" "$folder/quorine.exe" >/dev/null 2>&1 &
program=$!
wait_for 60 engine_listens || fail "the installed program did not connect"
wait_for 10 not users_proxy_settings || fail "the connected program did not point the proxy settings at itself"
"$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Quorine /t REG_SZ \
    /d "\"$installed_windows\\quorine.exe\" --hidden" /f >/dev/null
kill -9 "$program"
wait "$program" 2>/dev/null || true
wait_for 10 not engine_listens || fail "the killed program's port stays"
[ -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' QuorineProxyRepair)" ] ||
    fail "the killed run left no logon repair"
started=$(date +%s%N)
"$wine" "$folder/uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs from a copy of itself: wait for its end.
wait_for 60 not "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry stays"
wait_for 30 not test -e "$folder" || fail "the installed files stay: $(ls "$folder")"
echo "uninstalled silently in $(ms_since "$started") ms"
[ -e "$shortcut" ] && fail "the shortcut stays"
[ -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' Quorine)" ] && fail "the Run entry stays"
[ -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' QuorineProxyRepair)" ] &&
    fail "the logon repair stays"
users_proxy_settings || fail "the uninstaller did not put the user's proxy settings back"
[ -f "$appdata/Roaming/Quorine/preferences.json" ] ||
    fail "the uninstaller removed the user's preferences"
echo "PASS"
