#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# build/ is shared with the test command, and CMake's cache keeps whatever an earlier run
# set: every option is stated, so either command can run first.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release \
  -DDROSSIMARK_TESTS=OFF -DDROSSIMARK_SANITIZE=OFF -DDROSSIMARK_BENCH=OFF >/dev/null
cmake --build "$root/build" --target drossimark -j "$(nproc)"
exec "$root/build/drossimark" "$@"
