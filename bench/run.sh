#!/usr/bin/env bash
# Whole-process benchmark. On each of three 4096 x 4096 images (the gnome-backgrounds wallpapers
# pixels-l and adwaita-l, and one image holding every colour once) it times, alternating run by
# run: the tool converting the image through the dialog stand-in under Xvfb; the conversion
# floor (bench/floor.cpp), which does all of that but the colour matching; and ImageMagick
# remapping the image to the same palette. It prints medians of CPU time (user + sys), wall
# time and peak memory, and the ratios the matcher is judged by. It also builds
# bench/nearest_index_bench, the matcher's nanoseconds per colour.
#
#   bench/run.sh [RUNS] [BUILD_DIR]      RUNS defaults to 7 (at least 5), BUILD_DIR to build-bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
pairs=3  # tool and floor runs per image and run
build=${2:-$root/build-bench}
if [ "$runs" -lt 5 ]; then
  echo "run.sh: at least 5 runs" >&2
  exit 2
fi

"$root/scripts/install-deps.sh" gnome-backgrounds libbenchmark-dev
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDROSSIMARK_BENCH=ON \
  -DDROSSIMARK_TESTS=ON -DDROSSIMARK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target drossimark dialog_standin conversion_floor bench_images bench_measure \
  nearest_index_bench >/dev/null

tool=$build/drossimark
standin=$build/tests/e2e/libdialog_standin.so
floor=$build/bench/conversion_floor
measure=$build/bench/bench_measure
work=$build/bench-work
mkdir -p "$work"

# The images, made once and kept for later runs.
for name in pixels-l adwaita-l; do
  [ -s "$work/$name.png" ] || convert "/usr/share/backgrounds/gnome/$name.webp" "$work/$name.png"
done
[ -s "$work/every-colour.png" ] || "$build/bench/bench_images" every-colour "$work/every-colour.png"
[ -s "$work/palette.png" ] || "$build/bench/bench_images" palette "$work/palette.png"
images=(pixels-l adwaita-l every-colour)

# A private X display: the tool's start-up installs the mouse, which needs one.
display=
for n in $(seq 51 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "run.sh: no free X display" >&2; exit 1; }
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=:$display
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

results=$work/results.txt
: >"$results"
# One measurement: appends "image program user sys wall peak_kib" and stops on a failure.
record() {
  local image=$1 program=$2; shift 2
  local line
  line=$("$measure" "$@")
  read -r user sys wall peak status <<<"$line"
  if [ "$status" != 0 ]; then
    echo "run.sh: $program on $image ended with status $status" >&2
    exit 1
  fi
  echo "$image $program $user $sys $wall $peak" >>"$results"
}

for run in $(seq "$runs"); do
  echo "run $run of $runs" >&2
  for image in "${images[@]}"; do
    in=$work/$image.png
    printf 'ok\t%s\nok\t%s\n' "$in" "$work/tool.bmp" >"$work/answers.txt"
    # The machine's noise is far larger than the matcher's cost, so tool and floor run in
    # several pairs per run, taking turns at going first; ImageMagick, slow, runs once.
    for pair in $(seq "$pairs"); do
      for program in $([ $(((run + pair) % 2)) = 0 ] && echo tool floor || echo floor tool); do
        if [ "$program" = tool ]; then
          record "$image" tool env DROSSIMARK_STANDIN_ANSWERS="$work/answers.txt" \
            LD_PRELOAD="$standin" "$tool"
        else
          record "$image" floor "$floor" "$in" "$work/floor.bmp"
        fi
      done
    done
    record "$image" imagemagick convert "$in" -dither None -remap "$work/palette.png" \
      -type palette BMP3:"$work/imagemagick.bmp"
  done
done

# Median of one column (3 user, 4 sys, 5 wall, 6 peak; "cpu" is user + sys) for one image and
# program.
median() {
  awk -v i="$1" -v p="$2" -v c="$3" '$1 == i && $2 == p { print (c == "cpu") ? $3 + $4 : $c }' \
    "$results" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "Medians of $runs runs ($((runs * pairs)) for tool and floor); CPU = user + sys, in seconds;"
echo "peak = maximum resident set, MiB."
printf '%-13s %-12s %8s %8s %8s\n' image program CPU wall peak
for image in "${images[@]}"; do
  for program in tool floor imagemagick; do
    printf '%-13s %-12s %8.3f %8.3f %8.1f\n' "$image" "$program" "$(median "$image" "$program" cpu)" \
      "$(median "$image" "$program" 5)" "$(awk -v k="$(median "$image" "$program" 6)" 'BEGIN { print k / 1024 }')"
  done
done

# Median over the pairs of tool CPU / floor CPU, each pair run back to back.
paired() {
  awk -v i="$1" '$1 == i && $2 != "imagemagick" { cpu[$2] = $3 + $4; n[$2]++
      if (n["tool"] == n["floor"]) print cpu["tool"] / cpu["floor"] }' "$results" |
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
printf '%-13s %16s %12s %16s %18s %20s\n' image "CPU tool/floor" "paired" "wall tool/floor" \
  "wall ImageMagick/tool" "peak tool-floor MiB"
for image in "${images[@]}"; do
  limit=1.15 magick=">=2.5"
  [ "$image" = every-colour ] && limit=1.30 magick=""
  awk -v tc="$(median "$image" tool cpu)" -v fc="$(median "$image" floor cpu)" \
    -v tw="$(median "$image" tool 5)" -v fw="$(median "$image" floor 5)" \
    -v iw="$(median "$image" imagemagick 5)" -v tp="$(median "$image" tool 6)" \
    -v fp="$(median "$image" floor 6)" -v image="$image" -v limit="$limit" -v magick="$magick" \
    -v pr="$(paired "$image")" 'BEGIN {
      printf "%-13s %9.3f (<=%s) %12.3f %16.3f %11.2f %-7s %12.1f (<=20)\n",
        image, tc / fc, limit, pr, tw / fw, iw / tw, magick ? "(" magick ")" : "", (tp - fp) / 1024 }'
done
echo "All runs: $results"
