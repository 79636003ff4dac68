#!/usr/bin/env python3
"""Writes the small sample archives in samples/ (run from anywhere).

Each layout gets one function that returns the archive's bytes; the texts
inside are the project's own.
"""
import ctypes
import pathlib
import struct
import tempfile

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


def mpq():
    """A format version 1 MPQ with a listfile, a folder, a stored and a packed
    member and one member in two locales, written by StormLib itself."""
    storm = ctypes.CDLL("libstorm.so.9")
    storm.SFileCreateArchive.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
    storm.SFileCreateFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
    storm.SFileWriteFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint]
    storm.SFileFinishFile.argtypes = [ctypes.c_void_p]
    storm.SFileCloseArchive.argtypes = [ctypes.c_void_p]
    create_listfile, compress, zlib, german = 0x00100000, 0x200, 0x02, 0x407
    members = [(b"README.TXT", README_TEXT, 0, True), (b"DATA\\GAME.CFG", CONFIG_TEXT, 0, False),
               (b"DATA\\PALETTE.DAT", palette(), 0, True), (b"LIESMICH.TXT", b"Deutsch.\r\n", german, True)]
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "sample.mpq"
        archive = ctypes.c_void_p()
        if not storm.SFileCreateArchive(str(path).encode(), create_listfile, 16, ctypes.byref(archive)):
            raise RuntimeError("StormLib cannot create the MPQ sample")
        for name, data, locale, packed in members:
            member = ctypes.c_void_p()
            ok = storm.SFileCreateFile(archive, name, 0, len(data), locale, compress if packed else 0,
                                       ctypes.byref(member))
            ok = ok and storm.SFileWriteFile(member, data, len(data), zlib if packed else 0)
            if not (ok and storm.SFileFinishFile(member)):
                raise RuntimeError("StormLib cannot add %r to the MPQ sample" % name)
        storm.SFileCloseArchive(archive)
        return path.read_bytes()


SAMPLE_FILES = {
    "duke.grp": grp,
    "starcraft.mpq": mpq,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
