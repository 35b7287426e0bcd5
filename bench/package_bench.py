#!/usr/bin/env python3
"""The time from starting a package under Wine to the start of its setup program, for the
installer-like tree of the benchmark corpus, against extracting the same archive natively with
`brodal-pack extract` and with `bsdtar -xf`, in one run. Prints the best of three of each and
the ratios; the difference is what Wine and the stages add beyond the extraction itself.

  bench/package_bench.py [--runs 3]        (after scripts/build.sh; builds the corpus if needed)
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from e2e_lib import Session, wait_until  # noqa: E402

BIN = REPO / "build" / "bin"


def best(runs, measure):
    return min(measure() for _ in range(runs))


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   **kwargs)
    return time.perf_counter() - start


def make_payload(work):
    corpus = REPO / "build" / "bench-corpus"
    if not (corpus / "tree.zip").exists():
        subprocess.run(["bash", str(REPO / "bench" / "make_corpus.sh"), str(corpus)], check=True)
    payload = work / "payload.zip"
    recorder = REPO / "build" / "win32" / "tests" / "e2e" / "setup_recorder.exe"
    # Names with a colon cannot land on Windows; the packer refuses them.
    with zipfile.ZipFile(corpus / "tree.zip") as tree, \
            zipfile.ZipFile(payload, "w", zipfile.ZIP_DEFLATED) as z:
        for info in tree.infolist():
            if ":" not in info.filename:
                z.writestr(info, tree.read(info), zipfile.ZIP_DEFLATED)
        z.write(recorder, "SETUP.EXE")
    return payload


def package_run(session, package):
    """Seconds from starting the package to the setup program's record, stages left to end."""
    record = session.drive_c / "setup-record.txt"
    record.unlink(missing_ok=True)
    shutil.rmtree(session.temp / "bench", ignore_errors=True)
    start = time.perf_counter()
    proc = session.spawn(["C:\\bench.exe"])
    wait_until(record.exists, 600, "the setup program did not start")
    seconds = time.perf_counter() - start
    proc.wait(timeout=120)
    wait_until(lambda: not (session.temp / "bench" / "uztemp.zip").exists(), 60,
               "the extract stage did not end")
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="brodal-bench-") as tmp:
        work = Path(tmp)
        payload = make_payload(work)
        package = work / "bench.exe"
        # A "*" in the run setting asks no questions: the run is the stages and nothing else.
        subprocess.run([str(BIN / "brodal-pack"), "make", "--run", "SETUP.EXE*", str(payload),
                        "-o", str(package)], check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(payload) as z:
            files = len(z.infolist())
            size = sum(i.file_size for i in z.infolist())

        def native(tool):
            def run():
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                if tool == "brodal-pack":
                    return timed([str(BIN / "brodal-pack"), "extract", str(payload), str(out)])
                return timed(["bsdtar", "-xf", str(payload), "-C", str(out)])
            return run

        pack_extract = best(args.runs, native("brodal-pack"))
        bsdtar = best(args.runs, native("bsdtar"))
        with Session(work / "wine") as session:
            shutil.copy(package, session.drive_c / "bench.exe")
            wine = best(args.runs, lambda: package_run(session, session.drive_c / "bench.exe"))

    print(f"payload: {files} files, {size / 1e6:.1f} MB")
    print(f"{'package under Wine, start to setup':38s} {wine:7.2f} s")
    print(f"{'brodal-pack extract (native)':38s} {pack_extract:7.2f} s   ratio {wine / pack_extract:5.2f}")
    print(f"{'bsdtar -xf (native)':38s} {bsdtar:7.2f} s   ratio {wine / bsdtar:5.2f}")
    print(f"what Wine and the stages add beyond brodal-pack extract: {wine - pack_extract:.2f} s")


if __name__ == "__main__":
    main()
