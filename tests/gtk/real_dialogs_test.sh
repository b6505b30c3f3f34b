#!/usr/bin/env bash
# Drives the real binary through its real GTK dialogs on a private Xvfb, as a user would:
# pick an image, pick a fresh destination, check the BMP, then cancel the next open dialog.
# Usage: real_dialogs_test.sh PATH_TO_DROSSIMARK
set -euo pipefail

tool=${1:?usage: real_dialogs_test.sh PATH_TO_DROSSIMARK}
[ -x "$tool" ] || { echo "FAIL: not an executable: $tool"; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

readonly open_title='Drossimark: Select Image File'
readonly save_title='Drossimark: Save BMP As'
readonly bound=30  # seconds any one awaited thing may take

work=$(mktemp -d "${TMPDIR:-/tmp}/drossimark-gtk.XXXXXX")
xvfb_pid='' tool_pid='' clip_pid=''

stop() {  # pid...
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

cleanup() {
  # The tool and xclip first, while their X server still runs.
  stop "$tool_pid" "$clip_pid" "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*"
  for f in stdout stderr xvfb.log; do
    [ -s "$work/$f" ] && { echo "--- $f"; cat "$work/$f"; }
  done
  if [ -n "$xvfb_pid" ]; then
    echo "--- visible named windows"
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
    done
  fi
  exit 1
}

# Runs "$@" every 0.1 s until it succeeds; false once the bound has passed.
poll() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    # Nothing more will come from a tool that has ended.
    [ -z "$tool_pid" ] || kill -0 "$tool_pid" 2>/dev/null || "$@" || return 1
    sleep 0.1
  done
}

# A display of our own, so that no other test's dialogs share it. A number that another
# server takes first only fails to start, and the next one is tried.
start_xvfb() {
  local n
  for n in ${DROSSIMARK_TEST_DISPLAYS:-$(seq 61 65) $(seq 160 199)}; do
    [ -e "/tmp/.X$n-lock" ] && continue
    : >"$work/displayfd"
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$work/displayfd" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    # Xvfb writes the number once it accepts clients.
    if poll "$bound" xvfb_settled && [ -s "$work/displayfd" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    stop "$xvfb_pid"
    xvfb_pid=''
  done
  return 1
}
xvfb_settled() { [ -s "$work/displayfd" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }

visible() {  # title [window]: true while a window of that title (or that very window) shows
  local ids
  ids=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null) || return 1
  [ -z "${2:-}" ] || grep -qx "$2" <<<"$ids"
}
gone() { ! visible "$@"; }
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }

# Typing a path key by key races GTK's inline completion, so the path is pasted. xclip
# serves the clipboard in the foreground until another owner takes it.
set_clipboard() {
  stop "$clip_pid"
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  clip_pid=$!
  poll "$bound" clipboard_is "$1" || fail "clipboard does not hold $1"
}
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# Pastes the path over the dialog's name field and confirms it, again while the dialog stays.
enter_path() {  # title window path select-keys...
  local title=$1 win=$2 path=$3 attempt
  shift 3
  set_clipboard "$path"
  for attempt in 1 2 3 4 5; do
    visible "$title" "$win" || return 0
    xdotool windowfocus --sync "$win" 2>/dev/null || continue
    xdotool key --clearmodifiers "$@" ctrl+a ctrl+v
    sleep 0.3  # the paste is a round trip to xclip
    visible "$title" "$win" || return 0
    xdotool key --clearmodifiers Return
    # Only a dialog still open after a while gets the path again, so no keys reach the next one.
    if poll 5 gone "$title" "$win"; then
      echo "\"$title\" took the path at attempt $attempt"
      return 0
    fi
  done
  fail "the dialog \"$title\" did not take $path"
}

press_escape() {  # title window
  local attempt
  for attempt in 1 2 3 4 5; do
    visible "$1" "$2" || return 0
    xdotool windowfocus --sync "$2" 2>/dev/null || continue
    xdotool key --clearmodifiers Escape
    poll 5 gone "$1" "$2" && return 0
  done
  fail "the dialog \"$1\" did not close on Escape"
}

have_line() { grep -qxF "$1" "$work/stdout" 2>/dev/null; }
tool_ended() { ! kill -0 "$tool_pid" 2>/dev/null; }

# A 5 x 3 image of palette colours: each pixel must come back unchanged, and the 5-pixel rows
# need 3 bytes of padding. Rows and columns differ, so a flip or a shift shows.
input=$work/in.png
output=$work/out.bmp
cat >"$work/in.ppm" <<'EOF'
P3
5 3
255
252 0 0  252 0 0  252 0 0  252 0 0  0 0 255
0 252 0  0 252 0  0 0 0  0 252 0  0 252 0
252 252 252  0 0 255  0 0 255  0 0 255  0 0 0
EOF
convert "$work/in.ppm" "$input" || fail "could not make the test image"
[ ! -e "$output" ] || fail "output exists before the run"  # no replace prompt expected

start_xvfb || fail "no Xvfb could be started"

# GTK's own needs, kept inside the work directory: no session bus, no settings daemon.
mkdir -p "$work/home"
(
  cd "$work"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/home"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1 GDK_BACKEND=x11
  export GSETTINGS_BACKEND=memory
  unset XAUTHORITY WAYLAND_DISPLAY
  exec "$tool" >"$work/stdout" 2>"$work/stderr" </dev/null
) &
tool_pid=$!

poll "$bound" visible "$open_title" || fail "no window \"$open_title\""
enter_path "$open_title" "$(window_of "$open_title")" "$input" ctrl+l

poll "$bound" visible "$save_title" || fail "no window \"$save_title\""
enter_path "$save_title" "$(window_of "$save_title")" "$output"

poll "$bound" have_line "File ends at :: 1102 (predicted 1102)" || fail "the BMP was not written"
poll "$bound" visible "$open_title" || fail "no second window \"$open_title\""

# 54 header bytes + 256 * 4 palette bytes + 3 rows of 5 indices padded to 8.
[ "$(head -c 2 "$output")" = BM ] || fail "the output does not start with BM"
[ "$(stat -c %s "$output")" -eq 1102 ] || fail "the output is $(stat -c %s "$output") bytes, not 1102"
le() { od -An -t u"$2" -j "$1" -N "$2" "$output" | tr -d ' '; }  # offset width
[ "$(le 2 4)" -eq 1102 ] || fail "the header's file size is $(le 2 4)"
[ "$(le 10 4)" -eq 1078 ] || fail "the pixels start at $(le 10 4)"
{ [ "$(le 18 4)" -eq 5 ] && [ "$(le 22 4)" -eq 3 ]; } || fail "the header's size is $(le 18 4) x $(le 22 4)"
[ "$(le 28 2)" -eq 8 ] || fail "the header says $(le 28 2) bits per pixel"
[ "$(le 30 4)" -eq 0 ] || fail "the header's compression is $(le 30 4)"
info=$(identify -format '%m %w %h %z %r' "$output") || fail "identify cannot read the output"
[ "$info" = "BMP3 5 3 8 PseudoClass sRGB " ] || fail "identify says: $info"
colormap=$(identify -verbose "$output" | sed -n 's/^ *Colormap entries: *//p')
[ "$colormap" = 256 ] || fail "identify sees a colour map of ${colormap:-no} entries"
convert "$work/in.ppm" -compress none ppm:- >"$work/want.ppm"
convert "$output" -compress none ppm:- >"$work/got.ppm" || fail "convert cannot read the output"
cmp -s "$work/want.ppm" "$work/got.ppm" ||
  fail "the pixels differ:$(diff "$work/want.ppm" "$work/got.ppm" | sed 's/^/  /')"

press_escape "$open_title" "$(window_of "$open_title")"
poll "$bound" tool_ended || fail "the tool did not end after the cancel"
status=0
wait "$tool_pid" || status=$?
tool_pid=''
[ "$status" -eq 0 ] || fail "exit status $status"

printf '%s\n' "Reading from $input" "Writing to $output" \
  "Image starts at :: 1078 (predicted 1078)" "File ends at :: 1102 (predicted 1102)" >"$work/want.out"
cmp -s "$work/want.out" "$work/stdout" ||
  fail "standard output differs:$(diff "$work/want.out" "$work/stdout" | sed 's/^/  /')"
visible "$save_title" && fail "a save dialog showed after the cancel"
echo "PASS: real dialogs, $input -> $output"
