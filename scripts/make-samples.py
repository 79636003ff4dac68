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


SAMPLE_FILES = {
    "duke.grp": grp,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
