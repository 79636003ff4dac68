#!/usr/bin/env python3
"""Writes the small sample archives in samples/ (run from anywhere).

Each layout gets one function that returns the archive's bytes; the texts
inside are the project's own.
"""
import ctypes
import io
import pathlib
import struct
import tempfile
import zipfile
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


def pain_pak():
    """Painkiller PAK: zlib members, names scrambled with the per-record key."""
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


def pk3():
    """A ZIP archive as the id Tech 3 games keep them: a folder entry, a
    deflated script, a stored picture and a name written by an MS-DOS packer
    in code page 866."""
    out = io.BytesIO()
    fixed = (1999, 12, 2, 0, 0, 0)  # the same bytes on every run
    with zipfile.ZipFile(out, "w") as z:
        folder = zipfile.ZipInfo("scripts/", fixed)
        z.writestr(folder, b"")
        script = zipfile.ZipInfo("scripts/sample.shader", fixed)
        script.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(script, CONFIG_TEXT * 20)
        z.writestr(zipfile.ZipInfo("textures/palette.dat", fixed), palette())
        readme = zipfile.ZipInfo("readme.txt", fixed)
        readme.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(readme, README_TEXT)
        dos = DosNamedInfo("\u0447\u0438\u0442\u0430\u0439.txt", fixed)  # "читай.txt"
        dos.create_system = 0  # MS-DOS: the name is in the OEM code page
        dos.create_version = 20
        z.writestr(dos, README_TEXT)
    return out.getvalue()


class DosNamedInfo(zipfile.ZipInfo):
    """A member whose name an MS-DOS packer stored in code page 866, without
    the UTF-8 flag."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp866"), self.flag_bits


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


def doom_picture(width, height, colour):
    """A picture in the Doom-family format: a header, one offset per column,
    and each column as one post of `height` pixels."""
    header = struct.pack("<hhhh", width, height, width // 2, height - 1)
    columns = bytearray()
    offsets = []
    start = len(header) + 4 * width
    for x in range(width):
        offsets.append(start + len(columns))
        pixels = bytes((colour + x + y) % 256 for y in range(height))
        columns += bytes([0, height, 0]) + pixels + bytes([0, 0xFF])
    return header + b"".join(struct.pack("<i", o) for o in offsets) + bytes(columns)


def doom_wad():
    """A PWAD of the Doom family: a text lump, a map in the Doom format (a
    square room with a player start), a map in the UDMF text format, sprites
    (one a frame of a "\" name), a flat and a patch between their markers."""
    vertexes = struct.pack("<8h", -128, -128, 128, -128, 128, 128, -128, 128)
    sector = struct.pack("<hh", 0, 128) + b"FLOOR0".ljust(8, b"\0") + b"CEIL0".ljust(8, b"\0") + struct.pack("<hhh", 160, 0, 0)
    sidedef = struct.pack("<hh", 0, 0) + b"-".ljust(8, b"\0") + b"-".ljust(8, b"\0") + b"WALL00".ljust(8, b"\0") + struct.pack("<h", 0)
    linedefs = b"".join(struct.pack("<7h", v, (v + 1) % 4, 1, 0, 0, v, -1) for v in range(4))
    textmap = (b'namespace = "zdoom";\n'
               b'thing { x = 0.0; y = 0.0; angle = 90; type = 1; skill1 = true; single = true; }\n')
    lumps = [
        (b"README", README_TEXT),
        (b"MAP01", b""),
        (b"THINGS", struct.pack("<5h", 0, 0, 90, 1, 7)),
        (b"LINEDEFS", linedefs),
        (b"SIDEDEFS", sidedef * 4),
        (b"VERTEXES", vertexes),
        (b"SECTORS", sector),
        (b"MAP02", b""),
        (b"TEXTMAP", textmap),
        (b"ENDMAP", b""),
        (b"S_START", b""),
        (b"SMPLA0", doom_picture(8, 16, 64)),
        (b"SMPL\\1", doom_picture(8, 16, 96)),
        (b"S_END", b""),
        (b"F_START", b""),
        (b"FLOOR0", bytes((x ^ y) % 256 for y in range(64) for x in range(64))),
        (b"F_END", b""),
        (b"P_START", b""),
        (b"WALL00", doom_picture(16, 16, 160)),
        (b"P_END", b""),
    ]
    data = bytearray()
    directory = bytearray()
    for name, content in lumps:
        directory += struct.pack("<ii", 12 + len(data), len(content)) + name.ljust(8, b"\0")
        data += content
    return b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(data)) + bytes(data) + bytes(directory)


SAMPLE_FILES = {
    "duke.grp": grp,
    "cars.viv": viv,
    "heroes.lod": lod,
    "scrap.packed": packed,
    "quake.pak": pack,
    "heroes3.snd": snd,
    "painkiller.pak": pain_pak,
    "cossacks.gsc": gsc,
    "pak0.pk3": pk3,
    "starcraft.mpq": mpq,
    "sample.rez": rez,
    "mod.wad": doom_wad,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
