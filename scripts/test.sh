#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests, and runs every test under Xvfb:
# first the optimised build, then a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

# run_suite BUILD_DIR "CTEST_EXCLUDE_REGEX" CMAKE_ARGS...
# Every option is stated: CMake's cache keeps what an earlier run set, and build/ is shared
# with the start command, which turns the tests off. A suite that finds no tests fails.
run_suite() {
  local dir=$1 exclude=$2; shift 2
  cmake -S "$root" -B "$dir" -DDROSSIMARK_TESTS=ON -DDROSSIMARK_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900 \
    ${exclude:+-E "$exclude"}
}

run_suite "$root/build" "" -DCMAKE_BUILD_TYPE=Release -DDROSSIMARK_SANITIZE=OFF
# The all-colour sweep against a second search takes minutes there and adds nothing the
# sanitizers would catch.
run_suite "$root/build-asan" "Exhaustive" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROSSIMARK_SANITIZE=ON
