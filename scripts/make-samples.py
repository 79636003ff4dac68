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


def rez():
    """A REZ tree: README.TXT at the root, SOUNDS\\FX\\SHOT.WAV and SOUNDS\\MUSIC.MID
    below it. Member bytes follow the 139-byte header; each folder's records
    come after the records of the folders it holds."""
    body = bytearray()
    base = 139

    def file_record(name, ext, data):
        position = base + len(body)
        body.extend(data)
        field = ext[::-1].ljust(8, b"\0")  # stored back to front
        return struct.pack("<iii", 0, position, len(data)) + bytes(8) + field + name + b"\0" + b"\0"

    def folder(records):
        position = base + len(body)
        block = b"".join(records)
        body.extend(block)
        return position, len(block)

    def folder_record(name, position_size):
        position, size = position_size
        return struct.pack("<iiii", 1, position, size, 0) + name + b"\0"

    fx = folder([file_record(b"shot", b"WAV", b"RIFF....WAVEfmt pretend")])
    sounds = folder([folder_record(b"fx", fx), file_record(b"music", b"MID", b"MThd pretend tune")])
    root = folder([file_record(b"readme", b"TXT", README_TEXT), folder_record(b"sounds", sounds)])
    header = b"\r\nRezMgr" + b"Vexor Extractor sample".ljust(123, b"\0") + struct.pack("<ii", *root)
    return header + bytes(body)


SAMPLE_FILES = {
    "duke.grp": grp,
    "sample.rez": rez,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
