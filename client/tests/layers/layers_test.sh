#!/usr/bin/env bash
# The client's layers, checked over its includes: core/ sees nothing of ui/, shell/ or webhost/; ui/ never sees
# shell/; the JSON library stays in core/, and the HTTP client and its envelope reader in core/ (screens and the shell
# talk to the services). Prints every include that breaks a rule and fails when there is one.
set -uo pipefail
client="$1"
cd "$client" || exit 2

broken=0
check() {
    local rule="$1" folder="$2" pattern="$3"
    local found
    found=$(grep -rnE --include='*.h' --include='*.cpp' "$pattern" "$folder" || true)
    if [ -n "$found" ]; then
        echo "$rule:"
        echo "$found"
        broken=1
    fi
}

check "core/ includes a layer above it" core '#include "(ui|shell|webhost)/'
check "core/ includes Qt Widgets or Gui" core '#include <Q(Widget|Application|Image|Pixmap|Painter|Icon|Font|Color)'
check "ui/ includes the shell" ui '#include "shell/'
check "the JSON library outside core/" ui '#include <nlohmann/'
check "the JSON library outside core/" shell '#include <nlohmann/'
check "the JSON library outside core/" webhost '#include <nlohmann/'
check "the HTTP client outside core/" ui '#include "core/api/(http_util|envelope)\.h"'
check "the HTTP client outside core/" shell '#include "core/api/(http_util|envelope)\.h"'
exit $broken
