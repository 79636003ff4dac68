#!/usr/bin/env bash
# Converting every picture of a Doom WAD (default: Freedoom 2) to PNG on every
# core with `vexor extract --convert`, beside deutex extracting the same
# pictures (sprites, patches, flats, graphics) as PNG. Prints the best of
# RUNS (default 5) wall-clock times of each, in milliseconds.
# Usage: convert_bench.sh VEXOR [WAD]
set -euo pipefail
vexor="$(realpath "$1")"
wad="${2:-/usr/share/games/doom/freedoom2.wad}"
runs="${RUNS:-5}"
deutex="$(command -v deutex || echo /usr/games/deutex)"
[ -f "$wad" ] || { echo "skipped: $wad is missing (Debian package freedoom)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

best() {  # best wall-clock milliseconds of RUNS runs of "$@" (a fresh folder each time)
  local best=999999999
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    local start end
    start=$(date +%s%N)
    "$@" >"$work/log" 2>&1 || { echo "failed: $*" >&2; tail -3 "$work/log" >&2; }
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    [ "$ms" -lt "$best" ] && best=$ms
  done
  echo "$best"
}

pictures=("SPRITES\\*" "PATCHES\\*" "FLATS\\*")
printf 'vexor extract --convert, whole WAD (%s cores): %s ms\n' "$(nproc)" \
  "$(best "$vexor" extract --convert "$wad" -o "$work/out")"
printf 'vexor extract --convert, sprites, patches and flats only: %s ms\n' \
  "$(best "$vexor" extract --convert "$wad" -o "$work/out" --flat "${pictures[@]}")"
if [ -x "$deutex" ]; then
  # deutex lower-cases the folder it is given: it writes into "out" from the work folder.
  wad="$(realpath "$wad")"
  cd "$work"
  printf 'deutex -sprites -patches -flats -graphics -x: %s ms\n' \
    "$(best "$deutex" -dir out -doom2 "$wad" -sprites -patches -flats -graphics -x "$wad")"
else
  echo "deutex: skipped (Debian package deutex is not installed)"
fi
