#!/usr/bin/python3
"""Compares the pictures and sounds that `vexor extract --convert` writes from
Doom WADs with what Debian's deutex extracts from the same WADs: every
sprite, patch, graphic and flat pixel for pixel (deutex paints transparent
pixels in its transparent colour, 0 47 47 by default; vexor leaves them with
alpha 0), every sound sample for sample, with the same rate.

Usage: compare_deutex.py VEXOR [WAD...]   (default: the Freedoom and FreeDM
WADs of Debian's freedoom and freedm packages). Exits 0 when everything
compared is equal, 1 when something differs, 77 (skipped) when deutex,
Pillow or the WADs are missing, with the reason."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

DEFAULT_WADS = ["/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad",
                "/usr/share/games/doom/freedm.wad"]
DEUTEX = shutil.which("deutex") or ("/usr/games/deutex" if os.path.exists("/usr/games/deutex") else None)
TRANSPARENT = (0, 47, 47)
# deutex folder -> folder of vexor's extraction ("" is the WAD's root)
PICTURE_FOLDERS = {"sprites": "SPRITES", "patches": "PATCHES", "flats": "FLATS", "graphics": ""}


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def wav_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at, rate, bits, channels, samples = 12, None, None, None, None
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + length]
        if tag == b"fmt ":
            channels, rate = struct.unpack_from("<HI", body, 2)
            bits = struct.unpack_from("<H", body, 14)[0]
        elif tag == b"data":
            samples = body
        at += 8 + length + (length & 1)
    return rate, bits, channels, samples


def picture_pixels(Image, path, deutex, flat=False):
    img = Image.open(path).convert("RGBA")
    pixels = list(img.getdata())
    if deutex and flat:
        # A flat has no holes in the game; deutex's PNG marks palette index
        # 247 (black in Doom's palette) transparent even there.
        pixels = [(p[0], p[1], p[2], 255) for p in pixels]
    elif deutex:
        pixels = [(0, 0, 0, 0) if p[:3] == TRANSPARENT or p[3] == 0 else p for p in pixels]
    else:
        pixels = [(0, 0, 0, 0) if p[3] == 0 else p for p in pixels]
    return img.size, pixels


def compare_wad(Image, vexor, wad, work):
    dx, vx = os.path.join(work, "deutex"), os.path.join(work, "vexor")
    os.makedirs(dx)
    subprocess.run([DEUTEX, "-dir", dx, "-doom2", wad, "-sprites", "-patches", "-flats", "-graphics", "-sounds",
                    "-x", wad], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([vexor, "extract", "--convert", wad, "-o", vx], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    ours = {}
    for root, _, files in os.walk(vx):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), vx)
            ours[rel.upper()] = os.path.join(root, name)
    counts = {"pictures": [0, 0], "sounds": [0, 0]}
    missing, differ = [], []
    for folder, our_folder in PICTURE_FOLDERS.items():
        there = os.path.join(dx, folder)
        if not os.path.isdir(there):
            continue
        for name in sorted(os.listdir(there)):
            if not name.endswith(".png"):
                continue
            counts["pictures"][0] += 1
            key = os.path.join(our_folder, name).upper()
            if key not in ours:
                missing.append(os.path.join(folder, name))
                continue
            a = picture_pixels(Image, os.path.join(there, name), True, folder == "flats")
            b = picture_pixels(Image, ours[key], False)
            if a == b:
                counts["pictures"][1] += 1
            else:
                differ.append(os.path.join(folder, name))
    there = os.path.join(dx, "sounds")
    if os.path.isdir(there):
        for name in sorted(os.listdir(there)):
            if not name.endswith(".wav"):
                continue
            counts["sounds"][0] += 1
            key = name.upper()
            if key not in ours:
                missing.append("sounds/" + name)
                continue
            if wav_samples(os.path.join(there, name)) == wav_samples(ours[key]):
                counts["sounds"][1] += 1
            else:
                differ.append("sounds/" + name)
    return counts, missing, differ


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    vexor = sys.argv[1]
    wads = sys.argv[2:] or DEFAULT_WADS
    if not DEUTEX:
        skip("deutex is not installed (Debian package deutex)")
    try:
        from PIL import Image
    except ImportError:
        skip("Pillow is not installed (Debian package python3-pil)")
    wads = [w for w in wads if os.path.exists(w)]
    if not wads:
        skip("none of the WADs is there (Debian packages freedoom and freedm)")
    failed = False
    for wad in wads:
        with tempfile.TemporaryDirectory() as work:
            counts, missing, differ = compare_wad(Image, vexor, wad, work)
        pictures, sounds = counts["pictures"], counts["sounds"]
        print(f"{os.path.basename(wad)}: pictures {pictures[1]} of {pictures[0]} equal, "
              f"sounds {sounds[1]} of {sounds[0]} equal")
        for what, names in (("missing", missing), ("different", differ)):
            if names:
                failed = True
                print(f"  {what} ({len(names)}): " + " ".join(names[:12]) + (" ..." if len(names) > 12 else ""))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
