#!/usr/bin/env bash
# The folders are the libraries: an include may point down the layers (gui → commande → coeur →
# plateforme), never up or across, and no chain of includes comes back to where it started. Inside
# the picture layer, its topic folders are layers too (formats → pixels → io), and no source file
# stands outside them.
# Usage: couches.sh SRC
set -u
src=$1
status=0
check() {
    local folder=$1
    shift
    local forbidden
    for forbidden in "$@"; do
        if grep -rnE "^#include \"$forbidden/" "$src/$folder" --include='*.h' --include='*.cpp'; then
            echo "couches: $folder/ must not include $forbidden/" >&2
            status=1
        fi
    done
}
check plateforme coeur commande gui
check coeur commande gui
check commande gui
check plateforme/io plateforme/pixels plateforme/formats
check plateforme/pixels plateforme/formats
# Every include of the picture layer names its topic folder, so that the checks above see it.
if grep -rnE '^#include "(plateforme/)?[A-Za-z]+\.h"' "$src/plateforme"; then
    echo "couches: an include in the picture layer without its topic folder" >&2
    status=1
fi
if compgen -G "$src/plateforme/*.cpp" >/dev/null || compgen -G "$src/plateforme/*.h" >/dev/null; then
    echo "couches: a source file directly in plateforme/, outside its topic folders" >&2
    status=1
fi
# The widget side of the picture layer knows no window.
if grep -rnE '^#include "gui/(Unit[0-9]|FenetreLot)' "$src/gui/widgets"; then
    echo "couches: gui/widgets/ must not include a window" >&2
    status=1
fi
# The core links no widgets: no widget header either.
if grep -rnE '^#include <(QWidget|QDialog|QApplication|QMainWindow|QtWidgets)' "$src/plateforme" "$src/coeur" "$src/commande"; then
    echo "couches: a widget header in the core or the command line" >&2
    status=1
fi
# Every include between our own files, as an edge for tsort, which names any circle.
edges=$(cd "$src" && find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | while read -r file; do
    sed -n 's/^#include "\(.*\)"/\1/p' "$file" | while read -r included; do
        if [[ -f $included ]]; then
            echo "$file $included"
        elif [[ -f $(dirname "$file")/$included ]]; then
            echo "$file $(dirname "$file")/$included"
        fi
    done
done)
if ! loops=$(tsort <<<"$edges" 2>&1 >/dev/null); then
    echo "couches: includes that come round in a circle:" >&2
    echo "$loops" >&2
    status=1
fi
exit $status
