#!/usr/bin/env bash
# Drag and drop through a real X server (Xvfb, driven by xdotool): a member
# dragged out of the window lands in a drop target with the member's bytes;
# an archive dragged from another program onto the window opens there.
# The drop target program stands in for a file manager.
# Usage: x11_drag_drop_test.sh WINDOW_PROGRAM DROP_TARGET_PROGRAM PLUGIN_FOLDER
# Exits 77 (skipped) when Xvfb or xdotool is not installed.
set -uo pipefail
window_program="$1"
drop_target="$2"
plugins="$3"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An X server on a display number nobody uses.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM XDG_RUNTIME_DIR VEXOR_PLUGIN_DIR
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"

# A portable copy of the program with settings of its own (English, no
# first-run question).
mkdir -p "$work/app"
cp "$window_program" "$work/app/vexor-extractor"
ln -s "$plugins" "$work/app/Plugins"
printf '[Main Options]\nLanguage=2\n' >"$work/app/vexorextractor.ini"

# Waits up to 30 s for a visible window; prints its id. A search walks the
# window tree and fails when a window goes away under it (a tooltip, a drag
# icon), so it is asked again until it answers.
window_named() {  # NAME [SEARCH OPTIONS...]
  local name="$1" found
  shift
  for _ in $(seq 150); do
    found="$(xdotool search --onlyvisible "$@" --name "$name" 2>/dev/null | head -1)"
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.2
  done
  return 1
}

grp() {  # FILE MEMBER CONTENT: a GRP archive of one member
  { printf 'KenSilverman\001\000\000\000'; printf '%-12s' "$2" | tr ' ' '\000'
    printf "$(printf '\\%03o' $((${#3} & 255)) 0 0 0)"; printf '%s' "$3"; } >"$1"
}
grp "$work/first.grp" README.TXT "first archive member"
grp "$work/second.grp" OTHER.TXT "second archive member"

"$work/app/vexor-extractor" "$work/first.grp" >"$work/window.log" 2>&1 &
pids+=($!)
window_pid=$!
window="$(window_named 'Vexor Extractor' --pid "$window_pid")"
[ -n "$window" ] || fail "the window did not appear"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
# The first row of the member list, right of the file browser and the tree,
# below the filter field and the column headers.
row_x=$((X + 500)) row_y=$((Y + 75))
target_x=1180 target_y=100

drag() {  # FROM_X FROM_Y TO_X TO_Y
  xdotool mousemove "$1" "$2" click 1
  sleep 0.3
  xdotool mousemove "$1" "$2" mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * step / 10)) $(($2 + ($4 - $2) * step / 10))
    sleep 0.1
  done
  sleep 0.5
  xdotool mouseup 1
}

receive() {  # EXPECTED_CONTENT: drags the first member to a new drop target
  local folder="$work/received-$RANDOM"
  mkdir -p "$folder"
  "$drop_target" receive "$folder/report" "$folder" >"$folder.log" 2>&1 &
  pids+=($!)
  # This drop target's own window, not the one before it, which may still
  # be closing.
  window_named 'drop target' --pid "$!" >/dev/null || fail "the drop target did not appear: $(cat "$folder.log")"
  sleep 0.5
  drag "$row_x" "$row_y" "$target_x" "$target_y"
  for _ in $(seq 100); do [ -s "$folder/report" ] && break; sleep 0.1; done
  [ -s "$folder/report" ] || fail "nothing was dropped on the drop target"
  grep -q "^file://$XDG_CACHE_HOME/vexorextractor/drag/" "$folder/report" || fail "unexpected drop: $(cat "$folder/report")"
  local got
  got="$(cat "$folder"/*.TXT 2>/dev/null)"
  [ "$got" = "$1" ] || fail "the dropped file holds '$got', expected '$1'"
}

receive "first archive member"

# An archive dragged from another program onto the member list opens.
"$drop_target" send "$work/second.grp" >"$work/send.log" 2>&1 &
pids+=($!)
window_named 'drag source' >/dev/null || fail "the drag source did not appear: $(cat "$work/send.log")"
sleep 0.5
drag "$target_x" "$target_y" $((X + 600)) $((Y + 200))
sleep 3
receive "second archive member"
echo "drag and drop under X: all checks passed"
