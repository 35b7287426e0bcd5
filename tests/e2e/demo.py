#!/usr/bin/env python3
"""The main job shown end to end: pack examples/payload, run the package under Wine headless with
the robot answering OK and Yes, and print what happened. Called by scripts/demo.sh.

  demo.py --pack brodal-pack --stub brodal.exe --robot robot.exe --recorder setup_recorder.exe --out DIR

Leaves DIR/example-setup.exe, DIR/progress.png (the extraction window) and DIR/question.png
(the question whether to run SETUP.EXE). Exits 1 when the run did not go as the package says.
"""

import argparse
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_lib import REPO, Session, boxes, find, pack, statuses  # noqa: E402

PACKAGE = "example-setup.exe"


def make_payload(out, recorder):
    payload = out / "payload"
    shutil.rmtree(payload, ignore_errors=True)
    shutil.copytree(REPO / "examples" / "payload", payload)
    shutil.copyfile(recorder, payload / "SETUP.EXE")
    samples = payload / "samples"
    samples.mkdir()
    for i in range(400):
        (samples / f"sample{i:03}.txt").write_text(f"Sample file {i}.\r\n" * 40, newline="")
    return payload


def serve_shots(session, log, shots, stop):
    """Takes the X-side screen pictures the robot asks for (see the robot's Shoot)."""
    served = set()
    while not stop.is_set():
        for line in log.read_text(encoding="utf-8").splitlines():
            parts = line.split()
            if len(parts) == 4 and parts[1] == "SHOT" and parts[3] not in served:
                served.add(parts[3])
                tmp = shots / ".partial.png"
                subprocess.run(["import", "-window", "root", str(tmp)], env=session.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                tmp.rename(shots / parts[3])
        time.sleep(0.05)


def report(session, events, stage):
    print("\nMessage boxes, in order:")
    for text, buttons, answer, caption in boxes(events):
        print(f'  [{caption}] "{text}"  buttons {buttons}  -> robot answered {answer}')
    print("\nStatus windows:")
    for states in statuses(events).values():
        shown = [st for st in states if st["visible"] == "1"] or states
        print(f'  frame {shown[0]["frame"]} (x,y,w,h): "{shown[0]["text"]}" ... "{states[-1]["text"]}"')
    print(f"\nFiles in {session.windows_path(stage) if stage else '(no stage folder)'}:")
    if stage:
        for p in sorted(stage.iterdir()):
            if p.is_dir():
                count = sum(1 for f in p.rglob("*") if f.is_file())
                print(f"  {p.name}\\  ({count} files)")
            else:
                print(f"  {p.name}  ({p.stat().st_size} bytes)")
    print("\nRunOnce values (HKLM\\...\\RunOnce):")
    for name, data in session.runonce().items():
        print(f"  {name} = {data}")
    record = session.drive_c / "setup-record.txt"
    print("\nSetup program started:")
    print("  " + (record.read_text().strip().replace("\n", "\n  ") if record.exists() else "no"))
    runner = "C:\\windows\\brodal_r.exe" if find(session.windows, "brodal_r.exe") else "missing"
    print(f"\nClean-up runner: {runner}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for flag in ("--pack", "--stub", "--robot", "--recorder", "--out"):
        parser.add_argument(flag, required=True)
    args = parser.parse_args()
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)

    package = pack(args.pack, args.stub, make_payload(out, args.recorder), out / PACKAGE)
    print(f"Packed examples/payload (+ SETUP.EXE and samples\\) into {package} "
          f"({package.stat().st_size} bytes)")
    shots = out / "shots"
    shutil.rmtree(shots, ignore_errors=True)
    shots.mkdir()

    with Session(out / "wine") as session:
        target = session.drive_c / "dl" / PACKAGE
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(package, target)
        stop = threading.Event()
        server = []

        def during(s, log):
            server.append(threading.Thread(target=serve_shots, args=(s, log, shots, stop), daemon=True))
            server[0].start()

        print(f"Running C:\\dl\\{PACKAGE} under Wine (headless, display {session.env['DISPLAY']})...")
        events, rc = session.run_with_robot(args.robot, ["C:\\dl\\" + PACKAGE], ("OK", "YES"),
                                            (PACKAGE, "brodal.exe", "SETUP.EXE"),
                                            cwd=target.parent, during=during, shots=shots)
        stop.set()
        server[0].join()
        stage = find(session.temp, PACKAGE[:-4])
        report(session, events, stage)
        started = (session.drive_c / "setup-record.txt").exists()

    pictures = pick_pictures(events, shots, out)
    for p in pictures:
        print(f"Screenshot: {p}")
    ok = rc == 0 and len(boxes(events)) == 2 and started and len(pictures) == 2
    print("\nDemo " + ("finished: the package ran as it should." if ok else "FAILED: see above."))
    return 0 if ok else 1


def pick_pictures(events, shots, out):
    """The first picture of the extraction window and the one of the Yes/No question."""
    wanted = {}
    status_texts = {n: states[0]["text"] for n, states in statuses(events).items()}
    questions = {e.number for e in events if e.kind == "BOX" and e.fields.get("buttons") == "YES,NO"}
    for e in events:
        if e.kind != "SHOT" or not (shots / e.rest).exists():
            continue
        if status_texts.get(e.number, "").startswith("Extracting") and "progress" not in wanted:
            wanted["progress"] = shots / e.rest
        elif e.number in questions and "question" not in wanted:
            wanted["question"] = shots / e.rest
    result = []
    for name, path in sorted(wanted.items()):
        shutil.copyfile(path, out / f"{name}.png")
        result.append(out / f"{name}.png")
    return result


if __name__ == "__main__":
    sys.exit(main())
