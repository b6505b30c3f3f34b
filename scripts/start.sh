#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DDROSSIMARK_TESTS=OFF >/dev/null
cmake --build "$root/build" --target drossimark -j "$(nproc)"
exec "$root/build/drossimark" "$@"
