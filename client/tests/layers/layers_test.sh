#!/usr/bin/env bash
# The client's layers, checked over its includes (the rules of client/README.md, "The client"). Prints every
# include that breaks a rule and fails when there is one.
# Usage: layers_test.sh CLIENT_FOLDER
set -uo pipefail
client="$1"
cd "$client" || exit 2

# Every quoted include of the program's sources as "FILE INCLUDED", the included file named from the client's root
# (an include of a file beside it, `#include "x.h"`, gets its folder).
includes=$(grep -rnE --include='*.h' --include='*.cpp' '^#include "' core ui shell webhost |
    sed -E 's|^([^:]*):[0-9]+:#include "([^"]*)".*|\1 \2|' |
    awk '{ n = $2; if (n !~ /^(core|ui|shell|webhost)\//) { d = $1; sub(/\/[^\/]*$/, "", d); n = d "/" n } print $1, n }')

broken=0
report() {  # RULE FOUND
    if [ -n "$2" ]; then
        printf '%s:\n%s\n' "$1" "$2"
        broken=1
    fi
}
# The includes of files matching FROM (a regular expression over the file's path) of files matching TO.
includes_of() {  # FROM TO [ALLOWED]
    awk -v from="$1" -v to="$2" -v allowed="${3:-^$}" '$1 ~ from && $2 ~ to && $2 !~ allowed' <<<"$includes"
}

report "core/ includes a layer above it" "$(includes_of '^core/' '^(ui|shell|webhost)/')"
report "core/ includes Qt Widgets or Gui" \
    "$(grep -rnE --include='*.h' --include='*.cpp' '#include <Q(Widget|Application|Image|Pixmap|Painter|Icon|Font|Color)' core)"
report "core/base/ includes another part of core" "$(includes_of '^core/base/' '^core/' '^core/base/')"
report "a part of core includes the wiring above it" "$(includes_of '^core/[^/]+/' '^core/[^/]+$')"
report "ui/ includes the shell" "$(includes_of '^ui/' '^shell/')"
report "the HTTP client outside core/ (screens and the shell talk to the services)" \
    "$(includes_of '^(ui|shell)/' '^core/api/(http_util|envelope)\.h$')"
report "the web host is another program: the client shares only its protocol header" \
    "$(includes_of '^(ui|shell|core)/' '^webhost/' '^webhost/web_host_protocol\.h$')"
report "the web host uses of the client only the web address check" \
    "$(includes_of '^webhost/' '^(core|ui|shell)/' '^core/api/web_address\.h$')"
report "the screen kit includes a screen" "$(includes_of '^ui/kit/' '^ui/' '^ui/kit/')"
for screens in home account store settings; do
    report "ui/$screens/ includes another screen folder (screens share through ui/kit/)" \
        "$(includes_of "^ui/$screens/" '^ui/' "^ui/($screens|kit)/")"
done

# JSON: the library is read by .cpp files of core/api and core/prefs (the service's answers and the stored
# records) and of core/base (the deployment file, route parameters). Headers that bring it in are internal to
# core/api: only those three folders include them, directly or through another header, and the wiring's sources,
# which build the HTTP client.
json_direct=$(grep -rlE --include='*.h' --include='*.cpp' '#include <nlohmann/' core ui shell webhost | sort)
report "the JSON library outside core/api, core/prefs and core/base sources" \
    "$(grep -vE '^core/(api|prefs|base)/[^/]+\.cpp$|^core/api/[^/]+\.h$' <<<"$json_direct")"
json_headers=$(grep -E '\.h$' <<<"$json_direct")
while [ -n "$json_headers" ]; do
    pattern=$(sed -e 's/[.]/\\./g' -e 's/^/^/' -e 's/$/$/' <<<"$json_headers" | paste -sd'|')
    more=$(awk -v to="$pattern" '$1 ~ /\.h$/ && $2 ~ to { print $1 }' <<<"$includes" | sort -u)
    all=$(printf '%s\n%s\n' "$json_headers" "$more" | grep . | sort -u)
    [ "$all" = "$json_headers" ] && break
    json_headers=$all
done
if [ -n "$json_headers" ]; then
    report "a header that brings in the JSON library, included outside core/api, core/prefs, core/base and the wiring" \
        "$(includes_of '^(ui|shell|webhost)/|^core/[^/]+\.h$|^core/(account|connection|platform|store|upgrade)/' \
            "$(sed -e 's/[.]/\\./g' -e 's/^/^/' -e 's/$/$/' <<<"$json_headers" | paste -sd'|')")"
    report "the JSON library brought in by a header outside core/api" "$(grep -v '^core/api/' <<<"$json_headers")"
fi

# Preferences: every key is named once, in core/prefs; the rest of the program reads and writes typed values.
report "a preference key outside core/prefs" \
    "$(grep -rnE --include='*.h' --include='*.cpp' 'PrefKeys::' core ui shell webhost | grep -v '^core/prefs/')"
exit $broken
