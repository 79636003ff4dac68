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


def pack():
    """PACK: header, member bytes, then 64-byte records (name 56, offset, size)."""
    members = [(b"readme.txt", README_TEXT), (b"scripts/game.cfg", CONFIG_TEXT), (b"gfx/palette.lmp", palette())]
    out = bytearray()
    offsets = []
    for _, data in members:
        offsets.append(12 + len(out))
        out += data
    header = b"PACK" + struct.pack("<ii", 12 + len(out), 64 * len(members))
    directory = b"".join(name.ljust(56, b"\0") + struct.pack("<ii", off, len(data))
                         for (name, data), off in zip(members, offsets))
    return header + bytes(out) + directory


def tone(period):
    """A tenth of a second of 8-bit mono square wave at 11025 Hz as a WAV file."""
    samples = bytes(0xC0 if (i // period) % 2 else 0x40 for i in range(1102))
    fmt = struct.pack("<HHIIHH", 1, 1, 11025, 11025, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


def snd():
    """SND: count, 48-byte records (name 40 without ".wav", offset, size), member bytes."""
    members = [(b"bell", tone(12)), (b"drum", tone(40))]
    offset = 4 + 48 * len(members)
    out = bytearray(struct.pack("<i", len(members)))
    for name, data in members:
        out += name.ljust(40, b"\0") + struct.pack("<ii", offset, len(data))
        offset += len(data)
    for _, data in members:
        out += data
    return bytes(out)


SAMPLE_FILES = {
    "duke.grp": grp,
    "quake.pak": pack,
    "heroes3.snd": snd,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
