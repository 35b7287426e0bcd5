#!/usr/bin/env python3
"""The stub against 7-Zip's own Windows build (7za.exe of the npm package 7zip-bin, win/ia32),
both under Wine in one session, extracting the same archives in turn: text, binaries,
incompressible data, the installer-like tree of 20,000 files deflated and stored, one tiny
entry; and the whole package, from its start to the setup program's start, against 7za on the
same archive. Every output is checked against the archive's CRCs. Prints the median of each
side and the ratio stub time / 7za time per payload (below 1: the stub is faster).

The row "window" times the stub's extraction window alone (bench/status_window.cpp: shown,
drained once, hidden) against 7za on the tiny entry: the share of the stub's start that is the
window system's, which a console program such as 7za never pays. A desktop is held up for the
whole session, as on Windows, where it is always there; otherwise every run would also start
Wine's desktop process.

  bench/wine_bench.py [--runs 3] [--only text,tree,...]   (after scripts/build.sh)

7za.exe is installed with npm into build/tools (nothing of it is committed). Runs of the two
sides alternate, so a machine shared with other work loads both alike.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import zipfile
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))
from e2e_lib import Session  # noqa: E402
from package_bench import make_payload, package_run  # noqa: E402

BUILD = REPO / "build"
STUB = BUILD / "win32" / "bin" / "brodal.exe"
STATUS_WINDOW = BUILD / "win32" / "bench" / "status_window.exe"
PACKER = BUILD / "bin" / "brodal-pack"
CORPUS = BUILD / "bench-corpus"
SEVEN_ZIP_PACKAGE = "7zip-bin@5.2.0"
TOOLS = BUILD / "tools"
SEVEN_ZIP = TOOLS / "node_modules" / "7zip-bin" / "win" / "ia32" / "7za.exe"
PAYLOADS = ("text", "binaries", "incompressible", "tree", "tree-stored", "tiny", "window",
            "package")


def install_7za():
    if not SEVEN_ZIP.exists():
        TOOLS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", str(TOOLS), "--no-audit", "--no-fund",
                        SEVEN_ZIP_PACKAGE], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=600)
    return SEVEN_ZIP


def rewritten(source, target, method):
    """source's entries with `method`, leaving out names with a colon (no Windows file has one)."""
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w", method) as z:
        for info in src.infolist():
            if ":" not in info.filename:
                data = src.read(info)
                info.compress_type = method
                z.writestr(info, data, method, compresslevel=6)
    return target


def archives(work):
    """The extraction payloads by name: path of each archive."""
    if not (CORPUS / "tree.zip").exists():
        subprocess.run(["bash", str(REPO / "bench" / "make_corpus.sh"), str(CORPUS)], check=True)
    tiny = work / "tiny.zip"
    with zipfile.ZipFile(tiny, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("readme.txt", (2024, 1, 2, 3, 4, 6)),
                   b"Thank you for installing.\r\n" * 4, zipfile.ZIP_DEFLATED)
    return {
        "text": CORPUS / "text.zip",
        "binaries": CORPUS / "binaries.zip",
        "incompressible": CORPUS / "compressed.zip",
        "tree": rewritten(CORPUS / "tree.zip", work / "tree.zip", zipfile.ZIP_DEFLATED),
        "tree-stored": rewritten(CORPUS / "tree.zip", work / "tree-stored.zip", zipfile.ZIP_STORED),
        "tiny": tiny,
    }


def check_output(archive, folder):
    """Every entry of the archive is in folder with its size and CRC-32. Windows names match
    without case: of entries whose names differ only in case, the last one written stays."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            found[str(path.relative_to(folder)).lower()] = path
    with zipfile.ZipFile(archive) as z:
        last = {info.filename.rstrip("/").lower(): info for info in z.infolist()}
    for key, info in last.items():
        path = found.get(key)
        if info.is_dir():
            if path is None or not path.is_dir():
                raise AssertionError(f"{archive.name}: folder {info.filename} missing")
            continue
        data = path.read_bytes() if path is not None and path.is_file() else None
        if data is None or len(data) != info.file_size or zlib.crc32(data) != info.CRC:
            raise AssertionError(f"{archive.name}: {info.filename} missing or wrong")


def emptied(folder, keep=()):
    folder.mkdir(parents=True, exist_ok=True)
    for child in folder.iterdir():
        if child.name in keep:
            continue
        if child.is_dir():
            shutil.rmtree(child)
        else:
            child.unlink()
    return folder


def timed_wine(session, args, timeout):
    """Seconds of one Wine process. The wait blocks: a wait with a timeout polls up to 50 ms
    apart and would round every time up to its next poll; a timer kills a hung run instead."""
    start = time.perf_counter()
    proc = session.spawn(args)
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    rc = proc.wait()
    seconds = time.perf_counter() - start
    timer.cancel()
    if rc != 0:
        raise AssertionError(f"{args[0]} ended with {rc}")
    return seconds


class Sides:
    """The two programs under test in one Wine session."""

    def __init__(self, session, stub, seven_zip):
        self.s = session
        bin_dir = session.drive_c / "bin"
        bin_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(stub, bin_dir / "brodal.exe")
        shutil.copy(seven_zip, bin_dir / "7za.exe")
        shutil.copy(STATUS_WINDOW, bin_dir / "status_window.exe")
        self.desktop = session.spawn(["C:\\bin\\status_window.exe", "hold"])
        time.sleep(2)  # the desktop process is up before the first run

    def window(self):
        return timed_wine(self.s, ["C:\\bin\\status_window.exe"], 60)

    def stub(self, name, archive):
        """The extract-only form on folder\\uztemp.zip, which extracts into that folder."""
        folder = emptied(self.s.drive_c / "s" / name, keep=("uztemp.zip",))
        if not (folder / "uztemp.zip").exists():
            shutil.copy(archive, folder / "uztemp.zip")
        seconds = timed_wine(self.s, ["C:\\bin\\brodal.exe", "123", "RD", f"C:\\s\\{name}\\"], 900)
        check_output(archive, folder)
        return seconds

    def seven_zip(self, name, archive):
        source = self.s.drive_c / "a" / f"{name}.zip"
        if not source.exists():
            source.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(archive, source)
        folder = emptied(self.s.drive_c / "z" / name)
        seconds = timed_wine(self.s, ["C:\\bin\\7za.exe", "x", "-y", f"-oC:\\z\\{name}",
                                      f"C:\\a\\{name}.zip"], 900)
        check_output(archive, folder)
        return seconds


    def package(self, package, payload):
        """The whole package: its stages extract into C:\\windows\\temp\\bench."""
        seconds = package_run(self.s, package)
        check_output(payload, self.s.temp / "bench")
        return seconds


def alternate(runs, first, second):
    """Times of both sides, alternating which goes first."""
    a, b = [], []
    for r in range(runs):
        if r % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return statistics.median(a), statistics.median(b)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--stub", type=Path, default=STUB, help="the stub to measure")
    parser.add_argument("--only", default=",".join(PAYLOADS),
                        help="comma-separated payloads: " + ", ".join(PAYLOADS))
    args = parser.parse_args()
    wanted = [p for p in args.only.split(",") if p]
    unknown = set(wanted) - set(PAYLOADS)
    if unknown:
        parser.error("unknown payloads: " + ", ".join(sorted(unknown)))
    seven_zip = install_7za()
    work = BUILD / "wine-bench"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    payloads = archives(work)
    print(f"median of {args.runs} runs each, under Wine; ratio = stub time / 7za time")
    print(f"{'payload':16s} {'entries':>8s} {'MB':>8s} {'stub s':>9s} {'7za s':>9s} {'ratio':>6s}",
          flush=True)
    with Session(work / "wine") as session:
        sides = Sides(session, args.stub, seven_zip)
        for name in wanted:
            if name == "package":
                payload = make_payload(work)
                package = work / "bench.exe"
                # A "*" in the run setting asks no questions: the run is the stages alone.
                subprocess.run([str(PACKER), "make", "--stub", str(args.stub), "--run", "SETUP.EXE*",
                                str(payload), "-o", str(package)], check=True,
                               stdout=subprocess.DEVNULL)
                shutil.copy(package, session.drive_c / "bench.exe")
                stub, seven = alternate(args.runs, lambda: sides.package(package, payload),
                                        lambda: sides.seven_zip("package", payload))
                archive = payload
            elif name == "window":
                archive = payloads["tiny"]
                stub, seven = alternate(args.runs, sides.window,
                                        lambda: sides.seven_zip("tiny", archive))
            else:
                archive = payloads[name]
                stub, seven = alternate(args.runs, lambda: sides.stub(name, archive),
                                        lambda: sides.seven_zip(name, archive))
            with zipfile.ZipFile(archive) as z:
                entries = len(z.infolist())
                size = sum(i.file_size for i in z.infolist())
            what = {"package": "package", "window": "status window alone"}.get(name, "123 RD")
            print(f"{name:16s} {entries:8d} {size / 1e6:8.1f} {stub:9.3f} {seven:9.3f} "
                  f"{stub / seven:6.2f}   ({what})", flush=True)


if __name__ == "__main__":
    main()
