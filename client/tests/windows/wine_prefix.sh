# Sourced by the client's Windows test drivers: a fresh Wine prefix of the test's own, without the Mono and Gecko
# installers a new prefix would ask for, and quiet; and what the drivers check: the engine's listener and the user's
# WinINet settings as `reg query` reads them. `wine` names the wine64 program.
make_prefix() {  # FOLDER
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine" wineboot -i >/dev/null 2>&1
    trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT
}

engine_listens() { ss -Hltn 'sport = :7890' | grep -q .; }

internet_settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
reg_value() {  # KEY NAME: the value's data, as `reg query` shows it
    "$wine" reg query "$1" /v "$2" 2>/dev/null | sed -n "s/.*$2 *REG_[A-Z_]* *//p" | tr -d '\r'
}

# The user's own proxy settings, which the program must give back.
set_users_proxy_settings() {
    "$wine" reg add "$internet_settings" /v ProxyEnable /t REG_DWORD /d 0 /f >/dev/null
    "$wine" reg add "$internet_settings" /v ProxyServer /t REG_SZ /d proxy.corp.example:3128 /f >/dev/null
}
users_proxy_settings() {
    [ "$(reg_value "$internet_settings" ProxyEnable)" = 0x0 ] &&
        [ "$(reg_value "$internet_settings" ProxyServer)" = proxy.corp.example:3128 ]
}
