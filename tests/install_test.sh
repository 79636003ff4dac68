#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the installed program as
# a desktop sees it: the file list, the launcher and AppStream data through
# their validators, the MIME package through update-mime-database and
# xdg-mime, and that the installed command finds its plug-ins from there.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "SKIP: $*" >&2; }

# A desktop's own data folders must not answer for the prefix.
export XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

id=org.vexorextractor.VexorExtractor
expected=(
  bin/vexor bin/vexor-extractor
  lib/vexor-extractor/Plugins/language.so
  lib/vexor-extractor/Plugins/sfmpq.so
  lib/vexor-extractor/Plugins/rfaunpack.so
  "share/vexor-extractor/help/help!.html"
  "share/applications/$id.desktop"
  "share/metainfo/$id.metainfo.xml"
  share/mime/packages/vexor-extractor.xml
  "share/icons/hicolor/scalable/apps/$id.svg"
  share/man/man1/vexor.1 share/man/man1/vexor-extractor.1
)
for size in 16 22 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# Everything built into the build's plug-in folder is installed with it.
for built in "$build"/Plugins/*; do
  [ -e "$prefix/lib/vexor-extractor/Plugins/$(basename "$built")" ] || fail "plug-in not installed: $(basename "$built")"
done
for size in 16 48 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if command -v identify >/dev/null; then
    [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "icon $png is not ${size}x${size}"
  fi
done

desktop="$prefix/share/applications/$id.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  skip "desktop-file-validate is not installed (desktop-file-utils)"
fi
# Absolute paths into the prefix: the launcher works when its bin is not on PATH.
grep -qx "Exec=$prefix/bin/vexor-extractor %f" "$desktop" || fail "the launcher does not start the installed program with the chosen file"
grep -qx "TryExec=$prefix/bin/vexor-extractor" "$desktop" || fail "the launcher's TryExec is not the installed program"
grep -q '^MimeType=.*application/x-doom-wad;' "$desktop" || fail "the launcher does not offer itself for Doom WADs"
grep -q '^MimeType=.*application/x-game-grp;' "$desktop" || fail "the launcher does not list the archive types"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null || {
    appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
    fail "appstreamcli validate"
  }
else
  skip "appstreamcli is not installed (appstream)"
fi

# The MIME types: magic from the signatures, ZIP-based archives by extension,
# and no type for a generic extension without a signature.
samples="$prefix/samples"
mkdir -p "$samples"
printf 'KenSilverman\001\000\000\000README.TXT\000\000\000\000\000\000hi' >"$samples/DUKE3D.GRP"
printf 'KenSilverman\001\000\000\000README.TXT\000\000\000\000\000\000hi' >"$samples/renamed"
printf 'PK\003\004\024\000\000\000\000\000' >"$samples/pak0.pk3"
printf 'PK\003\004\024\000\000\000\000\000' >"$samples/plain.zip"
printf 'MPQ\032\040\000\000\000' >"$samples/war3.mpq"
printf '\000\001\002\003 not an archive' >"$samples/level.dat"
printf '\000\001\002\003 not an archive' >"$samples/music.big"
printf 'COTS\000\000\000\000\001\000\000\000' >"$samples/world"
# Text files without an extension that begin with an archive's short signature.
text_starts="EFB COTS NORK rass GA30 WAD2 BIGF MIX1 FNYS RFFL ZFS3 PKR2 ILFF DPK4 BFPK KCAP bfs1 GSCfmt LEMBOX"
for start in $text_starts; do
  printf '%s notes\nSecond line of plain text.\n' "$start" >"$samples/text-$start"
done
printf 'EFB \nnotes\n' >"$samples/text-EFB-line"
printf 'GOB\nnotes\n' >"$samples/text-GOB"
if command -v update-mime-database >/dev/null && command -v xdg-mime >/dev/null && mimetype --version >/dev/null 2>&1; then
  update-mime-database "$prefix/share/mime" || fail "update-mime-database"
  check() {  # FILE EXPECTED
    local got
    got="$(XDG_CURRENT_DESKTOP= xdg-mime query filetype "$samples/$1" 2>/dev/null)"
    [ "$got" = "$2" ] || fail "xdg-mime: $1 is '$got', expected '$2'"
  }
  check DUKE3D.GRP application/x-game-grp
  check renamed application/x-game-grp
  check pak0.pk3 application/x-game-pk3
  check plain.zip application/zip
  check war3.mpq application/x-game-mpq
  check level.dat application/octet-stream
  check music.big application/octet-stream
  check world application/x-game-scw
  # What the shared database alone calls text stays text.
  for file in text-GOB text-EFB-line $(for start in $text_starts; do echo "text-$start"; done); do
    check "$file" text/plain
  done
else
  skip "update-mime-database, xdg-mime or mimetype is missing (shared-mime-info, xdg-utils, libfile-mimeinfo-perl)"
fi

# The installed command finds its plug-ins relative to itself.
if [ -f "$source/samples/starcraft.mpq" ]; then
  env -u VEXOR_PLUGIN_DIR ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/vexor" list --tsv "$source/samples/starcraft.mpq" \
    >"$prefix/list.tsv" 2>&1 || { cat "$prefix/list.tsv"; fail "the installed vexor cannot list an MPQ archive"; }
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout: all checks passed"
