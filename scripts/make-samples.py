#!/usr/bin/env python3
"""Writes the small sample archives in samples/ (run from anywhere).

Each layout gets one function that returns the archive's bytes; the texts
inside are the project's own.
"""
import pathlib
import struct
import zlib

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


def viv():
    """A BIGF archive: big-endian directory, "/" folders, size field little-endian."""
    members = [(b"readme.txt", README_TEXT), (b"config/game.cfg", CONFIG_TEXT), (b"art/palette.dat", palette())]
    directory_size = sum(8 + len(name) + 1 for name, _ in members)
    offset = 16 + directory_size
    directory = bytearray()
    for name, data in members:
        directory += struct.pack(">ii", offset, len(data)) + name + b"\0"
        offset += len(data)
    body = bytes(directory) + b"".join(data for _, data in members)
    total = 16 + len(body)
    return b"BIGF" + struct.pack("<i", total) + struct.pack(">i", len(members)) + b"\0" * 4 + body


def lod():
    # Heroes LOD: 32-byte records from offset 92; a packed size of 0 means
    # the member is stored plain, anything else a zlib stream.
    members = [(b"README.TXT", README_TEXT, False), (b"PALETTE.PAL", palette(), True)]
    directory_end = 92 + 32 * len(members)
    records, data = bytearray(), bytearray()
    for name, content, packed in members:
        stored = zlib.compress(content, 9) if packed else content
        offset = directory_end + len(data)
        records += name.ljust(16, b"\0") + struct.pack("<iiii", offset, len(content), 0, len(stored) if packed else 0)
        data += stored
    head = b"LOD\0" + struct.pack("<ii", 200, len(members))
    return bytes(head.ljust(92, b"\0") + records + data)


def packed():
    # Scrapland PACKED: length-prefixed names with "/" between folders.
    members = [(b"readme.txt", README_TEXT), (b"data/config/game.cfg", CONFIG_TEXT)]
    offset = 12 + sum(12 + len(name) for name, _ in members)
    out = bytearray(b"BFPK" + struct.pack("<ii", 0, len(members)))
    for name, content in members:
        out += struct.pack("<i", len(name)) + name + struct.pack("<ii", len(content), offset)
        offset += len(content)
    for _, content in members:
        out += content
    return bytes(out)


SAMPLE_FILES = {
    "duke.grp": grp,
    "cars.viv": viv,
    "heroes.lod": lod,
    "scrap.packed": packed,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
