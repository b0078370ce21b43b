#!/usr/bin/env bash
# Nautilus's extension, imported with Debian's nautilus-python as Nautilus imports it, asked for
# its menu for a photo, a folder and a text file, and one item activated.
# Usage: nautilus.sh ENTRIES. Exit 77 (skipped) only when nautilus-python is missing.
set -euo pipefail
entries=$1
# Debian's Python, where python3-gi and nautilus-python live, whatever python3 PATH finds.
python=/usr/bin/python3
if ! "$python" -c 'import gi; gi.require_version("Nautilus", "4.0")' 2>/dev/null; then
    echo "SKIP: nautilus-python is missing (Debian: python3-nautilus gir1.2-nautilus-4.0)"
    exit 77
fi
exec "$python" "$(dirname "$0")/nautilus.py" "$entries"
