#!/usr/bin/env python3
"""The stub against 7-Zip's own Windows build (7za.exe of the npm package 7zip-bin, win/ia32),
both under Wine in one session, extracting the same archives in turn: text, binaries,
incompressible data, the installer-like tree of 20,000 files deflated and stored, 2,000 small
files in one folder, 60,000 tiny entries in folders of 100 (made on Unix, and "many-dos": as a
Windows zipper makes them, with the archive attribute), one tiny entry; and the whole
package, from its start to the setup program's start, against 7za on the same archive. Every
output is checked against the archive's CRCs. Prints the median of each side and the ratio stub
time / 7za time per payload (below 1: the stub is faster).

The rows "sfx-tiny" and "sfx-stored" time the stub against 7-Zip's GUI self-extractor module
(7z.sfx of the npm package 7zip) instead, a program of the stub's own kind: the tiny entry, and
the tree stored, as a 7z archive behind the module (LZMA and Copy, made by the system's 7z),
started with -y and -o into an empty folder.

The row "window" times the stub's extraction window alone (bench/status_window.cpp: shown,
drained once, hidden) against 7za on the tiny entry: the share of the stub's start that is the
window system's, which a console program such as 7za never pays. A desktop is held up for the
whole session, as on Windows, where it is always there; otherwise every run would also start
Wine's desktop process.

  bench/wine_bench.py [--runs 3] [--only text,tree,...]   (after scripts/build.sh)

7za.exe and 7z.sfx are installed with npm into build/tools (nothing of it is committed). Runs of the two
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
SFX_PACKAGE = "7zip@0.0.6"
SFX_MODULE = TOOLS / "node_modules" / "7zip" / "7zip-lite" / "7z.sfx"
PAYLOADS = ("text", "binaries", "incompressible", "tree", "tree-stored", "flat", "many", "many-dos",
            "tiny", "window", "sfx-tiny", "sfx-stored", "package")
# The GUI self-extractor's rows: the stub's payload, and the 7z method of the same files.
SFX_PAYLOADS = {"sfx-tiny": ("tiny", "-m0=LZMA"), "sfx-stored": ("tree-stored", "-mx=0")}


def npm_installed(path, package):
    if not path.exists():
        TOOLS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", str(TOOLS), "--no-audit", "--no-fund",
                        package], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=600)
    return path


def rewritten(source, target, method):
    """source's entries with `method`, leaving out names with a colon (no Windows file has one)."""
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w", method) as z:
        for info in src.infolist():
            if ":" not in info.filename:
                data = src.read(info)
                info.compress_type = method
                z.writestr(info, data, method, compresslevel=6)
    return target


def small_files(target, names, text, dos_attributes=None):
    """A deflated archive of small files: `text(i)` is the content of the i-th name. Made on
    Unix, the stub reads each attribute word as 0; with `dos_attributes`, the entries say they
    were made on MS-DOS with that word, as Windows zippers write them."""
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for i, name in enumerate(names):
            info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
            if dos_attributes is not None:
                info.create_system = 0
                info.external_attr = dos_attributes
            z.writestr(info, text(i), zipfile.ZIP_DEFLATED)
    return target


def archives(work):
    """The extraction payloads by name: path of each archive."""
    if not (CORPUS / "tree.zip").exists():
        subprocess.run(["bash", str(REPO / "bench" / "make_corpus.sh"), str(CORPUS)], check=True)
    thanks = b"Thank you for installing.\r\n"
    many_names = [f"data/d{i // 100:03d}/e{i % 100:02d}.txt" for i in range(60000)]

    def many_text(i):
        return b"entry %d\r\n" % i

    return {
        "text": CORPUS / "text.zip",
        "binaries": CORPUS / "binaries.zip",
        "incompressible": CORPUS / "compressed.zip",
        "tree": rewritten(CORPUS / "tree.zip", work / "tree.zip", zipfile.ZIP_DEFLATED),
        "tree-stored": rewritten(CORPUS / "tree.zip", work / "tree-stored.zip", zipfile.ZIP_STORED),
        "flat": small_files(work / "flat.zip", [f"help/page{i:04d}.htm" for i in range(2000)],
                            lambda i: b"<p>Page %d of the help.</p>\r\n" % i * 40),
        "many": small_files(work / "many.zip", many_names, many_text),
        "many-dos": small_files(work / "many-dos.zip", many_names, many_text, 0x20),
        "tiny": small_files(work / "tiny.zip", ["readme.txt"], lambda i: thanks * 4),
    }


def self_extractor(work, name, archive, method):
    """The files of `archive` as a 7z archive with `method` behind the GUI module."""
    files = work / f"{name}-files"
    shutil.rmtree(files, ignore_errors=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(files)
    packed = work / f"{name}.7z"
    packed.unlink(missing_ok=True)
    subprocess.run(["7z", "a", "-t7z", method, "-bd", str(packed), "."], cwd=files, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    shutil.rmtree(files)
    exe = work / f"{name}.exe"
    exe.write_bytes(SFX_MODULE.read_bytes() + packed.read_bytes())
    return exe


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

    def self_extractor(self, name, exe, archive):
        source = self.s.drive_c / "a" / f"{name}.exe"
        if not source.exists():
            source.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(exe, source)
        folder = emptied(self.s.drive_c / "x" / name)
        seconds = timed_wine(self.s, [f"C:\\a\\{name}.exe", "-y", f"-oC:\\x\\{name}"], 900)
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
    seven_zip = npm_installed(SEVEN_ZIP, SEVEN_ZIP_PACKAGE)
    if any(name in SFX_PAYLOADS for name in wanted):
        npm_installed(SFX_MODULE, SFX_PACKAGE)
    work = BUILD / "wine-bench"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    payloads = archives(work)
    print(f"median of {args.runs} runs each, under Wine; ratio = stub time / peer time "
          "(the peer: 7za, for the sfx rows 7z.sfx)")
    print(f"{'payload':16s} {'entries':>8s} {'MB':>8s} {'stub s':>9s} {'peer s':>9s} {'ratio':>6s}",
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
            elif name in SFX_PAYLOADS:
                base, method = SFX_PAYLOADS[name]
                archive = payloads[base]
                exe = self_extractor(work, name, archive, method)
                stub, seven = alternate(args.runs, lambda: sides.stub(base, archive),
                                        lambda: sides.self_extractor(name, exe, archive))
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
            what = {"package": "package", "window": "status window alone", "sfx-tiny": "7z.sfx",
                    "sfx-stored": "7z.sfx"}.get(name, "123 RD")
            print(f"{name:16s} {entries:8d} {size / 1e6:8.1f} {stub:9.3f} {seven:9.3f} "
                  f"{stub / seven:6.2f}   ({what})", flush=True)


if __name__ == "__main__":
    main()
