#!/usr/bin/env python3
"""Writes the small sample archives in samples/ (run from anywhere).

Each layout gets one function that returns the archive's bytes; the texts
inside are the project's own.
"""
import io
import pathlib
import struct
import zipfile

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


SAMPLE_FILES = {
    "duke.grp": grp,
    "pak0.pk3": pk3,
}


def main():
    SAMPLES.mkdir(exist_ok=True)
    for name, build in SAMPLE_FILES.items():
        (SAMPLES / name).write_bytes(build())


if __name__ == "__main__":
    main()
