#!/usr/bin/env python3
"""Extracts real game archives with the packer project file and packs them
again with nothing changed, then says for each whether the result is the
original byte for byte and, for ZIP-based files, how many members kept their
method and compressed bytes.

    bench/repack_real_archives.py VEXOR [ARCHIVE...]

Without archives it takes the Debian game data that is installed (Freedoom,
quakespasm, OpenArena, Nexuiz, UFO:AI, Warzone 2100, Doomsday, Spring,
ScummVM). Prints a Markdown table.
"""
import glob
import os
import subprocess
import sys
import tempfile
import zipfile

DEFAULT = [
    "/usr/share/games/doom/*.wad",
    "/usr/share/games/quake/*.pak",
    "/usr/share/games/openarena/*/*.pk3",
    "/usr/share/games/nexuiz/data/*.pk3",
    "/usr/share/games/ufoai/base/*.pk3",
    "/usr/share/games/warzone2100/*.wz",
    "/usr/share/doomsday/*.pk3",
    "/usr/share/doomsday/*.pack",
    "/usr/share/games/spring/base/*.sdz",
    "/usr/share/games/spring/base/*/*.sdz",
    "/usr/share/scummvm/*.dat",
    "/usr/share/scummvm/*.zip",
]


def zip_kept(original, packed):
    """Members whose method and compressed bytes are the original's, of all."""
    with zipfile.ZipFile(original) as a, zipfile.ZipFile(packed) as b:
        ia, ib = a.infolist(), b.infolist()
        kept = 0
        fa, fb = open(original, "rb"), open(packed, "rb")
        try:
            by_name = {i.filename: i for i in ib}
            for x in ia:
                y = by_name.get(x.filename)
                if y is None or x.compress_type != y.compress_type or x.compress_size != y.compress_size:
                    continue
                if raw(fa, x) == raw(fb, y):
                    kept += 1
        finally:
            fa.close()
            fb.close()
        folders = sum(1 for x in ia if x.filename.endswith("/"))
        folders_kept = sum(1 for x in ib if x.filename.endswith("/"))
        return kept, len(ia), folders, folders_kept


def raw(f, info):
    f.seek(info.header_offset)
    header = f.read(30)
    name_len = int.from_bytes(header[26:28], "little")
    extra_len = int.from_bytes(header[28:30], "little")
    f.seek(info.header_offset + 30 + name_len + extra_len)
    return f.read(info.compress_size)


def main():
    vexor = sys.argv[1]
    archives = sys.argv[2:] or sorted(p for pattern in DEFAULT for p in glob.glob(pattern))
    print("| archive | bytes | layout | byte-identical | ZIP members kept (method + compressed bytes) | folder entries | one member edited: ZIP members kept |")
    print("|---|---|---|---|---|---|---|")
    for archive in archives:
        with open(archive, "rb") as f:
            is_zip = f.read(4) == b"PK\x03\x04"
        if archive.endswith(".dat") and not is_zip:
            continue
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out")
            ex = subprocess.run([vexor, "extract", archive, "-o", out, "--project"], capture_output=True, text=True)
            projects = glob.glob(os.path.join(out, "*VPP"))
            if ex.returncode != 0 or not projects:
                print(f"| {archive} | {os.path.getsize(archive)} | | extraction failed ({ex.returncode}) | | |")
                continue
            packed = os.path.join(work, "packed")
            pk = subprocess.run([vexor, "pack", projects[0], "-o", packed], capture_output=True, text=True)
            layout = next((l.split()[2] for l in pk.stderr.splitlines() if l.startswith("vexor: layout ")), "?")
            if pk.returncode != 0:
                print(f"| {archive} | {os.path.getsize(archive)} | {layout} | pack failed: {pk.stderr.strip()[-120:]} | | |")
                continue
            same = subprocess.run(["cmp", "-s", archive, packed]).returncode == 0
            kept = folders = edited = ""
            if is_zip:
                k, n, fo, fk = zip_kept(archive, packed)
                kept = f"{k} of {n}"
                folders = f"{fk} of {fo}"
                # One member's file gets a byte more; the others must keep their bytes.
                victim = next(os.path.join(d, f) for d, _, fs in sorted(os.walk(out)) for f in sorted(fs)
                              if not f.endswith("VPP"))
                with open(victim, "ab") as f:
                    f.write(b"!")
                again = os.path.join(work, "edited")
                pk = subprocess.run([vexor, "pack", projects[0], "-o", again], capture_output=True, text=True)
                if pk.returncode == 0:
                    k, n, _, _ = zip_kept(archive, again)
                    edited = f"{k} of {n}"
                else:
                    edited = "pack failed"
            print(f"| {archive} | {os.path.getsize(archive)} | {layout} | {'yes' if same else 'NO'} | {kept} | {folders} | {edited} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
