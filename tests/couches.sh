#!/usr/bin/env bash
# The folders are the libraries: an include may point down the layers (gui → commande → coeur →
# plateforme), never up or across. Usage: couches.sh SRC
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
# The core links no widgets: no widget header either.
if grep -rnE '^#include <(QWidget|QDialog|QApplication|QMainWindow|QtWidgets)' "$src/plateforme" "$src/coeur" "$src/commande"; then
    echo "couches: a widget header in the core or the command line" >&2
    status=1
fi
exit $status
