#!/usr/bin/env python3
"""Writes the seed corpora of the reader and extract fuzz targets.

A few small archives of the shared corpus, one per hazard (each method, a data descriptor with
and without its signature, encryption, folders, a prefix), and archives built here byte by byte
for what the corpus lacks at a small size: a directory that streams (64000 bytes or more), an
archive comment past 4074 bytes, an end record alone, a directory offset behind the end record.
Run from the repository root: python3 fuzz/make_seeds.py (the corpus folder is BRODAL_CORPUS_DIR,
default ../shared/corpus beside the repository)
"""
import os
import pathlib
import shutil
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = pathlib.Path(os.environ.get("BRODAL_CORPUS_DIR") or ROOT.parent.parent / "shared" / "corpus")

FROM_CORPUS = {
    "stored_ansi.zip": "abbrevia/ANSI/ANSI 1252.zip",
    "deflate_mixed.zip": "libarchive/test_basic.zip",
    "descriptor.zip": "dotnet-runtime-assets/StrangeZipFiles/dataDescriptor.zip",
    "descriptor_nosig.zip": "commons-compress/bla-stored-dd-nosig.zip",
    "shrunk.zip": "commons-compress/SHRUNK.ZIP",
    "reduced.zip": "zip-rs/legacy/reduce.zip",
    "imploded.zip": "commons-compress/imploding-4Kdict-2trees.zip",
    "empty_folders.zip": "abbrevia/EmptyFolders/EmptyFolders.zip",
    "encrypted_mixed.zip": "dotnet-runtime-assets/refzipfiles/encrypted_entries_mixed.zip",
    "unknown_method.zip": "jszip/invalid/compression.zip",
}


def end_record(count, dir_size, dir_offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, dir_size, dir_offset,
                       len(comment)) + comment


def stored_archive(names, comment=b""):
    """Stored entries whose content is their own name, with local headers and a directory."""
    body, central = b"", b""
    for name in names:
        data = name
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, len(data),
                            len(data), len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x21, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, 0x20, offset) + name
    return body + central + end_record(len(names), len(central), len(body), comment)


def streaming_directory():
    """Central headers only (no entry data) adding up to more than 64000 bytes."""
    central = b""
    i = 0
    while len(central) < 66000:
        name = b"dir/%04d/" % i + b"n" * 90
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 8, 0, 0x21, 0, 0,
                               0, len(name), 0, 0, 0, 0, 0x20, 0) + name
        i += 1
    return central + end_record(i, len(central), 0)


def write(folder, name, data):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def main():
    built = {
        "long_comment.zip": stored_archive([b"a.txt", b"sub/b.txt"], b"c" * 5000),
        "end_record_only.zip": end_record(0, 0, 0),
        "offset_behind_end.zip": stored_archive([b"x"])[:-6] + struct.pack("<IH", 0x7FFF, 0),
        "names.zip": stored_archive([b"plain", b"dir/", b"dir/sub/file.txt", b"n" * 300]),
    }
    for target in ("reader_fuzz", "extract_fuzz"):
        folder = ROOT / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, source in FROM_CORPUS.items():
            shutil.copyfile(CORPUS / source, folder / name)
        for name, data in built.items():
            write(folder, name, data)
    write(ROOT / "corpus" / "reader_fuzz", "streaming_directory.zip", streaming_directory())


if __name__ == "__main__":
    main()
