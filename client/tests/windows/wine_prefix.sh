# Sourced by the client's Windows test drivers: a fresh Wine prefix of the test's own, without the Mono and Gecko
# installers a new prefix would ask for, and quiet. `wine` names the wine64 program.
make_prefix() {  # FOLDER
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine" wineboot -i >/dev/null 2>&1
    trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT
}
