#!/usr/bin/env bash
# Replacing one member of a large PK3 in place against rebuilding it: the
# edit copies every other member's compressed bytes, a rebuild without the
# original deflates them all again.
#
#   bench/edit_in_place.sh VEXOR [MEGABYTES]
#
# Builds a PK3 of about MEGABYTES (280 by default) of textures that deflate
# about 2:1, then times
#   - vexor add (one member replaced in place),
#   - vexor pack --layout zip without the original (every member deflated),
#   - vexor extract --project and vexor pack with the original (what a
#     modder did before in-place edits).
set -euo pipefail
vexor=$(realpath "$1")
megabytes=${2:-280}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$megabytes" <<'EOF'
import os, random, sys, zipfile
total = int(sys.argv[1]) << 20
random.seed(1)
with zipfile.ZipFile("big.pk3", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    written, i = 0, 0
    while written < total:
        half = os.urandom(256 << 10)
        data = half + bytes(len(half))  # half noise, half zeros
        z.writestr(f"textures/set{i // 100}/tex{i}.tga", data)
        written += len(data) // 2 + 64
        i += 1
EOF
ls -l big.pk3
printf 'a new texture' > new.tga

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }

cp big.pk3 edit.pk3
echo "replace one member in place: $(seconds "$vexor" add edit.pk3 new.tga --as textures/set0/tex0.tga) s"
"$vexor" extract big.pk3 -o out --project >/dev/null
mv big.pk3 original.pk3  # out/BIG.VPP no longer finds its original: every member is deflated again
echo "pack without the original: $(seconds "$vexor" pack out/BIG.VPP -o rebuilt.pk3 --layout zip) s"
mv original.pk3 big.pk3
rm -rf out
echo "extract and pack with the original: $(seconds sh -c "'$vexor' extract big.pk3 -o out --project && cp new.tga out/TEXTURES/SET0/TEX0.TGA && '$vexor' pack out/BIG.VPP -o again.pk3") s"
