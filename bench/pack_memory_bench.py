#!/usr/bin/env python3
"""The peak memory of `brodal-pack extract` against `bsdtar -xf` on the same archives, in one
run: archives of tiny stored entries in folders of 1,000 (by default 1,000 and 60,000 entries),
each extracted into a fresh folder. Prints the peak resident set of each in MB and the ratio
brodal-pack / bsdtar; the packer's peak should not grow with the entries.

  bench/pack_memory_bench.py [--entries 1000,60000] [--pack build/release/bin/brodal-pack]
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def make_archive(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i in range(entries):
            archive.writestr("d%03d/file%05d.txt" % (i // 1000, i), "x%d" % i)


def peak_mb(command):
    """Runs `command` under GNU time and gives its peak resident set in MB. (The rusage of a
    child of this process would count this process's own pages from before the exec.)"""
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + [str(c) for c in command],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(map(str, command)) + "\n" + done.stderr)
    return int(done.stderr.strip().splitlines()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", default="1000,60000")
    parser.add_argument("--pack", default=str(REPO / "build" / "release" / "bin" / "brodal-pack"))
    args = parser.parse_args()
    for tool, package in (("bsdtar", "libarchive-tools"), ("/usr/bin/time", "time")):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian package %s)" % (tool, package))
    print("%8s %14s %10s %8s" % ("entries", "brodal-pack MB", "bsdtar MB", "ratio"))
    with tempfile.TemporaryDirectory() as work:
        for entries in (int(n) for n in args.entries.split(",")):
            archive = Path(work) / ("%d.zip" % entries)
            make_archive(archive, entries)
            ours = peak_mb([args.pack, "extract", "-q", archive, Path(work) / "ours"])
            (Path(work) / "theirs").mkdir()
            theirs = peak_mb(["bsdtar", "-xf", archive, "-C", Path(work) / "theirs"])
            for folder in ("ours", "theirs"):
                shutil.rmtree(Path(work) / folder)
            print("%8d %14.1f %10.1f %8.2f" % (entries, ours, theirs, ours / theirs))


if __name__ == "__main__":
    main()
