#!/usr/bin/env bash
# vexor find over a folder of game data, and vexor mount beside archivemount
# on one PK3: listing the mount (names and attributes) and reading every
# file through it, each on a fresh mount; then diff -r of the mount against
# vexor extract of the same archive. The archive and the data are read once
# first, so that the page cache holds them.
#
#   bench/mount_find_bench.sh VEXOR [PK3] [DATA_FOLDER]
#
# Defaults: OpenArena's pak0.pk3 and /usr/share/games (the Debian packages
# that scripts/install-bench-deps.sh installs).
set -euo pipefail

vexor=${1:?usage: $0 VEXOR [PK3] [DATA_FOLDER]}
pk3=${2:-/usr/share/games/openarena/baseoa/pak0.pk3}
data=${3:-/usr/share/games}
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'fusermount3 -u "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/mnt"

seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

echo "== vexor find over $data"
find "$data" -type f -print0 | xargs -0 cat > /dev/null 2>&1 || true
for _ in $(seq "$rounds"); do
  t0=$(seconds)
  matches=$("$vexor" find "$data" e1m1 '*.wav' 2>/dev/null | wc -l)
  t1=$(seconds)
  echo "find: $(elapsed "$t0" "$t1") s, $matches matches"
done

echo "== mounting $pk3 ($(stat -c %s "$pk3") bytes)"
cat "$pk3" > /dev/null
for tool in vexor archivemount; do
  for _ in $(seq "$rounds"); do
    if [ "$tool" = vexor ]; then "$vexor" mount "$pk3" "$work/mnt"; else archivemount -o ro,readonly "$pk3" "$work/mnt"; fi
    t0=$(seconds)
    files=$(ls -lR "$work/mnt" | grep -c '^-')
    t1=$(seconds)
    bytes=$(find "$work/mnt" -type f -print0 | xargs -0 cat | wc -c)
    t2=$(seconds)
    fusermount3 -u "$work/mnt"
    echo "$tool: list $(elapsed "$t0" "$t1") s ($files files), read all $(elapsed "$t1" "$t2") s ($bytes bytes)"
  done
done

echo "== diff -r of the mount against vexor extract"
"$vexor" extract "$pk3" -o "$work/out" 2> /dev/null
"$vexor" mount "$pk3" "$work/mnt"
if diff -r "$work/mnt" "$work/out"; then echo "no difference"; fi
fusermount3 -u "$work/mnt"
