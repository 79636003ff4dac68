#!/usr/bin/env python3
"""Writes the small sample archives in samples/ (run from anywhere).

Each layout gets one function that returns the archive's bytes; the texts
inside are the project's own.
"""
import pathlib
import struct

SAMPLES = pathlib.Path(__file__).resolve().parent.parent / "samples"

README_TEXT = b"Vexor Extractor sample archive.\r\nOpen me, then extract me.\r\n"
CONFIG_TEXT = b"// game settings\r\nset volume 8\r\nset music on\r\n"


def palette():
    return bytes(i % 256 for i in range(768))


def grp():
    members = [(b"README.TXT", README_TEXT), (b"GAME.CON", CONFIG_TEXT), (b"PALETTE.DAT", palette())]
    out = bytearray(b"KenSilverman" + struct.pack("<i", len(members)))
    for name, data in members:
        out += name.ljust(12, b"\0") + struct.pack("<i", len(data))
    for _, data in members:
        out += data
    return bytes(out)


def pain_pak():
    """Painkiller PAK: zlib members, names scrambled with the per-record key."""
    import zlib

    members = [(b"data/readme.txt", README_TEXT), (b"levels/c1l1/game.cfg", CONFIG_TEXT), (b"palette.dat", palette())]
    packed = [zlib.compress(data, 9) for _, data in members]
    out = bytearray(b"\x01")
    directory_offset = 5 + sum(len(p) for p in packed)
    out += struct.pack("<i", directory_offset)
    offsets = []
    for p in packed:
        offsets.append(len(out))
        out += p
    out += struct.pack("<i", len(members))
    for k, ((name, data), p, offset) in enumerate(zip(members, packed, offsets), start=1):
        length = len(name)
        scrambled = bytes(b ^ (((length % 5) + 2 * (length + j - 1) + (k - 1)) & 0xFF) for j, b in enumerate(name, start=1))
        out += struct.pack("<i", length) + scrambled + struct.pack("<iii", offset, len(data), len(p))
    return bytes(out)


def gsc():
    """Cossacks GSC: one plain member and one XORed with 0x78."""
    members = [(b"README.TXT", README_TEXT, 0), (b"GAME.CFG", bytes(b ^ 0x78 for b in CONFIG_TEXT), 1)]
    out = bytearray(b"GSCfmt" + b"\0" * 4 + struct.pack("<i", len(members)))
    distance = 0
    for name, stored, method in members:
        out += b"\0" * 4 + name.ljust(64, b"\0") + struct.pack("<I", ~distance & 0xFFFFFFFF)
        out += struct.pack("<i", len(stored)) + b"\0" * 4 + bytes([method])
        distance += len(stored)
    for _, stored, _ in members:
        out += stored
    return bytes(out)


SAMPLE_FILES = {
    "duke.grp": grp,
    "painkiller.pak": pain_pak,
    "cossacks.gsc": gsc,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
