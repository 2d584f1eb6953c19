#!/usr/bin/env bash
# The client's layers, checked over its includes: core/ sees nothing of ui/, shell/ or webhost/; ui/ never sees
# shell/; the JSON library stays in core/. Prints every include that breaks a rule and fails when there is one.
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
check "a process-wide singleton" . '(static [A-Za-z]+& (getInstance|instance)\(\))'
exit $broken
